/*
 * Holds the interface texts in one global table per section and fills them from the language
 * files. LoadLanguageFile and LoadCommonLanguage check the name, build the path and pass their own
 * section list to LoadLanguageTables, which reads each table through ReadLanguageSection and
 * LanguageValue. The two lists share no table, so either file can be loaded without touching the
 * texts of the other. Nothing here locks the tables, so loading and clearing must not run while
 * another thread reads a text. GetDefaultLanguage and GetInstalledLanguages supply names that the
 * loaders accept as file names, and FormatLangText puts arguments into a text without using the
 * tables.
 */
#include "e_uLanguage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "e_uIniFile.h"
#include "e_uPaths.h"

// operator[] returns a reference even for an index outside the table, so the empty text needs an
// object that outlives the call; the function-local static provides it.
const std::string& TLangTable::Empty()
{
    static const std::string EmptyText;
    return EmptyText;
}

// Window file.
TLangTable Lang_Main(19), Lang_Menu(83), Lang_StatusBar(42), Lang_Message(5),
    Lang_AnalyseProgress(1), Lang_Preview(3), Lang_RecoveryList(22), Lang_FindFile(25),
    Lang_DiskManager(2), Lang_ProgramSettings(8), Lang_WhereFiles(10), Lang_Master(0),
    Lang_MasterWelcome(5), Lang_MasterAnalyseFinish(6), Lang_MasterResult(15), Lang_RaidWizard(3),
    Lang_RaidWelcome(2), Lang_RaidAnalyseType(9), Lang_RaidSelectDrives(4), Lang_RaidVendor(1),
    Lang_RaidManual(11), Lang_RaidProgress(8), Lang_RaidResult(4);

// Common file.
TLangTable Lang_e_General(22), Lang_e_Drives(43), Lang_e_Raid(34), Lang_e_Files(16),
    Lang_e_Message(21), Lang_e_Controls(36), Lang_s_About(2), Lang_s_Community(7),
    Lang_s_ChangeFirstCluster(3), Lang_s_SaveAnalysisInfo(11), Lang_s_CreateImage(14),
    Lang_s_CreateVirtual(2), Lang_s_DiskSize(9), Lang_s_FindPartitions(7), Lang_s_HexViewer(62),
    Lang_s_Goto(9), Lang_s_PreviewMain(61), Lang_s_PreviewDetails(28), Lang_s_Properties(62),
    Lang_s_Rename(6), Lang_s_FileExists(1), Lang_MasterChooseDrive(2), Lang_MasterAnalyseType(17),
    Lang_MasterFileTypes(12), Lang_MasterFileOptions(21), Lang_MasterReAnalyse(8),
    Lang_MasterProgress(9), Lang_MasterRecoverType(8), Lang_MasterFinish(3),
    Lang_MasterSaveOptions(10), Lang_MasterSaveProgress(4), Lang_MasterZIPOptions(14),
    Lang_MasterZIPProgress(4), Lang_MasterFTPRecoveryOptions(4), Lang_MasterFTPFiles(5),
    Lang_MasterFTPOptions(13), Lang_MasterFTPClient(59), Lang_MasterFTPFinalAction(7);

// Builds the section name and the table address from one word: LANG_SECTION(Main) gives {"Main",
// &Lang_Main}. Renaming a table therefore also changes the section it is read from.
#define LANG_SECTION(name) {#name, &Lang_##name}

// A table is loaded and cleared only through these lists. A new window table has to be entered
// here as well as defined above, or it stays empty.
const std::vector<TLangSection>& WindowLanguageSections()
{
    static const std::vector<TLangSection> Sections = {
        LANG_SECTION(Main), LANG_SECTION(Menu), LANG_SECTION(StatusBar), LANG_SECTION(Message),
        LANG_SECTION(AnalyseProgress), LANG_SECTION(Preview), LANG_SECTION(RecoveryList),
        LANG_SECTION(FindFile), LANG_SECTION(DiskManager), LANG_SECTION(ProgramSettings),
        LANG_SECTION(WhereFiles), LANG_SECTION(Master), LANG_SECTION(MasterWelcome),
        LANG_SECTION(MasterAnalyseFinish), LANG_SECTION(MasterResult), LANG_SECTION(RaidWizard),
        LANG_SECTION(RaidWelcome), LANG_SECTION(RaidAnalyseType), LANG_SECTION(RaidSelectDrives),
        LANG_SECTION(RaidVendor), LANG_SECTION(RaidManual), LANG_SECTION(RaidProgress),
        LANG_SECTION(RaidResult),
    };
    return Sections;
}

