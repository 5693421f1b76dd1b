// Name handling the folder, ZIP and FTP saves share: the rename dialog's
// answers they test, how far numbered names go, and the blank trimming and
// ASCII case folding of names the user typed or a server listed.
#pragma once

#include <cstdint>
#include <string>

// The rename dialog's answers the saves act on.
constexpr std::int32_t mrOk = 1, mrSkipAll = 13;
// Numbered names tried before a clash gives up.
constexpr int MaxNumbered = 100000;

// AText without leading and trailing blanks and tabs (with ALineBreaks also
// carriage returns and line feeds).
inline std::string TrimmedName(const std::string& AText, bool ALineBreaks = false)
{
    const char* const blanks = ALineBreaks ? " \t\r\n" : " \t";
    const std::size_t b = AText.find_first_not_of(blanks);
    if (b == std::string::npos)
        return {};
    return AText.substr(b, AText.find_last_not_of(blanks) - b + 1);
}

// AText with ASCII capitals made small: names compared as the servers and
// target systems that ignore case compare them.
inline std::string FoldedName(const std::string& AText)
{
    std::string s = AText;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}
