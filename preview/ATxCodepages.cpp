/*
 * Decodes bytes of a chosen encoding into UTF-16 and describes the encodings for menus and lists.
 * For a single-byte encoding, the value is resolved to an ICU or iconv converter name, that
 * converter is run once over all 256 byte values, and later decoding is a lookup in the cached
 * table. UTF-8 and UTF-7 go through ICU as whole runs, and UTF-16 is put together by hand. The
 * ANSI and Mac page names and the caches are shared by all callers under one mutex. Functions
 * whose names end in Locked expect the caller to hold it already, since it is not recursive.
 */
#include "preview/ATxCodepages.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "core/e_uBuffer.h"
#include "core/e_uFormat.h"

namespace {

// One row per encoding. Group 0 rows carry no converter names, because ResolveEncodingLocked picks
// a converter for them at the time of use.
struct TCodepageEntry {
    TATEncoding Encoding;
    // Index into GroupNames.
    int Group;
    const char* Name;
    // 0 in the group 0 rows and in both UTF-16 rows.
    int Number;
    // Converter names to try, ICU's first; the first that opens is used.
    const char* Icu;
    // A null name here or in Icu means that library is not tried for the row.
    const char* Iconv;
    // The DOS code pages come from iconv first: ICU's IBM tables swap the
    // control bytes 1A, 1C and 7F and read E6 as Greek mu, where DOS and
    // Windows give U+001A, U+001C, U+007F and the micro sign.
    bool IconvFirst = false;
};

using E = TATEncoding;

// Names are ICU's and glibc's for the Windows code page of each entry. Mac
// Arabic (10004), Mac Hebrew (10005) and EBCDIC Korean Extended (20833)
// have no converter in either and count as not installed.
constexpr TCodepageEntry Table[ATEncodingCount] = {
    {E::vEncANSI, 0, "ANSI (Windows)", 0, nullptr, nullptr},
    {E::vEncOEM, 0, "OEM (DOS)", 0, nullptr, nullptr},
    {E::vEncEBCDIC, 0, "EBCDIC", 0, nullptr, nullptr},
    {E::vEncKOI8, 0, "KOI8", 0, nullptr, nullptr},
    {E::vEncISO, 0, "ISO", 0, nullptr, nullptr},
    {E::vEncMac, 0, "Mac", 0, nullptr, nullptr},
    {E::vEncCP850, 1, "IBM-850", 850, "ibm-850", "CP850", true},
    {E::vEncISO8859_1, 1, "ISO 8859-1", 28591, "ISO-8859-1", "ISO-8859-1"},
    {E::vEncISO8859_15, 1, "ISO 8859-15", 28605, "ISO-8859-15", "ISO-8859-15"},
    {E::vEncMacRoman, 1, "MacRoman", 10000, "macintosh", "MACINTOSH"},
    {E::vEncCP1252, 1, "Windows-1252", 1252, "windows-1252", "CP1252"},
    {E::vEncCP852, 2, "IBM-852", 852, "ibm-852", "CP852", true},
    {E::vEncISO8859_2, 2, "ISO 8859-2", 28592, "ISO-8859-2", "ISO-8859-2"},
    {E::vEncMacCE, 2, "MacCE", 10029, "x-mac-centraleurroman", "MAC-CENTRALEUROPE"},
    {E::vEncCP1250, 2, "Windows-1250", 1250, "windows-1250", "CP1250"},
    {E::vEncCP775, 3, "IBM-775", 775, "ibm-775", "CP775", true},
    {E::vEncISO8859_4, 3, "ISO 8859-4", 28594, "ISO-8859-4", "ISO-8859-4"},
    {E::vEncISO8859_13, 3, "ISO 8859-13", 28603, "ISO-8859-13", "ISO-8859-13"},
    {E::vEncCP1257, 3, "Windows-1257", 1257, "windows-1257", "CP1257"},
    {E::vEncCP866, 4, "IBM-866", 866, "ibm-866", "CP866", true},
    {E::vEncISO8859_5, 4, "ISO 8859-5", 28595, "ISO-8859-5", "ISO-8859-5"},
    {E::vEncKOI8_R, 4, "KOI8-R", 20866, "KOI8-R", "KOI8-R"},
    {E::vEncKOI8_U, 4, "KOI8-U", 21866, "KOI8-U", "KOI8-U"},
    {E::vEncMacCyrillic, 4, "MacCyrillic", 10007, "x-mac-cyrillic", "MACCYRILLIC"},
    {E::vEncMacUkrainian, 4, "MacUkrainian", 10017, nullptr, "MACUKRAINIAN"},
    {E::vEncCP1251, 4, "Windows-1251", 1251, "windows-1251", "CP1251"},
    {E::vEncCP437, 5, "US OEM", 437, "ibm-437", "CP437", true},
    {E::vEncCP737, 6, "IBM-737", 737, "ibm-737", "CP737", true},
    {E::vEncISO8859_7, 6, "ISO 8859-7", 28597, "ISO-8859-7", "ISO-8859-7"},
    {E::vEncMacGreek, 6, "MacGreek", 10006, "x-mac-greek", "MAC-GREEK"},
    {E::vEncCP1253, 6, "Windows-1253", 1253, "windows-1253", "CP1253"},
    {E::vEncISO8859_3, 7, "ISO 8859-3", 28593, "ISO-8859-3", "ISO-8859-3"},
    {E::vEncCP857, 8, "IBM-857", 857, "ibm-857", "CP857", true},
    {E::vEncISO8859_9, 8, "ISO 8859-9", 28599, "ISO-8859-9", "ISO-8859-9"},
    {E::vEncMacTurkish, 8, "MacTurkish", 10081, "x-mac-turkish", "MAC-TURKISH"},
    {E::vEncCP1254, 8, "Windows-1254", 1254, "windows-1254", "CP1254"},
    {E::vEncASMO708, 9, "ASMO-708", 708, "ASMO-708", "ASMO-708"},
    {E::vEncCP720, 9, "DOS-720", 720, "windows-720", "CP720", true},
    {E::vEncCP864, 9, "IBM-864", 864, "ibm-864", "CP864", true},
    {E::vEncISO8859_6, 9, "ISO 8859-6", 28596, "ISO-8859-6", "ISO-8859-6"},
    {E::vEncMacArabic, 9, "MacArabic", 10004, nullptr, nullptr},
    {E::vEncCP1256, 9, "Windows-1256", 1256, "windows-1256", "CP1256"},
    {E::vEncCP862, 10, "IBM-862", 862, "ibm-862", "CP862", true},
    {E::vEncISO8859_8I, 10, "ISO 8859-8, ISO-Logical", 38598, "ISO-8859-8-I", nullptr},
    {E::vEncISO8859_8, 10, "ISO 8859-8, ISO-Visual", 28598, "ISO-8859-8", "ISO-8859-8"},
    {E::vEncMacHebrew, 10, "MacHebrew", 10005, nullptr, nullptr},
    {E::vEncCP1255, 10, "Windows-1255", 1255, "windows-1255", "CP1255"},
    {E::vEncCP874, 11, "Windows-874", 874, "windows-874", "CP874"},
    {E::vEncCP1258, 12, "Windows-1258", 1258, "windows-1258", "CP1258"},
    {E::vEncEBCDIC37, 13, "US-Canada", 37, "ibm-37", "IBM037"},
    {E::vEncEBCDIC500, 13, "International", 500, "ibm-500", "IBM500"},
    {E::vEncEBCDIC1047, 13, "Latin 1/Open System", 1047, "ibm-1047", "IBM1047"},
    {E::vEncEBCDIC870, 13, "Multilingual Latin 2", 870, "ibm-870", "IBM870"},
    {E::vEncEBCDIC20423, 13, "Greek", 20423, nullptr, "IBM423"},
    {E::vEncEBCDIC875, 13, "Greek Modern", 875, "ibm-875", "IBM875"},
    {E::vEncEBCDIC20273, 13, "Germany", 20273, "ibm-273", "IBM273"},
    {E::vEncEBCDIC20277, 13, "Denmark-Norway", 20277, "ibm-277", "IBM277"},
    {E::vEncEBCDIC20278, 13, "Finland-Sweden", 20278, "ibm-278", "IBM278"},
    {E::vEncEBCDIC20285, 13, "United Kingdom", 20285, "ibm-285", "IBM285"},
    {E::vEncEBCDIC20297, 13, "France", 20297, "ibm-297", "IBM297"},
    {E::vEncEBCDIC20871, 13, "Icelandic", 20871, "ibm-871", "IBM871"},
    {E::vEncEBCDIC20880, 13, "Cyrillic Russian", 20880, nullptr, "IBM880"},
    {E::vEncEBCDIC21025, 13, "Cyrillic Serbian-Bulgarian", 21025, "ibm-1025", "IBM1025"},
    {E::vEncEBCDIC20280, 13, "Italy", 20280, "ibm-280", "IBM280"},
    {E::vEncEBCDIC20284, 13, "Latin America-Spain", 20284, "ibm-284", "IBM284"},
    {E::vEncEBCDIC20290, 13, "Japanese Katakana Extended", 20290, "ibm-290", "IBM290"},
    {E::vEncEBCDIC20833, 13, "Korean Extended", 20833, nullptr, nullptr},
    {E::vEncEBCDIC20420, 13, "Arabic", 20420, "ibm-420", "IBM420"},
    {E::vEncEBCDIC20424, 13, "Hebrew", 20424, "ibm-424", "IBM424"},
    {E::vEncEBCDIC20838, 13, "Thai", 20838, "ibm-838", "IBM-838"},
    {E::vEncEBCDIC20905, 13, "Turkish", 20905, nullptr, "IBM905"},
    {E::vEncEBCDIC1026, 13, "Turkish (Latin 5)", 1026, "ibm-1026", "IBM1026"},
    {E::vEncUnicode7, 14, "UTF-7", 65000, "UTF-7", "UTF-7"},
    {E::vEncUnicode8, 14, "UTF-8", 65001, "UTF-8", "UTF-8"},
    {E::vEncUnicodeLE, 14, "UTF-16", 0, nullptr, nullptr},
    {E::vEncUnicodeBE, 14, "UTF-16 Big Endian", 0, nullptr, nullptr},
};

// Indexed by TCodepageEntry::Group. The bound 15 is repeated in CodepageGroupName, and both must
// grow together when a group is added.
constexpr const char* GroupNames[15] = {
    "", "Western European", "Central European", "Baltic", "Cyrillic", "Inited States", "Greek",
    "Latin 3", "Turkish", "Arabic", "Hebrew", "Thai", "Vietnamese", "IBM EBCDIC", "Unicode",
};

// Looks the row up by ordinal instead of searching, so the rows of Table must stand in the order
// of the enum's values.
const TCodepageEntry& EntryOf(TATEncoding AEncoding)
{
    // The unsigned cast turns a negative ordinal into a huge one, so the single comparison below
    // catches both ends; a value out of range gets row 0, ANSI.
    const auto i = static_cast<std::size_t>(AEncoding);
    return Table[i < static_cast<std::size_t>(ATEncodingCount) ? i : 0];
}

// One single-byte code page turned into its 256 characters.
struct TByteTable {
    // Stays false when the converter could not be opened; readers then show a question mark for
    // each byte.
    bool Valid = false;
    // A question mark stands for a byte the converter rejects, and 0 for one it accepts without
    // giving a character.
    std::array<char16_t, 256> Chars{};
};

// Guards the two names and Tables below, and the map of resolved names inside ResolveLocked.
std::mutex Mutex;
// Replaced only by a name that some converter opens, so resolving vEncANSI does not have to deal
// with an unknown name. It also decides which page vEncISO stands for.
std::string AnsiName = "windows-1252";
std::string MacName = "macintosh";
// Keyed by converter name ("icu:..." or "iconv:...").
std::map<std::string, std::shared_ptr<const TByteTable>> Tables;
std::map<std::string, bool> Opens;

bool IcuOpens(const char* AName)
{
    // ucnv_open takes a null name as a request for ICU's default converter, so without this test a
    // row that has no ICU name would seem to have one.
    if (AName == nullptr || *AName == 0)
        return false;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(AName, &e);
    // U_SUCCESS also accepts ICU's warnings, such as the one for an ambiguous alias.
    const bool ok = U_SUCCESS(e) && c != nullptr;
    if (c)
        ucnv_close(c);
    return ok;
}

bool IconvOpens(const char* AName)
{
    if (AName == nullptr || *AName == 0)
        return false;
    // The byte order is spelled out so that no byte order mark is written; BuildIconvTable opens
    // the same pair and relies on that.
    iconv_t cd = iconv_open("UTF-16LE", AName);
    // iconv_open reports failure as -1 cast to its handle type, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// "icu:NAME", "iconv:NAME" or "" for a pair of candidate names. Caller holds
// the mutex.
std::string ResolveLocked(const char* AIcu, const char* AIconv, bool AIconvFirst = false)
{
    // The order of preference is part of the key, since the same two names can resolve differently
    // when iconv goes first. CP850 gives "ibm-850|CP850|i".
    const std::string key = std::string(AIcu ? AIcu : "") + "|" + (AIconv ? AIconv : "") + (AIconvFirst ? "|i" : "");
    // Kept for the life of the process. Failures are stored too, as empty strings, so a missing
    // converter is looked for once per key.
    static std::map<std::string, std::string> resolved;
    auto it = resolved.find(key);
    if (it != resolved.end())
        return it->second;
    std::string r;
    // With iconv first, ICU is still the fallback. MacUkrainian has no ICU name, so it falls
    // through to "iconv:MACUKRAINIAN" if iconv opens that.
    if (AIconvFirst && IconvOpens(AIconv))
        r = std::string("iconv:") + AIconv;
    else if (IcuOpens(AIcu))
        r = std::string("icu:") + AIcu;
    else if (IconvOpens(AIconv))
        r = std::string("iconv:") + AIconv;
    resolved[key] = r;
    return r;
}

TByteTable BuildIcuTable(const std::string& AName)
{
    TByteTable t;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(AName.c_str(), &e);
    if (U_FAILURE(e) || c == nullptr)
        return t;
    // ICU's default is to substitute U+FFFD for a bad byte and report success. Stopping makes the
    // byte fail instead, so that it can be stored as a question mark.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    // Each byte is decoded alone from the converter's initial state, so nothing left by the byte
    // before can change its character.
    for (int b = 0; b < 256; ++b) {
        ucnv_reset(c);
        // A fresh code for each byte: ICU functions do nothing when handed a code that already
        // holds a failure, so one bad byte would spoil all after it.
        UErrorCode ee = U_ZERO_ERROR;
        const char in = static_cast<char>(b);
        UChar out[8];
        // There is room for several units, but a table cell holds one, so only the first is kept.
        const int32_t n = ucnv_toUChars(c, out, 8, &in, 1, &ee);
        if (U_FAILURE(ee))
            t.Chars[b] = u'?';
        else
            t.Chars[b] = n > 0 ? static_cast<char16_t>(out[0]) : 0;
    }
    ucnv_close(c);
    t.Valid = true;
    return t;
}

TByteTable BuildIconvTable(const std::string& AName)
{
    TByteTable t;
    iconv_t cd = iconv_open("UTF-16LE", AName.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return t;
    for (int b = 0; b < 256; ++b) {
        // A call with null buffers puts the descriptor back into its initial state before the next
        // byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        // iconv moves these pointers and counts as it works, so they are set up anew for each
        // byte.
        char* pin = &in;
        std::size_t inLeft = 1;
        char out[16];
        char* pout = out;
        std::size_t outLeft = sizeof out;
        const std::size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
        // Bytes written. Cyrillic capital A arrives as 10 04 and is joined as 0x10 | 0x04 << 8 =
        // 0x0410. An error with nothing written gives a question mark; success with nothing
        // written gives 0.
        const std::size_t got = sizeof out - outLeft;
        if (r == static_cast<std::size_t>(-1) && got == 0)
            t.Chars[b] = u'?';
        else if (got >= 2)
            t.Chars[b] = static_cast<char16_t>(static_cast<std::uint8_t>(out[0]) |
                                               (static_cast<std::uint8_t>(out[1]) << 8));
        else
            t.Chars[b] = 0;
    }
    iconv_close(cd);
    t.Valid = true;
    return t;
}

// Entries are not changed or removed once stored, and the shared pointer lets a caller read the
// table after letting go of the mutex.
std::shared_ptr<const TByteTable> TableLocked(const std::string& AResolved)
{
    auto it = Tables.find(AResolved);
    if (it != Tables.end())
        return it->second;
    TByteTable t;
    // rfind with position 0 tests only the start of the string; the substr calls then cut off the
    // 4 or 6 characters of the prefix.
    if (AResolved.rfind("icu:", 0) == 0)
        t = BuildIcuTable(AResolved.substr(4));
    else if (AResolved.rfind("iconv:", 0) == 0)
        t = BuildIconvTable(AResolved.substr(6));
    // A table that failed to build is cached as well, with Valid false, so the converter is not
    // opened again for every byte.
    auto p = std::make_shared<const TByteTable>(t);
    Tables[AResolved] = p;
    return p;
}

// The digits of a code-page name such as "windows-1251" or "CP1251".
int NumberInName(const std::string& AName)
{
    // Only digits that end the name count, because any other character after a digit starts the
    // number over. "windows-1251" gives 1251, while "ISO-8859-1" drops 8859 at the hyphen and
    // gives 1.
    int n = 0;
    bool any = false;
    for (const char c : AName) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            n = n * 10 + (c - '0');
            any = true;
            // Gives up long before a long run of digits could overflow the int.
            if (n > 100000)
                return 0;
        } else if (any) {
            n = 0;
            any = false;
        }
    }
    // 0 when the name has no digits or does not end in one.
    return n;
}

// The converter behind an entry. Caller holds the mutex.
std::string ResolveEncodingLocked(TATEncoding AEncoding)
{
    switch (AEncoding) {
    case E::vEncANSI:
        // The one name is offered to both libraries, ICU first.
        return ResolveLocked(AnsiName.c_str(), AnsiName.c_str());
    case E::vEncOEM: {
        // Asked for on every call, so a change of the OEM page takes effect at the next decode. It
        // runs with the mutex held and so must not call back into anything here that locks it.
        const std::string oem = GetOemCodePage();
        return ResolveLocked(oem.c_str(), oem.c_str(), true);
    }
    case E::vEncMac:
        return ResolveLocked(MacName.c_str(), MacName.c_str());
    case E::vEncEBCDIC:
        // Plain EBCDIC borrows the converters of the US-Canada row.
        return ResolveLocked(EntryOf(E::vEncEBCDIC37).Icu, EntryOf(E::vEncEBCDIC37).Iconv);
    case E::vEncKOI8:
        // Plain KOI8 means KOI8-R.
        return ResolveLocked(EntryOf(E::vEncKOI8_R).Icu, EntryOf(E::vEncKOI8_R).Iconv);
    case E::vEncISO: {
        // The ISO 8859 page that matches the ANSI code page.
        E iso = E::vEncISO8859_1;
        // With "windows-1251" the number is 1251 and ISO 8859-5 is chosen. Numbers not listed,
        // such as 1252 and 1258, keep ISO 8859-1.
        switch (NumberInName(AnsiName)) {
        case 1250: iso = E::vEncISO8859_2; break;
        case 1251: iso = E::vEncISO8859_5; break;
        case 1253: iso = E::vEncISO8859_7; break;
        case 1254: iso = E::vEncISO8859_9; break;
        case 1255: iso = E::vEncISO8859_8I; break;
        case 1256: iso = E::vEncISO8859_6; break;
        case 1257: iso = E::vEncISO8859_4; break;
        default: break;
        }
        return ResolveLocked(EntryOf(iso).Icu, EntryOf(iso).Iconv);
    }
    default:
        // Rows without converter names, such as MacArabic or the UTF-16 pair, come back as an
        // empty string.
        return ResolveLocked(EntryOf(AEncoding).Icu, EntryOf(AEncoding).Iconv, EntryOf(AEncoding).IconvFirst);
    }
}

// Decodes a whole run in one call, since a character may span several bytes. Returns an empty
// string if the converter does not open.
std::u16string IcuConvert(const char* AName, const std::uint8_t* AData, std::size_t ASize)
{
    std::u16string out;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(AName, &e);
    if (U_FAILURE(e) || c == nullptr)
        return out;
    // Each invalid sequence becomes U+FFFD.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
    // Sized for the worst case before decoding and trimmed afterwards; 3 bytes get room for 22
    // units.
    out.resize(ASize * 2 + 16);
    const char* src = reinterpret_cast<const char*>(AData);
    const char* srcEnd = src + ASize;
    UChar* dst = reinterpret_cast<UChar*>(out.data());
    UChar* dstEnd = dst + out.size();
    // Cleared so that a status left by the setup calls does not make ICU skip the conversion.
    e = U_ZERO_ERROR;
    // The flush argument is true because this is all the input there is: a sequence cut off at the
    // end is treated as invalid instead of being held back for more bytes.
    ucnv_toUnicode(c, &dst, dstEnd, &src, srcEnd, nullptr, true, &e);
    // ucnv_toUnicode has moved dst just past the last unit written, so the distance from the start
    // is the real length.
    out.resize(static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(out.data())));
    ucnv_close(c);
    // ICU's substitute for UTF-8 and UTF-7 is U+FFFD already.
    return out;
}

}  // namespace