const std::vector<TLangSection>& CommonLanguageSections()
{
    static const std::vector<TLangSection> Sections = {
        LANG_SECTION(e_General), LANG_SECTION(e_Drives), LANG_SECTION(e_Raid),
        LANG_SECTION(e_Files), LANG_SECTION(e_Message), LANG_SECTION(e_Controls),
        LANG_SECTION(s_About), LANG_SECTION(s_Community), LANG_SECTION(s_ChangeFirstCluster),
        LANG_SECTION(s_SaveAnalysisInfo), LANG_SECTION(s_CreateImage),
        LANG_SECTION(s_CreateVirtual), LANG_SECTION(s_DiskSize), LANG_SECTION(s_FindPartitions),
        LANG_SECTION(s_HexViewer), LANG_SECTION(s_Goto), LANG_SECTION(s_PreviewMain),
        LANG_SECTION(s_PreviewDetails), LANG_SECTION(s_Properties), LANG_SECTION(s_Rename),
        LANG_SECTION(s_FileExists), LANG_SECTION(MasterChooseDrive),
        LANG_SECTION(MasterAnalyseType), LANG_SECTION(MasterFileTypes),
        LANG_SECTION(MasterFileOptions), LANG_SECTION(MasterReAnalyse),
        LANG_SECTION(MasterProgress), LANG_SECTION(MasterRecoverType), LANG_SECTION(MasterFinish),
        LANG_SECTION(MasterSaveOptions), LANG_SECTION(MasterSaveProgress),
        LANG_SECTION(MasterZIPOptions), LANG_SECTION(MasterZIPProgress),
        LANG_SECTION(MasterFTPRecoveryOptions), LANG_SECTION(MasterFTPFiles),
        LANG_SECTION(MasterFTPOptions), LANG_SECTION(MasterFTPClient),
        LANG_SECTION(MasterFTPFinalAction),
    };
    return Sections;
}

#undef LANG_SECTION

