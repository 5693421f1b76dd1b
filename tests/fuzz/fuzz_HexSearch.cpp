// libFuzzer target for the hex viewer's search: the block matcher and the
// text matcher on random blocks and patterns, forward and backward from a
// random start, against memmem (and a plain backward scan); the search
// loop over the same bytes read through a callback against memmem.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "preview/uHexViewerSearch.h"

namespace {

std::uint64_t Take(const std::uint8_t*& AData, std::size_t& ASize, int ABytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < ABytes && ASize > 0; ++i, ++AData, --ASize)
        v = (v << 8) | *AData;
    return v;
}

// The first match at or after AStart (forward) or the last at or before
// it (backward) of APattern in ABlock, by memmem and a plain scan; -1 none.
std::int64_t Expected(const std::vector<std::uint8_t>& ABlock, const std::vector<std::uint8_t>& APattern,
                      std::int64_t AStart, bool ABackward)
{
    const auto size = static_cast<std::int64_t>(ABlock.size());
    const auto n = static_cast<std::int64_t>(APattern.size());
    if (n == 0 || n > size)
        return -1;
    if (!ABackward) {
        const std::int64_t from = std::max<std::int64_t>(AStart, 0);
        if (from > size - n)
            return -1;
        const void* hit = ::memmem(ABlock.data() + from, static_cast<std::size_t>(size - from), APattern.data(),
                                   static_cast<std::size_t>(n));
        return hit ? static_cast<const std::uint8_t*>(hit) - ABlock.data() : -1;
    }
    for (std::int64_t p = std::min(AStart, size - n); p >= 0; --p)
        if (std::memcmp(ABlock.data() + p, APattern.data(), static_cast<std::size_t>(n)) == 0)
            return p;
    return -1;
}

void Check(bool AFound, std::int64_t AAt, std::int64_t AExpected)
{
    if (AFound != (AExpected >= 0) || (AFound && AAt != AExpected))
        std::abort();
}

std::string HexText(const std::vector<std::uint8_t>& ABytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (const std::uint8_t b : ABytes) {
        t += digits[b >> 4];
        t += digits[b & 15];
        t += ' ';
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const unsigned mode = static_cast<unsigned>(Take(AData, ASize, 1));
    const std::size_t length = 1 + Take(AData, ASize, 1) % 12;
    const std::int64_t start = static_cast<std::int64_t>(Take(AData, ASize, 2)) - 16;
    const bool backward = mode & 1;
    std::vector<std::uint8_t> pattern;
    for (std::size_t i = 0; i < length && ASize > 0; ++i)
        pattern.push_back(static_cast<std::uint8_t>(Take(AData, ASize, 1)));
    // Half the time the block is made of the pattern's bytes, so that
    // matches (and near matches) are frequent.
    std::vector<std::uint8_t> block(AData, AData + ASize);
    if ((mode & 2) && !pattern.empty())
        for (std::uint8_t& b : block)
            b = pattern[b % pattern.size()];

    // The block matcher.
    std::int64_t at = -1;
    bool found = FindHexInBlock(block.data(), block.size(), pattern, start, backward, at);
    Check(found, at, Expected(block, pattern, start, backward));

    // The text matcher, case-sensitive, on a printable ASCII text: in
    // UTF-8, Windows-1252 and both UTF-16 orders it is the text's bytes.
    std::u16string text;
    std::vector<std::uint8_t> ascii;
    for (const std::uint8_t b : pattern) {
        const char16_t c = static_cast<char16_t>(0x20 + b % 95);
        text.push_back(c);
        ascii.push_back(static_cast<std::uint8_t>(c));
    }
    if ((mode & 4) && !ascii.empty())
        for (std::uint8_t& b : block)
            b = ascii[b % ascii.size()];
    static const TATEncoding encodings[] = {TATEncoding::vEncUnicode8, TATEncoding::vEncCP1252,
                                            TATEncoding::vEncUnicodeLE, TATEncoding::vEncUnicodeBE};
    const TATEncoding encoding = encodings[(mode >> 3) % 4];
    std::vector<std::uint8_t> encoded;
    for (const std::uint8_t c : ascii) {
        if (encoding == TATEncoding::vEncUnicodeBE)
            encoded.push_back(0);
        encoded.push_back(c);
        if (encoding == TATEncoding::vEncUnicodeLE)
            encoded.push_back(0);
    }
    const THexTextMatcher matcher(text, encoding, true, false);
    if (matcher.Valid()) {
        if (matcher.Length() != static_cast<std::int64_t>(encoded.size()))
            std::abort();
        found = matcher.Find(block.data(), block.size(), start, backward, at);
        Check(found, at, Expected(block, encoded, start, backward));
    }
    // Without case in UTF-8: ASCII letters fold, nothing else does.
    if (encoding == TATEncoding::vEncUnicode8) {
        const THexTextMatcher folded(text, encoding, false, false);
        std::vector<std::uint8_t> lower(block);
        for (std::uint8_t& b : lower)
            if (b < 0x80)
                b = static_cast<std::uint8_t>(std::tolower(b));
        std::vector<std::uint8_t> lowerPattern(ascii);
        for (std::uint8_t& b : lowerPattern)
            b = static_cast<std::uint8_t>(std::tolower(b));
        found = folded.Find(block.data(), block.size(), start, backward, at);
        Check(found, at, Expected(lower, lowerPattern, start, backward));
    }

    // The search loop from the start, reading the block through a callback.
    THexViewerSearchOptions options;
    options.HexData = true;
    options.Text = HexText(pattern);
    options.Backward = backward;
    const THexSearchRead read = [&block](std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos) {
        if (APos < 0 || APos >= static_cast<std::int64_t>(block.size()))
            return std::int64_t{0};
        const std::int64_t n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(block.size()) - APos);
        std::memcpy(ABuffer, block.data() + APos, static_cast<std::size_t>(n));
        return n;
    };
    std::int64_t foundAt = -1, foundLength = 0;
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    found = HexSearch(options, TATEncoding::vEncANSI, static_cast<std::int64_t>(block.size()), from, read,
                      [](std::int64_t, std::int64_t) { return true; }, foundAt, foundLength);
    // Backward: the last match that starts before the start.
    const std::int64_t expected = backward ? (from > 0 ? Expected(block, pattern, from - 1, true) : -1)
                                           : Expected(block, pattern, from, false);
    Check(found, foundAt, expected);
    if (found && foundLength != static_cast<std::int64_t>(pattern.size()))
        std::abort();
    return 0;
}