const std::vector<TATEncoding>& ATEncodings()
{
    // Built on the first call, which C++ makes thread-safe for a local static; the reference stays
    // good until the program ends.
    static const std::vector<TATEncoding> all = [] {
        std::vector<TATEncoding> v;
        for (int i = 0; i < ATEncodingCount; ++i)
            v.push_back(static_cast<TATEncoding>(i));
        return v;
    }();
    return all;
}

// AEncoding is left as it was when the ordinal is out of range.
bool ATEncodingFromOrdinal(int AOrdinal, TATEncoding& AEncoding)
{
    if (AOrdinal < 0 || AOrdinal >= ATEncodingCount)
        return false;
    AEncoding = static_cast<TATEncoding>(AOrdinal);
    return true;
}

int CodepageGroup(TATEncoding AEncoding) { return EntryOf(AEncoding).Group; }

std::string CodepageGroupName(int AGroup)
{
    // A number outside 0 to 14 gives an empty name.
    return AGroup >= 0 && AGroup < 15 ? GroupNames[AGroup] : "";
}

std::string CodepageName(TATEncoding AEncoding) { return EntryOf(AEncoding).Name; }

int CodepageNumber(TATEncoding AEncoding) { return EntryOf(AEncoding).Number; }

// CP1251 becomes "Cyrillic (Windows-1251)"; a group 0 encoding shows its name alone.
std::string CodepageDisplayText(TATEncoding AEncoding)
{
    const TCodepageEntry& e = EntryOf(AEncoding);
    if (e.Group == 0)
        return e.Name;
    return CodepageGroupName(e.Group) + " (" + e.Name + ")";
}