namespace {

// Blanks and control characters, as trimmed from language texts.
bool IsTrimmed(unsigned char c)
{
    // The parameter is unsigned so that the bytes of multi-byte UTF-8 characters, 0x80 and up, do
    // not turn negative and pass the first test.
    return c <= 0x20 || c == 0x7F;
}

// Narrows the half-open range [b, e) from both ends. For " ab" plus a tab, b stops at 1 and e at
// 3, giving "ab"; a text of blanks only ends with b == e and gives an empty string.
std::string TrimText(const std::string& S)
{
    std::size_t b = 0, e = S.size();
    while (b < e && IsTrimmed(static_cast<unsigned char>(S[b])))
        ++b;
    while (e > b && IsTrimmed(static_cast<unsigned char>(S[e - 1])))
        --e;
    return S.substr(b, e - b);
}

// Counts characters by skipping continuation bytes, which have the bit form 10xxxxxx. "é" is the
// two bytes C3 A9 and counts as one.
std::size_t Utf8Length(const std::string& S)
{
    std::size_t n = 0;
    for (unsigned char c : S)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// "@section[n]": the section and the number, when AText has that form.
bool ParseReference(const std::string& AText, std::string& ASection, int& AIndex)
{
    // Five characters is the shortest reference, as in "@a[1]".
    if (Utf8Length(AText) < 5 || AText.front() != '@' || AText.back() != ']')
        return false;
    // The first '[' ends the section name, so a name that contains '[' cannot be referenced. The
    // second test demands at least one character between the brackets: "@ab[]" has open = 3 and
    // size 5, and 3 + 2 >= 5 rejects it.
    std::size_t open = AText.find('[');
    if (open == std::string::npos || open + 2 >= AText.size())
        return false;
    int n = 0;
    // For "@a[1]" open is 2 and the size 5, so one character is taken from position 3. The output
    // parameters are written only after the number has parsed, so a failed call leaves them alone.
    if (!TryIniTextToInt(AText.substr(open + 1, AText.size() - open - 2), n))
        return false;
    ASection = AText.substr(1, open - 1);
    AIndex = n;
    return true;
}

std::string ReplaceLineBreakTags(const std::string& AText)
{
    std::string r;
    r.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size();) {
        // The test for '<' comes first so that a substring is built only where a tag can start. In
        // "a<BR>b" the tag matches at position 1 and the scan goes on at position 5.
        if (AText[i] == '<' && i + 4 <= AText.size() && SameTextAscii(AText.substr(i, 4), "<br>")) {
            r += '\n';
            i += 4;
        } else {
            r += AText[i++];
        }
    }
    return r;
}

// Language names come from the settings file: only a plain file name may
// become part of the path.
bool IsPlainLanguageName(const std::string& ALanguage)
{
    // "." and ".." are refused along with path separators, so the path built from the name stays
    // inside the language folder. The limit of 255 counts bytes before ".lng" is added.
    if (ALanguage.empty() || ALanguage == "." || ALanguage == ".." || ALanguage.size() > 255)
        return false;
    for (unsigned char c : ALanguage)
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    return true;
}

// stat follows symbolic links, so a link to a regular file counts as one, while a directory named
// like a language file does not.
bool IsRegularFile(const std::string& AFileName)
{
    struct stat st {};
    return ::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True once the file is found, even when reading it fails half-way.
bool LoadLanguageTables(const std::string& AFileName, const std::vector<TLangSection>& ASections)
{
    // This test runs before any table is touched, which is why a false result means that the
    // earlier texts are all still there.
    if (!IsRegularFile(AFileName))
        return false;
    try {
        TIniFile ini;
        ini.LoadFromFile(AFileName);
        // The table's own size decides how many keys are read: Lang_Main(19) takes the keys "0" to
        // "19", and further keys in the file are not asked for. To use a new key, raise the number
        // in the table's definition.
        for (const TLangSection& s : ASections)
            ReadLanguageSection(ini, *s.Table, s.Table->High(), s.Name);
    } catch (...) {
    }
    return true;
}

}  // namespace

// Trimming has to come before the reference test, because ParseReference wants '@' as the very
// first and ']' as the very last byte. The line break tags are replaced last, so they work in
// direct and in referenced texts alike.
std::string LanguageValue(const TIniFile& AIniFile, const std::string& ASection,
                          const std::string& AKey)
{
    std::string text = TrimText(SanitizeUtf8(AIniFile.ReadRaw(ASection, AKey)));
    std::string section;
    int index = 0;
    if (ParseReference(text, section, index))
        text = SanitizeUtf8(AIniFile.ReadRaw(section, std::to_string(index)));
    return ReplaceLineBreakTags(text);
}

// Each index from 0 to N is assigned anew, so a complete read leaves no text of the language
// loaded before. An N above the table's High() does no harm, since Assign ignores those indexes.
void ReadLanguageSection(const TIniFile& AIniFile, TLangTable& ATable, int N,
                         const std::string& ASection)
{
    // Catching here rather than in the caller limits a failure to one section: the loop in
    // LoadLanguageTables goes on with the next one.
    try {
        for (int i = 0; i <= N; ++i)
            ATable.Assign(i, LanguageValue(AIniFile, ASection, std::to_string(i)));
    } catch (...) {
        // The rest of the section keeps its earlier texts.
    }
}

bool LoadLanguageFile(const std::string& ALanguage)
{
    try {
        if (!IsPlainLanguageName(ALanguage))
            return false;
        // The name is appended directly, so GetLanguagePath() has to end with a slash. The same
        // holds for the common file and for GetInstalledLanguages.
        return LoadLanguageTables(GetLanguagePath() + ALanguage + ".lng", WindowLanguageSections());
    } catch (...) {
        return false;
    }
}

bool LoadCommonLanguage(const std::string& ALanguage)
{
    try {
        if (!IsPlainLanguageName(ALanguage))
            return false;
        return LoadLanguageTables(GetLanguagePath() + "Common/" + ALanguage + ".lng",
                                  CommonLanguageSections());
    } catch (...) {
        return false;
    }
}

// Only the texts are emptied. The tables keep their size, so High() still tells the next load how
// many keys to read.
void ClearLanguageTables()
{
    for (const TLangSection& s : WindowLanguageSections())
        s.Table->Clear();
    for (const TLangSection& s : CommonLanguageSections())
        s.Table->Clear();
}

std::string LanguageNameByID(const std::string& AID)
{
    // The names must match the language file names without ".lng", because callers use the result
    // as a file name. The search compares every entry in turn and does not rely on the order of
    // the IDs.
    static const struct {
        int ID;
        const char* Name;
    } Names[] = {
        {1025, "Arabic"},     {1026, "Bulgarian"},    {1027, "Catalan"},     {1028, "TradChinese"},
        {1029, "Czech"},      {1030, "Danish"},       {1031, "Deutsch"},     {1032, "Greek"},
        {1033, "English"},    {1034, "Spanish"},      {1035, "Finnish"},     {1036, "French"},
        {1037, "Hebrew"},     {1038, "Hungarian"},    {1039, "Icelandic"},   {1040, "Italian"},
        {1041, "Japanese"},   {1042, "Korean"},       {1043, "Dutch"},       {1044, "Norwegian"},
        {1045, "Polish"},     {1046, "PortugueseBR"}, {1048, "Romanian"},    {1049, "Russian"},
        {1050, "Croatian"},   {1051, "Slovak"},       {1052, "Albanian"},    {1053, "Swedish"},
        {1054, "Thai"},       {1055, "Turkish"},      {1057, "Indonesian"},  {1058, "Ukrainian"},
        {1059, "Belarusian"}, {1060, "Slovenian"},    {1061, "Estonian"},    {1062, "Latvian"},
        {1063, "Lithuanian"}, {1065, "Farsi"},        {1071, "Macedonian"},  {1086, "Malaysian"},
        {1104, "Mongolian"},  {2052, "Chinese"},      {2070, "Portuguese"},  {2074, "SerbianLatin"},
        {3098, "Serbian"},    {4103, "Luxembourgish"}, {33280, "Breton"},
    };
    int id = 0;
    if (TryIniTextToInt(AID, id))
        for (const auto& n : Names)
            if (n.ID == id)
                return n.Name;
    return "English";
}

// Cuts the locale name from the right: modifier, codeset, then country. "sr_RS.UTF-8@latin" gives
// the modifier "latin", then "sr_RS", then country "RS" and language "sr", which leads to ID 2074
// and "SerbianLatin". Names such as "C" or "POSIX" match no code and end as "English".
std::string LanguageNameByLocale(const std::string& ALocale)
{
    try {
        // "ll_CC.codeset@modifier": language, country and modifier decide.
        std::string lang = ALocale, country, modifier;
        if (std::size_t at = lang.find('@'); at != std::string::npos) {
            modifier = lang.substr(at + 1);
            lang.resize(at);
        }
        // The codeset must go before the country is split off, because '-' also separates a
        // country: "de.UTF-8" would otherwise be cut into "de.UTF" and "8".
        if (std::size_t dot = lang.find('.'); dot != std::string::npos)
            lang.resize(dot);
        if (std::size_t us = lang.find_first_of("_-"); us != std::string::npos) {
            country = lang.substr(us + 1);
            lang.resize(us);
        }
        // Language and country are brought to one letter case because the comparisons below are
        // exact, so "PT_br" is treated like "pt_BR".
        for (char& c : lang)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : country)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each language maps to the Windows language ID that names its file.
        if (lang == "zh")
            return LanguageNameByID(country == "TW" || country == "HK" || country == "MO" ? "1028"
                                                                                          : "2052");
        // Without a country, or with one other than Brazil, "pt" gives "Portuguese".
        if (lang == "pt")
            return LanguageNameByID(country == "BR" ? "1046" : "2070");
        if (lang == "sr")
            return LanguageNameByID(SameTextAscii(modifier, "latin") ? "2074" : "3098");
        // Holds the languages for which the country does not matter; "zh", "pt" and "sr" have
        // already returned above. "nb", "nn" and "no" share one ID and so one file.
        static const struct {
            const char* Code;
            int ID;
        } Codes[] = {
            {"ar", 1025}, {"bg", 1026}, {"ca", 1027}, {"cs", 1029}, {"da", 1030}, {"de", 1031},
            {"el", 1032}, {"en", 1033}, {"es", 1034}, {"fi", 1035}, {"fr", 1036}, {"he", 1037},
            {"hu", 1038}, {"is", 1039}, {"it", 1040}, {"ja", 1041}, {"ko", 1042}, {"nl", 1043},
            {"nb", 1044}, {"nn", 1044}, {"no", 1044}, {"pl", 1045}, {"ro", 1048}, {"ru", 1049},
            {"hr", 1050}, {"sk", 1051}, {"sq", 1052}, {"sv", 1053}, {"th", 1054}, {"tr", 1055},
            {"id", 1057}, {"uk", 1058}, {"be", 1059}, {"sl", 1060}, {"et", 1061}, {"lv", 1062},
            {"lt", 1063}, {"fa", 1065}, {"mk", 1071}, {"ms", 1086}, {"mn", 1104}, {"lb", 4103},
            {"br", 33280},
        };
        // Going through the ID keeps the file names in a single list, the one in LanguageNameByID.
        // A code added here needs its ID there too, or it gives "English".
        for (const auto& c : Codes)
            if (lang == c.Code)
                return LanguageNameByID(std::to_string(c.ID));
    } catch (...) {
    }
    return "English";
}

