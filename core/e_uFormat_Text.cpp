// Text: UTF-8 and UTF-16, on-disk name fields and the string routines.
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

using namespace FormatInternal;

namespace {

// ---- Text decoding -------------------------------------------------------

void AppendUtf8(std::string& Out, char32_t Cp)
{
    // The size of the code point picks one to four bytes: U+20AC takes the third branch and gives
    // E2 82 AC. Surrogates and values above 10FFFF are not checked here, so callers must not pass
    // them.
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

constexpr char32_t ReplacementChar = 0xFFFD;

// Reads one UTF-8 character at APos and advances past it; a bad sequence
// gives U+FFFD and advances by one byte.
char32_t NextUtf8(const std::uint8_t* D, std::size_t N, std::size_t& APos)
{
    // APos must be below N on entry, since this byte is read before any length check.
    const std::uint8_t b = D[APos];
    std::size_t len = 0;
    // The smallest value that needs the sequence length is kept to detect overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
        ++APos;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        ++APos;
        return ReplacementChar;
    }
    // The sequence is cut off by the end of the data. The subtraction cannot wrap because APos is
    // below N.
    if (N - APos < len) {
        ++APos;
        return ReplacementChar;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t c = D[APos + k];
        if ((c & 0xC0) != 0x80) {
            // Advancing by one byte lets the byte that broke the sequence be read afresh, so E2 41
            // 42 gives U+FFFD, then A and B.
            ++APos;
            return ReplacementChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, values beyond Unicode and encoded surrogates are refused although their bit
    // patterns fit. The continuation bytes are then read singly, so ED A0 80 gives three U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++APos;
        return ReplacementChar;
    }
    APos += len;
    return cp;
}

// Joins byte pairs in the given order and leaves surrogate handling to Utf16ToUtf8. An odd last
// byte is ignored.
std::string DecodeUtf16(const std::uint8_t* D, std::size_t N, bool LittleEndian)
{
    std::u16string units;
    units.reserve(N / 2);
    for (std::size_t i = 0; i + 1 < N; i += 2)
        units += static_cast<char16_t>(LittleEndian ? D[i] | (D[i + 1] << 8) : (D[i] << 8) | D[i + 1]);
    return Utf16ToUtf8(units);
}


}  // namespace

// ---- Public: strings --------------------------------------------------------

bool StrInArray(std::string_view S, std::initializer_list<std::string_view> Items,
                bool CaseSensitive)
{
    // Without case sensitivity only ASCII letters are folded, so the bytes of accented letters
    // must match exactly. An empty list gives false.
    for (std::string_view item : Items)
        if (CaseSensitive ? item == S : EqualUpperAscii(item, S))
            return true;
    return false;
}

bool StrInArray(std::string_view S, const std::vector<std::string>& Items, bool CaseSensitive)
{
    for (const std::string& item : Items)
        if (CaseSensitive ? item == S : EqualUpperAscii(item, S))
            return true;
    return false;
}

// Returns a position counted from 1, leaving 0 free to mean not found: the last "/" in "a/b/c" is
// at 4. An empty SubStr counts as not found.
int LastPos(std::string_view SubStr, std::string_view S)
{
    if (SubStr.empty() || SubStr.size() > S.size())
        return 0;
    const std::size_t pos = S.rfind(SubStr);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos + 1);
}

// The result contains no occurrence of SubStr, not even one formed by a deletion. Removing "ab"
// from "aabb" first leaves "ab"; the search steps back one character, finds that too and ends with
// an empty string.
std::string RemoveAllOccurrences(const std::string& S, const std::string& SubStr)
{
    try {
        if (S.empty() || SubStr.empty())
            return S;
        std::string out = S;
        std::size_t from = 0;
        for (;;) {
            const std::size_t pos = out.find(SubStr, from);
            if (pos == std::string::npos)
                break;
            out.erase(pos, SubStr.size());
            // A new occurrence can only span the place of the deletion.
            from = pos >= SubStr.size() - 1 ? pos - (SubStr.size() - 1) : 0;
        }
        return out;
    } catch (...) {
        return std::string();
    }
}

// Trims space and control bytes at both ends and keeps those inside. Bytes from 0x80 up are never
// trimmed, so UTF-8 characters stay whole. Text made of blanks alone gives an empty string.
std::string TrimText(std::string_view S)
{
    std::size_t b = 0, e = S.size();
    while (b < e && IsBlankOrControl(static_cast<unsigned char>(S[b])))
        ++b;
    while (e > b && IsBlankOrControl(static_cast<unsigned char>(S[e - 1])))
        --e;
    return std::string(S.substr(b, e - b));
}

