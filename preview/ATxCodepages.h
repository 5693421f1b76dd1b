// The code-page table shared by the hex view control, the hex search and the
// text preview: 76 encodings with their groups, names and code pages,
// whether a converter for each exists on this system, and the conversion of
// bytes in an encoding to UTF-16 text. Converters come from ICU, with glibc
// iconv where ICU has none. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TATEncoding : std::uint8_t {
    // Group 0: generic entries resolved through settings.
    vEncANSI, vEncOEM, vEncEBCDIC, vEncKOI8, vEncISO, vEncMac,
    // 1 Western European
    vEncCP850, vEncISO8859_1, vEncISO8859_15, vEncMacRoman, vEncCP1252,
    // 2 Central European
    vEncCP852, vEncISO8859_2, vEncMacCE, vEncCP1250,
    // 3 Baltic
    vEncCP775, vEncISO8859_4, vEncISO8859_13, vEncCP1257,
    // 4 Cyrillic
    vEncCP866, vEncISO8859_5, vEncKOI8_R, vEncKOI8_U, vEncMacCyrillic, vEncMacUkrainian, vEncCP1251,
    // 5 US OEM
    vEncCP437,
    // 6 Greek
    vEncCP737, vEncISO8859_7, vEncMacGreek, vEncCP1253,
    // 7 Latin 3
    vEncISO8859_3,
    // 8 Turkish
    vEncCP857, vEncISO8859_9, vEncMacTurkish, vEncCP1254,
    // 9 Arabic
    vEncASMO708, vEncCP720, vEncCP864, vEncISO8859_6, vEncMacArabic, vEncCP1256,
    // 10 Hebrew
    vEncCP862, vEncISO8859_8I, vEncISO8859_8, vEncMacHebrew, vEncCP1255,
    // 11 Thai, 12 Vietnamese
    vEncCP874, vEncCP1258,
    // 13 IBM EBCDIC
    vEncEBCDIC37, vEncEBCDIC500, vEncEBCDIC1047, vEncEBCDIC870, vEncEBCDIC20423, vEncEBCDIC875,
    vEncEBCDIC20273, vEncEBCDIC20277, vEncEBCDIC20278, vEncEBCDIC20285, vEncEBCDIC20297,
    vEncEBCDIC20871, vEncEBCDIC20880, vEncEBCDIC21025, vEncEBCDIC20280, vEncEBCDIC20284,
    vEncEBCDIC20290, vEncEBCDIC20833, vEncEBCDIC20420, vEncEBCDIC20424, vEncEBCDIC20838,
    vEncEBCDIC20905, vEncEBCDIC1026,
    // 14 Unicode
    vEncUnicode7, vEncUnicode8, vEncUnicodeLE, vEncUnicodeBE,
};

constexpr int ATEncodingCount = 76;
static_assert(static_cast<int>(TATEncoding::vEncUnicode7) == 72);
static_assert(static_cast<int>(TATEncoding::vEncUnicodeBE) == ATEncodingCount - 1);

// Every value in the table's order.
const std::vector<TATEncoding>& ATEncodings();
// The value of an ordinal; false outside 0..75.
bool ATEncodingFromOrdinal(int AOrdinal, TATEncoding& AEncoding);

int CodepageGroup(TATEncoding AEncoding);             // 0..14
std::string CodepageGroupName(int AGroup);             // "" for group 0
std::string CodepageName(TATEncoding AEncoding);       // "Windows-1252", "ANSI (Windows)"
int CodepageNumber(TATEncoding AEncoding);             // Windows code page; 0 for group 0 and UTF-16
// The name alone in group 0, else "Group (Name)", e.g. "Unicode (UTF-8)".
std::string CodepageDisplayText(TATEncoding AEncoding);
// The value whose display text is AText; false when none.
bool CodepageFromDisplayText(const std::string& AText, TATEncoding& AEncoding);

bool IsUnicode16Encoding(TATEncoding AEncoding);
// Installed: the six generic entries, UTF-7 and UTF-8 always; a code-page
// entry when ICU or iconv opens a converter for it. The two UTF-16 entries
// are offered whether or not this says so (they are decoded here).
bool IsCodepageAvailable(TATEncoding AEncoding);

// The code pages behind the generic ANSI and Mac entries (ICU or iconv
// names; defaults "windows-1252" and "macintosh"). The OEM entry follows
// SetOemCodePage of the engine (default CP437). False keeps the old value
// when no converter opens.
bool SetAnsiCodePage(const std::string& AName);
std::string GetAnsiCodePage();
bool SetMacCodePage(const std::string& AName);
std::string GetMacCodePage();

// The character one byte gives in a single-byte encoding: its first UTF-16
// unit, 0 when the converter gives nothing, '?' when no converter exists
// or the byte has no mapping. Not for the Unicode entries (gives 0).
char16_t DecodeSingleByte(TATEncoding AEncoding, std::uint8_t AByte);

// Bytes in AEncoding to UTF-16. UTF-8 and UTF-7 turn each invalid sequence
// into U+FFFD; UTF-16 takes the bytes pairwise (a last odd byte dropped);
// a single-byte encoding goes byte by byte as DecodeSingleByte.
std::u16string ConvertToUnicode(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize);
// The text preview's decoding: ConvertToUnicode, and for the UTF-16 entries
// a first U+FEFF or U+FFFE removed.
std::u16string DecodeBytes(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize);

