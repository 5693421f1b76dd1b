// The format settings taken from the locale, and the settings scrambler.
#include "e_uFormat.h"
#include "e_uFormat_Internal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

#include "e_uBuffer.h"
#include "e_uIniFile.h"
#include "e_uLanguage.h"

// Turns the C library's locale data into the program's own date, time and number settings, and
// scrambles setting strings to hexadecimal text and back. The locale path expands strftime
// formats, translates them to dd/mm/yyyy-style specs and copies the results over the defaults of a
// fresh TFormatSettings, so whatever the locale cannot supply keeps its default. The global below
// holds those defaults until the load function replaces it as a whole. The scrambler works on
// UTF-16 units with a byte stream whose state depends on the plain bytes already handled, so both
// directions must take the bytes in the same order.
TFormatSettings FormatSettings;

using namespace FormatInternal;

namespace {

// ---- Settings scrambler --------------------------------------------------

// A keyed generator: the state starts from a hash of the key and, after
// each byte, mixes in the plain byte, so that a change early in the text
// changes every later scrambled byte.
class TScrambleStream {
public:
    TScrambleStream()
    {
        // The key text and the multiplier both shape the starting state, so changing either makes
        // settings that are already stored undecodable. The cast to an unsigned byte keeps the
        // hash independent of whether char is signed.
        for (char c : std::string_view("Velmora/Master_FTP"))
            FState = (FState ^ static_cast<std::uint8_t>(c)) * 16777619u;  // FNV-1a
    }
    // Reads the state without changing it. A caller takes the key for a byte first and calls
    // Advance with the plain value of that byte afterwards.
    std::uint8_t Key() const { return static_cast<std::uint8_t>((FState >> 24) ^ (FState >> 11)); }
    void Advance(std::uint8_t APlain)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The shift that
        // follows folds high bits into the low ones.
        FState = FState * 1103515245u + 12345u + APlain * 2654435761u;
        FState ^= FState >> 15;
    }

private:
    std::uint32_t FState = 2166136261u;
};

// ---- Locale ----------------------------------------------------------------

bool IsDateSeparatorCandidate(char Ch)
{
    return Ch == '/' || Ch == '.' || Ch == '-' || Ch == ':';
}

// Expands the composite strftime conversions into their fields.
std::string ExpandStrftime(std::string_view F)
{
    std::string out;
    for (std::size_t i = 0; i < F.size(); ++i) {
        // A lone "%" at the end has no conversion letter and is copied as it stands.
        if (F[i] != '%' || i + 1 >= F.size()) {
            out += F[i];
            continue;
        }
        // Taking the letter together with its "%" keeps "%%T" as an escaped percent sign followed
        // by a plain T, not as the time conversion.
        const char c = F[++i];
        switch (c) {
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        default: out += '%'; out += c; break;
        }
    }
    return out;
}

// Appends literal text in quotes so that its letters are not read as format specs. Double quotes
// are preferred, and single quotes serve when the text contains a double one. If it contains both
// kinds, the single quotes inside are dropped, because the quoted run would otherwise end early.
void AppendQuoted(std::string& Out, const std::string& ALiteral)
{
    if (ALiteral.empty())
        return;
    const char q = ALiteral.find('"') == std::string::npos ? '"' : '\'';
    Out += q;
    for (char c : ALiteral)
        if (c != q)
            Out += c;
    Out += q;
}

// The strftime time format without its seconds field (and the separator
// before it): the short time.
std::string WithoutSeconds(std::string F)
{
    const std::size_t s = F.find("%S");
    if (s == std::string::npos)
        return F;
    // For "%H:%M:%S" the seconds start at 6 and the colon at 5, so three characters go and "%H:%M"
    // remains. A letter or digit before the seconds stays, since it may end another conversion, as
    // in "%M%S".
    std::size_t from = s;
    if (from > 0 && F[from - 1] != '%' && !std::isalnum(static_cast<unsigned char>(F[from - 1])))
        --from;
    F.erase(from, s + 2 - from);
    return F;
}

// Replaces a null result with an empty string, so callers can build strings from it directly. The
// text belongs to the locale object and must be copied before that is freed.
const char* LangInfo(nl_item AItem, locale_t ALocale)
{
    const char* s = ::nl_langinfo_l(AItem, ALocale);
    return s ? s : "";
}

// Recognises the neutral locales, including variants such as "C.UTF-8", whose date and time
// conventions are not taken over.
bool IsCLocaleName(std::string_view AName)
{
    return AName.empty() || AName == "C" || AName == "POSIX" || AName.substr(0, 2) == "C.";
}

}  // namespace

// ---- Public: settings -----------------------------------------------------