// The inverse of CodepageDisplayText, by exact comparison with each encoding's text in table
// order. If two rows ever had the same text, the first would win. AEncoding is untouched when
// nothing matches.
bool CodepageFromDisplayText(const std::string& AText, TATEncoding& AEncoding)
{
    for (const TATEncoding e : ATEncodings())
        if (CodepageDisplayText(e) == AText) {
            AEncoding = e;
            return true;
        }
    return false;
}

bool IsUnicode16Encoding(TATEncoding AEncoding)
{
    return AEncoding == E::vEncUnicodeLE || AEncoding == E::vEncUnicodeBE;
}

bool IsCodepageAvailable(TATEncoding AEncoding)
{
    try {
        const TCodepageEntry& e = EntryOf(AEncoding);
        // These are reported as available without opening a converter.
        if (e.Group == 0 || AEncoding == E::vEncUnicode7 || AEncoding == E::vEncUnicode8)
            return true;
        // The UTF-16 rows name no converter and count as unavailable here, although
        // ConvertToUnicode can decode them.
        if (IsUnicode16Encoding(AEncoding))
            return false;
        std::lock_guard lock(Mutex);
        return !ResolveLocked(e.Icu, e.Iconv, e.IconvFirst).empty();
    } catch (...) {
        return false;
    }
}

