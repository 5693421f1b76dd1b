// libFuzzer target over the INI reader and the language-file rules: the
// input is a settings or language file's text; every section of it is read
// as the language tables read theirs (references to other keys, "<br>").
#include <cstdint>
#include <string>

#include "core/e_uIniFile.h"
#include "core/e_uLanguage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    TIniFile ini;
    ini.LoadFromText(text);
    for (const char* section : {"Main", "Menu", "Message", "e_Message", "e_Drives", "Settings"}) {
        TLangTable table(40);
        ReadLanguageSection(ini, table, 40, section);
        LanguageValue(ini, section, "0");
        LanguageValue(ini, section, "1");
        ini.ReadString(section, "0", "");
    }
    return 0;
}