std::string StrftimeToDateTimeFormat(std::string_view AFormat, char ASeparatorSpec,
                                     std::string& ASeparator)
{
    try {
        const std::string f = ExpandStrftime(AFormat);
        // The output parameter is reset first, so it stays empty when the format holds no
        // separator.
        ASeparator.clear();
        std::string out, literal;
        // Literal characters collect until a spec or separator is due and then go out as one
        // quoted run. "%I:%M:%S %p" therefore becomes hh:nn:ss" "ampm.
        auto flush = [&] {
            AppendQuoted(out, literal);
            literal.clear();
        };
        for (std::size_t i = 0; i < f.size(); ++i) {
            const char c = f[i];
            if (c != '%') {
                // The first candidate found becomes the separator, and each repeat of it is
                // written as the placeholder. "%d.%m.%Y" with '/' gives dd/mm/yyyy and reports "."
                // as the separator. A different candidate later on is kept as literal text.
                if (IsDateSeparatorCandidate(c) && (ASeparator.empty() || ASeparator[0] == c)) {
                    flush();
                    ASeparator.assign(1, c);
                    out += ASeparatorSpec;
                } else {
                    literal += c;
                }
                continue;
            }
            // Flags and modifiers glibc allows between "%" and the conversion.
            std::size_t j = i + 1;
            bool unpadded = false;  // "%-d": no leading zero
            while (j < f.size() && std::string_view("-_0^#EO").find(f[j]) != std::string_view::npos)
                unpadded = unpadded || f[j++] == '-';
            // The format ended before a conversion letter, so the unfinished "%" is dropped and
            // the text collected so far is still flushed below.
            if (j >= f.size())
                break;
            i = j;
            const char* spec = nullptr;
            switch (f[j]) {
            case 'd': spec = "dd"; break;
            case 'e': spec = "d"; break;
            case 'm': spec = "mm"; break;
            case 'Y': spec = "yyyy"; break;
            case 'y': spec = "yy"; break;
            case 'H': case 'I': spec = "hh"; break;
            case 'k': case 'l': spec = "h"; break;
            case 'M': spec = "nn"; break;
            case 'S': spec = "ss"; break;
            case 'p': case 'P': spec = "ampm"; break;
            case 'b': case 'h': spec = "mmm"; break;
            case 'B': spec = "mmmm"; break;
            case 'a': spec = "ddd"; break;
            case 'A': spec = "dddd"; break;
            case 'n': case 't': literal += ' '; break;
            case '%': literal += '%'; break;
            // A conversion without a counterpart is dropped, while the literal text around it
            // stays.
            default: break;
            }
            if (spec) {
                flush();
                const std::string_view sv(spec);
                // Doubled specs have an unpadded single-letter form, so "%-d" gives d instead of
                // dd. The two-digit year is excluded because it has to stay yy.
                const bool twoDigit = sv.size() == 2 && sv[0] == sv[1] && sv != "yy";
                out += unpadded && twoDigit ? sv.substr(0, 1) : sv;
            }
        }
        flush();
        return out;
    } catch (...) {
        // Callers see a failure as an empty format, which FormatSettingsFromLocale treats as
        // nothing usable.
        return std::string();
    }
}