// Accepts a name only if ICU or iconv opens it; otherwise the earlier name stays in force. Cached
// tables need no clearing, because they are keyed by converter and not by encoding.
bool SetAnsiCodePage(const std::string& AName)
{
    try {
        std::lock_guard lock(Mutex);
        if (ResolveLocked(AName.c_str(), AName.c_str()).empty())
            return false;
        AnsiName = AName;
        return true;
    } catch (...) {
        return false;
    }
}

std::string GetAnsiCodePage()
{
    // Returns a copy made under the lock, as another thread may be replacing the string.
    std::lock_guard lock(Mutex);
    return AnsiName;
}

// Works as SetAnsiCodePage does, but affects vEncMac alone.
bool SetMacCodePage(const std::string& AName)
{
    try {
        std::lock_guard lock(Mutex);
        if (ResolveLocked(AName.c_str(), AName.c_str()).empty())
            return false;
        MacName = AName;
        return true;
    } catch (...) {
        return false;
    }
}

std::string GetMacCodePage()
{
    std::lock_guard lock(Mutex);
    return MacName;
}

char16_t DecodeSingleByte(TATEncoding AEncoding, std::uint8_t AByte)
{
    try {
        // Group 14 holds the Unicode encodings, where one byte is not a character by itself, so
        // they give 0 and not a question mark.
        if (CodepageGroup(AEncoding) == 14)
            return 0;
        std::shared_ptr<const TByteTable> t;
        {
            // The lock covers only finding or building the table; the lookup below runs without
            // it.
            std::lock_guard lock(Mutex);
            const std::string r = ResolveEncodingLocked(AEncoding);
            if (r.empty())
                return u'?';
            t = TableLocked(r);
        }
        return t->Valid ? t->Chars[AByte] : u'?';
    } catch (...) {
        return u'?';
    }
}

