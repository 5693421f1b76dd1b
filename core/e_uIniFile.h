// A small INI reader and writer with private-profile semantics, used for the
// settings file and the language files.
//
// Reading: sections in brackets, one "key=value" per line; section and key
// names are compared without regard to ASCII letter case; names and values
// are trimmed of blanks; the first section of a name and the first key of a
// name in it win. Lines that are neither a section header nor hold "=" are
// ignored, as are keys before the first section. The text is UTF-8 (a
// leading byte-order mark is skipped); invalid UTF-8 and NUL bytes become
// U+FFFD, so every text handed out is valid UTF-8. A file that cannot be read
// or is larger than MaxIniFileBytes reads as empty.
//
// Values: ReadString gives a value written verbatim as it stands. A value
// that cannot be written verbatim (it holds a line break or another control
// character, begins or ends with a blank, or begins with a double quote) is
// written in double quotes with backslash escapes: \\ \" \n \r \t and \xHH
// for the other control characters. On reading, a value that begins and
// ends with a double quote is taken as such a quoted form and unescaped (an
// unknown escape keeps its backslash). Commas, "=", ";" and non-ASCII text
// need no escape. ReadRaw gives the trimmed text without unquoting (the
// language files use it: their texts are taken as written).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class TIniFile {
public:
    static constexpr std::size_t MaxIniFileBytes = 16u * 1024 * 1024;

    TIniFile() = default;

    // Reads a file; false (and an empty file) when it cannot be read.
    bool LoadFromFile(const std::string& AFileName);
    void LoadFromText(const std::string& AText);
    std::string SaveToText() const;
    // Writes the file atomically (a temporary file beside it, then renamed)
    // with the given permission bits; false on any failure, the old file
    // then stays as it was.
    bool SaveToFile(const std::string& AFileName, unsigned AMode = 0600) const;

    bool SectionExists(const std::string& ASection) const;
    bool ValueExists(const std::string& ASection, const std::string& AKey) const;

    std::string ReadRaw(const std::string& ASection, const std::string& AKey,
                        const std::string& ADefault = std::string()) const;
    std::string ReadString(const std::string& ASection, const std::string& AKey,
                           const std::string& ADefault = std::string()) const;
    // Decimal, or hexadecimal after "0x" or "$", optionally signed, within
    // the range of int; anything else gives ADefault.
    int ReadInteger(const std::string& ASection, const std::string& AKey, int ADefault) const;
    // An integer; any non-zero value is true; no integer gives ADefault.
    bool ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault) const;

    void WriteString(const std::string& ASection, const std::string& AKey,
                     const std::string& AValue);
    void WriteInteger(const std::string& ASection, const std::string& AKey, int AValue);
    void WriteBool(const std::string& ASection, const std::string& AKey, bool AValue);
    void DeleteKey(const std::string& ASection, const std::string& AKey);

private:
    struct TEntry {
        std::string Key;
        std::string Value;  // as stored in the file, trimmed
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        // Lower-cased key -> index of its first entry; a hostile file with
        // many keys costs no more than one look-up per read.
        std::unordered_map<std::string, std::size_t> KeyIndex;
        void AddEntry(std::string AKey, std::string AValue);
        void Reindex();
    };
    std::vector<TSection> FSections;
    // Lower-cased name -> index of the first section of that name.
    std::unordered_map<std::string, std::size_t> FSectionIndex;

    TSection& AddSection(std::string AName);
    const TSection* FindSection(const std::string& ASection) const;
    const TEntry* FindEntry(const std::string& ASection, const std::string& AKey) const;
};

// Integer text as the INI reader takes it: optional sign, decimal digits or
// "0x"/"$" and hexadecimal digits, within the range of int.
bool TryIniTextToInt(const std::string& AText, int& AValue);

// AText with every invalid UTF-8 sequence and every NUL byte replaced by
// U+FFFD.
std::string SanitizeUtf8(const std::string& AText);

// Equal without regard to ASCII letter case.
bool SameTextAscii(const std::string& A, const std::string& B);