// The first variable that is set decides alone, even when its language is unknown: with LC_ALL "C"
// and LANG "de_DE.UTF-8" the result is "English", not "Deutsch".
std::string GetDefaultLanguage()
{
    try {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            // A variable set to an empty string counts as unset, and the next one is tried.
            if (v != nullptr && *v != '\0')
                return LanguageNameByLocale(v);
        }
    } catch (...) {
    }
    return "English";
}

const TLanguageCaptions& LanguageCaptions()
{
    // The first field must match the language file name apart from letter case, or
    // GetInstalledLanguages shows the bare name without a flag. The last field is the position in
    // the image list, so a new row must not shift the numbers of the others.
    static const TLanguageCaptions Captions = {
        {"Arabic", "العربية", 0},      {"Chinese", "中文", 1},        {"Deutsch", "Deutsch", 2},
        {"Dutch", "Nederlands", 3},    {"English", "English", 4},     {"French", "Français", 5},
        {"Italian", "Italiano", 6},    {"Japanese", "日本語", 7},      {"Russian", "Русский", 8},
        {"Spanish", "Español", 9},     {"Ukrainian", "Українська", 10},
    };
    return Captions;
}

TLanguageCaptions GetInstalledLanguages()
{
    TLanguageCaptions result;
    try {
        const std::string folder = GetLanguagePath();
        DIR* dir = ::opendir(folder.c_str());
        // A language folder that cannot be opened gives an empty list, not an error.
        if (dir == nullptr)
            return result;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            std::string file = e->d_name;
            // The length test must stay first: it keeps size() - 4 from wrapping below zero for
            // short names, and it also drops "." and "..".
            if (file.size() <= 4 || !SameTextAscii(file.substr(file.size() - 4), ".lng") ||
                !IsRegularFile(folder + file))
                continue;
            names.push_back(SanitizeUtf8(file.substr(0, file.size() - 4)));
        }
        ::closedir(dir);
        // Works on single bytes and on a copy, so it only serves as a sort key and the names keep
        // their spelling.
        auto lower = [](std::string s) {
            for (char& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return lower(a) < lower(b);
        });
        for (const std::string& name : names) {
            // Starts with the values for a language without a caption entry; a match below
            // replaces both caption and image.
            TLanguageCaption item{name, name, -1};
            for (const TLanguageCaption& c : LanguageCaptions())
                if (SameTextAscii(c.sLanguage, name)) {
                    item.sCaption = c.sCaption;
                    item.ImageIndex = c.ImageIndex;
                }
            result.push_back(std::move(item));
        }
    } catch (...) {
    }
    return result;
}