// Builds settings for one locale without touching the global ones. An unknown locale name yields
// the plain defaults.
TFormatSettings FormatSettingsFromLocale(const std::string& ALocaleName)
{
    TFormatSettings fs;
    locale_t loc = nullptr;
    try {
        loc = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK | LC_CTYPE_MASK, ALocaleName.c_str(),
                          static_cast<locale_t>(nullptr));
        if (!loc)
            return fs;
        const bool utf8 = std::string_view(LangInfo(CODESET, loc)) == "UTF-8";
        // Accepts a separator if it is not empty and can be stored as UTF-8: any text from a UTF-8
        // locale, plain ASCII from the others.
        auto usable = [utf8](const std::string& s) {
            if (s.empty())
                return false;
            for (unsigned char c : s)
                if (c >= 0x80 && !utf8)
                    return false;
            return true;
        };

        const std::string radix = LangInfo(RADIXCHAR, loc);
        const std::string thousands = LangInfo(THOUSEP, loc);
        // Both separators are taken together or not at all, so a locale value is never mixed with
        // a default that might be the same character. German, for example, supplies "," and ".".
        if (usable(thousands) && usable(radix) && thousands != radix) {
            fs.DecimalSeparator = radix;
            fs.ThousandSeparator = thousands;
        }

        if (!IsCLocaleName(LangInfo(_NL_LOCALE_NAME(LC_TIME), loc))) {
            std::string dateSep, timeSep;
            // Expanding here, before the seconds are cut, matters because "%T" hides its seconds
            // field until it becomes "%H:%M:%S".
            const std::string timeFmt = ExpandStrftime(LangInfo(T_FMT, loc));
            const std::string shortDate = StrftimeToDateTimeFormat(LangInfo(D_FMT, loc), '/', dateSep);
            const std::string longTime = StrftimeToDateTimeFormat(timeFmt, ':', timeSep);
            const std::string shortTime =
                StrftimeToDateTimeFormat(WithoutSeconds(timeFmt), ':', timeSep);
            // Date and time formats are adopted together, so a failed conversion of either leaves
            // all the default formats and separators in place.
            if (!shortDate.empty() && !longTime.empty()) {
                fs.ShortDateFormat = shortDate;
                fs.LongTimeFormat = longTime;
                fs.ShortTimeFormat = shortTime.empty() ? longTime : shortTime;
                if (!dateSep.empty())
                    fs.DateSeparator = dateSep;
                if (!timeSep.empty())
                    fs.TimeSeparator = timeSep;
            }
            // Month and day names are copied as raw bytes, so they are taken from UTF-8 locales
            // alone.
            if (utf8) {
                for (int m = 0; m < 12; ++m) {
                    const std::string ab = LangInfo(static_cast<nl_item>(ABMON_1 + m), loc);
                    const std::string full = LangInfo(static_cast<nl_item>(MON_1 + m), loc);
                    if (!ab.empty())
                        fs.ShortMonthNames[static_cast<std::size_t>(m)] = ab;
                    if (!full.empty())
                        fs.LongMonthNames[static_cast<std::size_t>(m)] = full;
                }
                // DAY_1 and ABDAY_1 stand for Sunday, so index 0 of the day arrays is Sunday.
                for (int d = 0; d < 7; ++d) {
                    const std::string ab = LangInfo(static_cast<nl_item>(ABDAY_1 + d), loc);
                    const std::string full = LangInfo(static_cast<nl_item>(DAY_1 + d), loc);
                    if (!ab.empty())
                        fs.ShortDayNames[static_cast<std::size_t>(d)] = ab;
                    if (!full.empty())
                        fs.LongDayNames[static_cast<std::size_t>(d)] = full;
                }
                const std::string am = LangInfo(AM_STR, loc), pm = LangInfo(PM_STR, loc);
                // Locales with a 24-hour clock often leave these empty. The defaults then stay, as
                // a pair.
                if (!am.empty() && !pm.empty()) {
                    fs.TimeAMString = am;
                    fs.TimePMString = pm;
                }
            }
        }
    } catch (...) {
    }
    // Reached after an exception too, so the locale object is released on that path as well. The
    // settings hold their own copies of the texts by now.
    if (loc)
        ::freelocale(loc);
    return fs;
}

// An empty name selects the locale from the environment variables. The whole global is replaced,
// so earlier changes to it are lost.
void LoadFormatSettingsFromLocale()
{
    FormatSettings = FormatSettingsFromLocale("");
}

// ---- Public: settings scrambler ---------------------------------------------

std::string ScrambleSetting(const std::string& Text, bool Encode)
{
    try {
        if (Text.empty())
            return std::string();
        TScrambleStream stream;
        if (Encode) {
            static const char Hex[] = "0123456789ABCDEF";
            std::string out;
            // Each UTF-16 unit gives four hex digits, so "AB" becomes eight characters. Malformed
            // UTF-8 has already turned into U+FFFD here and does not come back on decoding.
            for (char16_t unit : Utf8ToUtf16(Text)) {
                std::uint16_t scrambled = 0;
                for (int k = 0; k < 2; ++k) {  // low byte first
                    const auto plain = static_cast<std::uint8_t>(unit >> (8 * k));
                    scrambled |= static_cast<std::uint16_t>((plain ^ stream.Key()) << (8 * k));
                    stream.Advance(plain);
                }
                // Digits go out from the highest nibble down: 0x1A2F is written as "1A2F",
                // although its low byte 2F was scrambled first.
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += Hex[(scrambled >> shift) & 0xF];
            }
            return out;
        }
        std::u16string units;
        // Reads whole groups of four digits. One to three characters left over at the end are
        // ignored.
        for (std::size_t g = 0; g + 4 <= Text.size(); g += 4) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 0; k < 4; ++k) {
                const int d = HexDigit(Text[g + k]);
                ok = ok && d >= 0;
                v = v * 16 + (d < 0 ? 0 : d);
            }
            // A group with a non-hex character is skipped without advancing the stream, so the
            // next valid group is decoded with the state left by the last valid one.
            if (!ok)
                continue;
            char16_t unit = 0;
            for (int k = 0; k < 2; ++k) {
                // Undoes the XOR with the same key byte, low byte first, and feeds the recovered
                // plain byte back so the state follows the one used for encoding.
                const auto plain = static_cast<std::uint8_t>(((v >> (8 * k)) & 0xFF) ^ stream.Key());
                unit = static_cast<char16_t>(unit | (plain << (8 * k)));
                stream.Advance(plain);
            }
            units += unit;
        }
        return Utf16ToUtf8(units);
    } catch (...) {
        return std::string();
    }
}

