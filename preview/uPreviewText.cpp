/*
 * Chooses an encoding for a byte buffer, decodes its beginning, matches an encoding the user typed
 * and trims decoded text. Detection takes the byte order mark's answer, decodes the bytes with it,
 * and lets the result confirm it, turn it into ANSI or switch it to UTF-7. The functions keep no
 * state of their own; callers pass the chosen encoding on to the preview decoding.
 */
#include "preview/uPreviewText.h"

#include <algorithm>
#include <cctype>

TATEncoding DetectBom(const std::uint8_t* AData, std::size_t ASize)
{
    if (AData != nullptr && ASize >= 2) {
        if (AData[0] == 0xFF && AData[1] == 0xFE)
            return TATEncoding::vEncUnicodeLE;
        if (AData[0] == 0xFE && AData[1] == 0xFF)
            return TATEncoding::vEncUnicodeBE;
    }
    // UTF-8 is also the answer without a mark, so it is only a first guess.
    return TATEncoding::vEncUnicode8;
}

std::size_t WithoutCutUtf8Tail(const std::uint8_t* AData, std::size_t ASize)
{
    if (AData == nullptr)
        return 0;
    // Walk back over at most three continuation bytes to a lead byte.
    std::size_t back = 0;
    while (back < 3 && back < ASize && (AData[ASize - 1 - back] & 0xC0) == 0x80)
        ++back;
    // No lead byte within reach; this also catches an empty buffer before the index below would
    // wrap.
    if (back == ASize)
        return ASize;
    const std::uint8_t lead = AData[ASize - 1 - back];
    // Stays 0 for ASCII and stray bytes, which are kept. For a tail E2 82, back is 1 and need 3,
    // so both bytes go.
    std::size_t need = 0;
    if ((lead & 0xE0) == 0xC0)
        need = 2;
    else if ((lead & 0xF0) == 0xE0)
        need = 3;
    else if ((lead & 0xF8) == 0xF0)
        need = 4;
    // Only a sequence shorter than its lead byte asks for is cut off.
    if (need > back + 1)
        return ASize - 1 - back;
    return ASize;
}

namespace {

bool FoundFromFifth(const std::u16string& AText, const char16_t* AWhat)
{
    return AText.size() > 4 && AText.find(AWhat, 4) != std::u16string::npos;
}

}  // namespace

TATEncoding DetectTextEncoding(const std::uint8_t* AData, std::size_t ASize, bool AIsPrefix)
{
    const TATEncoding bom = DetectBom(AData, ASize);
    std::size_t size = ASize;
    // A character split by the prefix's end must not count as bad UTF-8 in the U+FFFD test.
    if (AIsPrefix && bom == TATEncoding::vEncUnicode8)
        size = WithoutCutUtf8Tail(AData, ASize);
    const std::u16string text = DecodeBytes(bom, AData, size);
    if (text.find(u'\xFFFD') != std::u16string::npos)
        return TATEncoding::vEncANSI;
    if ((FoundFromFifth(text, u" +A") || FoundFromFifth(text, u" +B")) && FoundFromFifth(text, u"- ")) {
        const std::u16string utf7 = DecodeBytes(TATEncoding::vEncUnicode7, AData, size);
        // Real UTF-7 shift sequences shrink when decoded; otherwise the markers were plain text.
        if (utf7.size() < text.size())
            return TATEncoding::vEncUnicode7;
    }
    return bom;
}

std::u16string PreviewTextOf(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize)
{
    return DecodeBytes(AEncoding, AData, std::min(ASize, TextPreviewBytes));
}

namespace {

std::string Lower(std::string AText)
{
    for (char& c : AText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

}  // namespace

bool EncodingFromUserText(const std::string& AText, TATEncoding& AEncoding)
{
    const std::string want = Lower(AText);
    if (want.empty())
        return false;
    // Display texts are all tried before names, so they win a clash.
    for (const TATEncoding e : ATEncodings())
        if (Lower(CodepageDisplayText(e)) == want) {
            AEncoding = e;
            return true;
        }
    for (const TATEncoding e : ATEncodings())
        if (Lower(CodepageName(e)) == want) {
            AEncoding = e;
            return true;
        }
    // Six digits at most keep stoi within int; "001251" still matches 1251.
    if (std::all_of(want.begin(), want.end(), [](char c) { return c >= '0' && c <= '9'; }) && want.size() < 7) {
        const int number = std::stoi(want);
        for (const TATEncoding e : ATEncodings())
            if (number > 0 && CodepageNumber(e) == number) {
                AEncoding = e;
                return true;
            }
    }
    return false;
}

std::u16string TrimTextControls(const std::u16string& AText)
{
    std::size_t first = 0, last = AText.size();
    // Drops everything up to U+0020, line breaks included; wholly blank text ends with first equal
    // to last, giving an empty string.
    while (first < last && AText[first] <= u' ')
        ++first;
    while (last > first && AText[last - 1] <= u' ')
        --last;
    return AText.substr(first, last - first);
}