std::string FormatLangText(const std::string& ATemplate, std::initializer_list<std::string> AArgs)
{
    // The explicit vector selects the other overload; passing AArgs on as it is would call this
    // function again.
    return FormatLangText(ATemplate, std::vector<std::string>(AArgs));
}

// Scans the template once, copying plain text and replacing specifiers. With the arguments "7" and
// "ab", "%1:s of %0:5d" first takes argument 1, then pads argument 0 to five characters, giving
// "ab of     7". Inserted arguments are not scanned again, so a '%' inside one stays plain text.
std::string FormatLangText(const std::string& ATemplate, const std::vector<std::string>& AArgs)
{
    // A width beyond this is taken as malformed (no allocation on a
    // language file's word).
    constexpr int MaxWidth = 1024;
    try {
        std::string r;
        std::size_t next = 0;
        const std::size_t n = ATemplate.size();
        // Reads a run of digits and moves p past it; false means there was none. The value stops
        // growing once it exceeds MaxWidth, so it cannot overflow: "99999999" stops at 9999, still
        // too large and so rejected below.
        auto digits = [&](std::size_t& p, int& value) {
            std::size_t start = p;
            value = 0;
            while (p < n && ATemplate[p] >= '0' && ATemplate[p] <= '9') {
                if (value <= MaxWidth)
                    value = value * 10 + (ATemplate[p] - '0');
                ++p;
            }
            return p > start;
        };
        for (std::size_t i = 0; i < n;) {
            if (ATemplate[i] != '%') {
                r += ATemplate[i++];
                continue;
            }
            if (i + 1 < n && ATemplate[i + 1] == '%') {
                r += '%';
                i += 2;
                continue;
            }
            // % [index ":"] ["-"] [width] ["." precision] type
            std::size_t p = i + 1;
            int index = -1, width = 0, number = 0;
            bool left = false;
            std::size_t save = p;
            // Leading digits may be an index or a width, and only a following ':' tells. For "%5d"
            // there is none, so p goes back and the 5 is read again as the width.
            if (digits(p, number) && p < n && ATemplate[p] == ':')
                index = number, ++p;
            else
                p = save;
            if (p < n && ATemplate[p] == '-')
                left = true, ++p;
            // The result is not needed: without digits the width is 0, which means no padding.
            digits(p, width);
            if (p < n && ATemplate[p] == '.') {
                ++p;
                int precision = 0;
                if (!digits(p, precision))
                    p = n;  // "%." without digits: malformed
            }
            // Capital type letters are accepted too. A template that ends inside a specifier gives
            // '\0', which counts as unknown.
            const char type = p < n ? static_cast<char>(std::tolower(
                                          static_cast<unsigned char>(ATemplate[p])))
                                    : '\0';
            const bool known = type != '\0' && std::string("sduxfgenmp").find(type) != std::string::npos;
            std::size_t arg = index >= 0 ? static_cast<std::size_t>(index) : next;
            // The index is checked against MaxWidth as well because digits() cuts large numbers
            // short, and a shortened index could name the wrong argument.
            if (!known || width > MaxWidth || index > MaxWidth || arg >= AArgs.size()) {
                // Copies only the '%'; the rest follows as plain text. No argument is used up, so
                // "%q %s" with the argument "a" gives "%q a".
                r += ATemplate[i++];  // left as it stands
                continue;
            }
            std::string text = AArgs[arg];
            // An index also moves the position for later specifiers: after "%0:s" a plain "%s"
            // takes argument 1.
            next = arg + 1;
            const std::size_t chars = Utf8Length(text);
            // Width counts characters, not bytes, so "é" in width 3 gets two blanks. The
            // comparison also keeps the subtraction from wrapping when the text is longer than the
            // width.
            if (static_cast<std::size_t>(width) > chars) {
                std::string pad(static_cast<std::size_t>(width) - chars, ' ');
                text = left ? text + pad : pad + text;
            }
            r += text;
            i = p + 1;
        }
        return r;
    } catch (...) {
        // On failure, such as lack of memory, the caller gets the template with its specifiers
        // unfilled.
        return ATemplate;
    }
}