std::string EscapeFieldText(std::string_view Text, bool IsFileName)
{
    try {
        static const char Hex[] = "0123456789abcdef";
        std::string out;
        out.reserve(Text.size());
        for (const char ch : Text) {
            // The unsigned value keeps bytes from 0x80 up out of the control range below, so UTF-8
            // text passes unchanged, and it gives valid indexes into the digit table.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            // The backslash itself is doubled, so a literal backslash followed by n differs from
            // an escaped line feed.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // In file names a slash becomes \x2f, so it cannot be taken for a path separator.
                if (c < 0x20 || c == 0x7F || (IsFileName && c == '/')) {
                    out += "\\x";
                    out += Hex[c >> 4];
                    out += Hex[c & 0xF];
                } else {
                    out += ch;
                }
            }
        }
        return out;
    } catch (...) {
        return std::string();
    }
}

// ---- Public: on-disk name fields --------------------------------------------

std::string DecodeBytesToString(TTextEncoding Encoding, const std::uint8_t* Data,
                                std::size_t DataSize, std::int64_t Offset, std::int64_t MaxCount)
{
    try {
        // The sign of Offset is tested before the cast, since a negative value would turn into a
        // huge unsigned one. Later lines rely on at least one byte being available.
        if (!Data || Offset < 0 || static_cast<std::uint64_t>(Offset) >= DataSize || MaxCount <= 0)
            return std::string();
        const std::uint64_t avail = DataSize - static_cast<std::uint64_t>(Offset);
        // MaxCount is in bytes for UTF-16 too. Taking the smaller of two counts avoids adding
        // offset and length, which could overflow.
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(MaxCount)));
        const std::uint8_t* p = Data + Offset;
        std::string text;
        switch (Encoding) {
        case TTextEncoding::teUTF8: {
            // A zero byte is always a NUL in UTF-8: cut there, then mend.
            std::size_t n = 0;
            while (n < count && p[n] != 0)
                ++n;
            text = SanitizeUtf8(std::string(reinterpret_cast<const char*>(p), n));
            break;
        }
        case TTextEncoding::teUTF16LE: text = DecodeUtf16(p, count, true); break;
        case TTextEncoding::teUTF16BE: text = DecodeUtf16(p, count, false); break;
        case TTextEncoding::teOEM: text = OemToUtf8(p, count); break;
        }
        // UTF-16 has to be decoded before the cut, because a zero byte may be half of a unit: "A"
        // in little-endian order is 41 00. Trimming comes last and so also removes blanks that
        // stood before the NUL.
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        return TrimText(text);
    } catch (...) {
        return std::string();
    }
}

// An empty vector is refused by the size check of the other overload, whatever its data pointer
// is.
std::string DecodeBytesToString(TTextEncoding Encoding, const std::vector<std::uint8_t>& Bytes,
                                std::int64_t Offset, std::int64_t MaxCount)
{
    return DecodeBytesToString(Encoding, Bytes.data(), Bytes.size(), Offset, MaxCount);
}

std::string Utf16ToUtf8(const std::u16string& Units)
{
    std::string out;
    out.reserve(Units.size());
    for (std::size_t i = 0; i < Units.size(); ++i) {
        const char16_t u = Units[i];
        // A high surrogate directly followed by a low one forms one character: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = U+1F600. The bounds test comes first, so a high surrogate at
        // the end is not read past.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < Units.size() && Units[i + 1] >= 0xDC00 &&
            Units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(Units[i + 1]) - 0xDC00));
            // The low surrogate is used up here and would otherwise be taken for an unpaired one.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // An unpaired surrogate has no valid UTF-8 form and is replaced.
            AppendUtf8(out, ReplacementChar);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view Text)
{
    std::u16string out;
    const auto* d = reinterpret_cast<const std::uint8_t*>(Text.data());
    // The loop has no step of its own: NextUtf8 moves the index on by at least one byte, even for
    // malformed input, so it ends.
    for (std::size_t i = 0; i < Text.size();) {
        const char32_t cp = NextUtf8(d, Text.size(), i);
        // Characters above FFFF are split in two: U+1F600 leaves F600, whose upper bits give D83D
        // and lower ten bits DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            // The cast loses nothing, and no stray surrogate can appear, because NextUtf8 has
            // already replaced encoded ones.
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

