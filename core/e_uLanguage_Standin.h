// Stand-in for the language tables until e_uLanguage.h lands: the same
// names and the same access (operator[] gives the text, empty when
// missing), plus Set for tests. Remove when the real module is in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

class TLangSectionStandin {
public:
    const std::string& operator[](std::int32_t AIndex) const
    {
        static const std::string Empty;
        auto it = FTexts.find(AIndex);
        return it == FTexts.end() ? Empty : it->second;
    }
    void Set(std::int32_t AIndex, std::string AText) { FTexts[AIndex] = std::move(AText); }
    void Clear() { FTexts.clear(); }

private:
    std::map<std::int32_t, std::string> FTexts;
};

inline TLangSectionStandin Lang_e_Drives, Lang_e_Raid, Lang_e_General, Lang_e_Files, Lang_e_Message,
    Lang_s_Properties;