std::u16string ConvertToUnicode(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize)
{
    std::u16string out;
    if (AData == nullptr || ASize == 0)
        return out;
    try {
        switch (AEncoding) {
        case E::vEncUnicodeLE:
        case E::vEncUnicodeBE: {
            const bool be = AEncoding == E::vEncUnicodeBE;
            out.reserve(ASize / 2);
            // Takes whole pairs only, so an odd last byte is dropped: 41 00 42 read as
            // little-endian gives just "A".
            for (std::size_t i = 0; i + 1 < ASize; i += 2)
                out.push_back(be ? static_cast<char16_t>((AData[i] << 8) | AData[i + 1])
                                 : static_cast<char16_t>(AData[i] | (AData[i + 1] << 8)));
            return out;
        }
        case E::vEncUnicode8:
            return IcuConvert("UTF-8", AData, ASize);
        case E::vEncUnicode7:
            return IcuConvert("UTF-7", AData, ASize);
        default:
            break;
        }
        std::shared_ptr<const TByteTable> t;
        {
            std::lock_guard lock(Mutex);
            const std::string r = ResolveEncodingLocked(AEncoding);
            // Without a converter t stays null, and the loop below writes a question mark for
            // every byte.
            if (!r.empty())
                t = TableLocked(r);
        }
        out.reserve(ASize);
        for (std::size_t i = 0; i < ASize; ++i) {
            const char16_t c = t && t->Valid ? t->Chars[AData[i]] : u'?';
            // A 0 from a non-zero byte means the converter gave no character, so it is left out,
            // while a real zero byte is kept. The result can therefore be shorter than ASize, and
            // its indexes need not match byte positions.
            if (c != 0 || AData[i] == 0)
                out.push_back(c);
        }
        return out;
    } catch (...) {
        return {};
    }
}

std::u16string DecodeBytes(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize)
{
    std::u16string t = ConvertToUnicode(AEncoding, AData, ASize);
    // Drops a leading byte order mark in either order: FF FE read as little-endian gives 0xFEFF,
    // and FE FF gives 0xFFFE. The mark does not change the order used, so the rest stays decoded
    // as AEncoding says.
    if (IsUnicode16Encoding(AEncoding) && !t.empty() && (t[0] == 0xFEFF || t[0] == 0xFFFE))
        t.erase(0, 1);
    return t;
}
