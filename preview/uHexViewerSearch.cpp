/*
 * Finds a byte or text pattern in data too large to hold at once. HexSearch prepares the pattern,
 * then repeats one cycle: read a block through the callback, look for a match inside it, and
 * either turn the block offset into a data position or move the window on with an overlap.
 * FindHexInBlock does the matching for bytes and THexTextMatcher::Find for text. The matcher fixes
 * its mode (bytewise, single-byte or UTF-16) in its constructor and is unchanged afterwards.
 * HexSearchStart derives the start position from the view's selection or scroll position.
 */
#include "preview/uHexViewerSearch.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "core/e_uFormat.h"

bool HexTextToBytes(const std::string& AText, std::vector<std::uint8_t>& ABytes)
{
    // Cleared first, so a rejected text leaves the caller with an empty pattern instead of an
    // earlier one.
    ABytes.clear();
    // Digits are gathered before they are paired, so a blank may split a pair: "4 1" gives the
    // single byte 0x41.
    std::string digits;
    for (const char c : AText) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.empty())
        return false;
    // "ABC" becomes "0ABC" and so the bytes 0A BC; without the added digit the pairing loop would
    // read past the end.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10); };
    for (std::size_t i = 0; i < digits.size(); i += 2)
        ABytes.push_back(static_cast<std::uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    return true;
}

bool FindHexInBlock(const std::uint8_t* ABlock, std::size_t ABlockSize, const std::vector<std::uint8_t>& APattern,
                    std::int64_t AStartPos, bool ABackward, std::int64_t& AFoundPos)
{
    const auto n = static_cast<std::int64_t>(APattern.size());
    const auto size = static_cast<std::int64_t>(ABlockSize);
    // A pattern longer than the block would make last negative; an empty one has no first byte to
    // look for. AFoundPos is left as it was whenever the result is false.
    if (n == 0 || n > size || ABlock == nullptr)
        return false;
    const std::int64_t last = size - n;
    auto matches = [&](std::int64_t p) { return std::memcmp(ABlock + p, APattern.data(), static_cast<std::size_t>(n)) == 0; };
    if (!ABackward) {
        for (std::int64_t p = std::max<std::int64_t>(AStartPos, 0); p <= last; ++p) {
            // memchr jumps to the next possible first byte. Its range ends at last, so the
            // comparison at a hit stays inside the block. After a mismatch the loop resumes one
            // byte past the hit: AA BB in AA AA BB fails at 0 and is found at 1.
            const void* hit = std::memchr(ABlock + p, APattern[0], static_cast<std::size_t>(last - p + 1));
            if (hit == nullptr)
                return false;
            p = static_cast<const std::uint8_t*>(hit) - ABlock;
            if (matches(p)) {
                AFoundPos = p;
                return true;
            }
        }
        return false;
    }
    // A start beyond last is pulled back to the final position where the pattern fits; a negative
    // start finds nothing.
    for (std::int64_t p = std::min(AStartPos, last); p >= 0; --p)
        if (ABlock[p] == APattern[0] && matches(p)) {
            AFoundPos = p;
            return true;
        }
    return false;
}

// ---- Text matcher ----

THexTextMatcher::THexTextMatcher(const std::u16string& AText, TATEncoding AEncoding, bool ACaseSensitive,
                                 bool AWholeWords)
    : FEncoding(AEncoding), FCaseSensitive(ACaseSensitive), FWholeWords(AWholeWords)
{
    // FLength stays 0, which makes Valid() false and ends HexSearch before it reads.
    if (AText.empty())
        return;
    if (AEncoding == TATEncoding::vEncUnicode8 || AEncoding == TATEncoding::vEncUnicode7) {
        // The text's UTF-8 bytes (UTF-7 text is matched as its ASCII form).
        FBytewise = true;
        const std::string u = Utf16ToUtf8(AText);
        FBytes.assign(u.begin(), u.end());
        // MatchAt lowers the block's bytes with the same function; both sides must be folded alike
        // or nothing matches.
        if (!FCaseSensitive)
            for (auto& b : FBytes)
                b = static_cast<std::uint8_t>(std::tolower(b));
        FLength = static_cast<std::int64_t>(FBytes.size());
        return;
    }
    FUnit = IsUnicode16Encoding(AEncoding) ? 2 : 1;
    // Decoding all 256 bytes once turns CharAt into a table lookup during the scan.
    if (FUnit == 1)
        for (int b = 0; b < 256; ++b)
            FByteChars[b] = DecodeSingleByte(AEncoding, static_cast<std::uint8_t>(b));
    // Works on UTF-16 units, so a surrogate pair is stored as two entries and compared unit by
    // unit. Four units take 8 bytes in a UTF-16 encoding and 4 in a single-byte one.
    for (const char16_t c : AText)
        FChars.push_back(Fold(c));
    FLength = static_cast<std::int64_t>(FChars.size()) * FUnit;
}

char32_t THexTextMatcher::Fold(char32_t C) const
{
    // This ICU call maps one character to one character, so folding can't change the pattern's
    // length.
    return FCaseSensitive ? C : static_cast<char32_t>(u_foldCase(static_cast<UChar32>(C), U_FOLD_CASE_DEFAULT));
}

bool THexTextMatcher::IsWordChar(char32_t C) const
{
    return C == U'_' || u_isalnum(static_cast<UChar32>(C));
}

bool THexTextMatcher::CharAt(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos,
                             char32_t& AChar) const
{
    // The character must lie whole inside the block: a UTF-16 unit at the last byte is refused.
    if (APos < 0 || APos + (FBytewise ? 1 : FUnit) > static_cast<std::int64_t>(ABlockSize))
        return false;
    if (FBytewise)
        AChar = ABlock[APos];
    else if (FUnit == 1)
        AChar = FByteChars[ABlock[APos]];
    else
        AChar = FEncoding == TATEncoding::vEncUnicodeBE ? static_cast<char32_t>((ABlock[APos] << 8) | ABlock[APos + 1])
                                                        : static_cast<char32_t>(ABlock[APos] | (ABlock[APos + 1] << 8));
    return true;
}

bool THexTextMatcher::CharBefore(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos,
                                 char32_t& AChar) const
{
    // At the block's start the position turns negative and CharAt returns false, which MatchAt
    // reads as no neighbour in the block.
    return CharAt(ABlock, ABlockSize, APos - (FBytewise ? 1 : FUnit), AChar);
}

bool THexTextMatcher::MatchAt(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos,
                              bool ADataStart, bool ADataEnd) const
{
    if (FLength <= 0 || APos < 0 || APos + FLength > static_cast<std::int64_t>(ABlockSize))
        return false;
    if (FBytewise) {
        for (std::int64_t i = 0; i < FLength; ++i) {
            std::uint8_t b = ABlock[APos + i];
            if (!FCaseSensitive)
                b = static_cast<std::uint8_t>(std::tolower(b));
            if (b != FBytes[static_cast<std::size_t>(i)])
                return false;
        }
    } else {
        for (std::size_t i = 0; i < FChars.size(); ++i) {
            char32_t c = 0;
            // The result needs no test, because the length check at the top covers each position
            // of the pattern.
            CharAt(ABlock, ABlockSize, APos + static_cast<std::int64_t>(i) * FUnit, c);
            if (Fold(c) != FChars[i])
                return false;
        }
    }
    if (FWholeWords) {
        char32_t c = 0;
        // A neighbour inside the block must not be a word character. With none, the match counts
        // only at offset 0 of the data itself; a UTF-16 match at offset 1 has half a character
        // before it and is refused.
        if (CharBefore(ABlock, ABlockSize, APos, c) ? IsWordChar(c) : !(ADataStart && APos == 0))
            return false;
        if (CharAt(ABlock, ABlockSize, APos + FLength, c)
                ? IsWordChar(c)
                : !(ADataEnd && APos + FLength == static_cast<std::int64_t>(ABlockSize)))
            return false;
    }
    return true;
}

bool THexTextMatcher::Find(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t AStartPos, bool ABackward,
                           std::int64_t& AFoundPos, bool ADataStart, bool ADataEnd) const
{
    const std::int64_t last = static_cast<std::int64_t>(ABlockSize) - FLength;
    if (FLength <= 0 || last < 0)
        return false;
    if (!ABackward) {
        // Advances by one byte in every mode, so UTF-16 text at an odd offset is found too.
        for (std::int64_t p = std::max<std::int64_t>(AStartPos, 0); p <= last; ++p)
            if (MatchAt(ABlock, ABlockSize, p, ADataStart, ADataEnd)) {
                AFoundPos = p;
                return true;
            }
    } else {
        for (std::int64_t p = std::min(AStartPos, last); p >= 0; --p)
            if (MatchAt(ABlock, ABlockSize, p, ADataStart, ADataEnd)) {
                AFoundPos = p;
                return true;
            }
    }
    return false;
}

// ---- The search loop ----

bool HexSearch(const THexViewerSearchOptions& AOptions, TATEncoding AEncoding, std::int64_t ASize, std::int64_t AFrom,
               const THexSearchRead& ARead, const THexSearchProgress& AProgress, std::int64_t& AFoundPos,
               std::int64_t& AFoundLength, std::int32_t ABytesPerSector)
{
    // An exception from a callback or an allocation ends the search as not found. The two result
    // parameters are written only on success.
    try {
        if (AOptions.Text.empty() || ASize <= 0 || !ARead)
            return false;
        std::vector<std::uint8_t> bytes;
        std::unique_ptr<THexTextMatcher> text;
        std::int64_t m = 0;
        if (AOptions.HexData) {
            if (!HexTextToBytes(AOptions.Text, bytes))
                return false;
            m = static_cast<std::int64_t>(bytes.size());
        } else {
            text = std::make_unique<THexTextMatcher>(Utf8ToUtf16(AOptions.Text), AEncoding, AOptions.CaseSensitive,
                                                     AOptions.WholeWords);
            if (!text->Valid())
                return false;
            m = text->Length();
        }
        // Capping the pattern at half a block keeps the overlap smaller than a full block, so each
        // full read still gains ground.
        if (m > HexSearchBlockBytes / 2)
            return false;
        // Whole words look one character either side of the match.
        const std::int64_t margin = AOptions.WholeWords && !AOptions.HexData ? 2 : 0;
        // ABlockAt: the block's data position, for the data's edges.
        auto find = [&](const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t ABlockAt, std::int64_t AStart,
                        std::int64_t& AAt) {
            // The edge flags are set only when the block touches position 0 or ASize. Elsewhere a
            // missing neighbour means that it lies in another block, and the match is left for a
            // window that includes it.
            return text ? text->Find(ABlock, ABlockSize, AStart, AOptions.Backward, AAt, ABlockAt == 0,
                                     ABlockAt + static_cast<std::int64_t>(ABlockSize) >= ASize)
                        : FindHexInBlock(ABlock, ABlockSize, bytes, AStart, AOptions.Backward, AAt);
        };
        const std::int64_t step = std::max<std::int32_t>(ABytesPerSector, 1);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(HexSearchBlockBytes + 2 * margin));
        if (!AOptions.Backward) {
            std::int64_t pos = std::max<std::int64_t>(AFrom, 0);
            while (pos < ASize && pos + m <= ASize) {
                // The block begins a margin early for whole words.
                const std::int64_t readAt = std::max<std::int64_t>(pos - margin, 0);
                const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), ASize - readAt);
                // A negative result counts as nothing delivered, and a count above the request is
                // cut to the buffer's filled part.
                const std::int64_t got = std::clamp<std::int64_t>(ARead(block.data(), want, readAt), 0, want);
                std::int64_t at = 0;
                // Starting at pos - readAt keeps matches before pos out, although the margin bytes
                // in front of it were read.
                if (got > 0 && find(block.data(), static_cast<std::size_t>(got), readAt, pos - readAt, at)) {
                    AFoundPos = readAt + at;
                    AFoundLength = m;
                    return true;
                }
                // With a 4-byte pattern and no margin, a full read at 0 continues at 65533, the
                // first start whose match would not have fitted. Near the data's end the computed
                // position may not advance, so pos + 1 forces progress.
                if (got == want) {
                    // Overlap: a match may begin in the last m - 1 bytes
                    // (and the whole-word margin).
                    pos = std::max(pos + 1, readAt + got - (m - 1) - margin);
                } else {
                    // Unreadable from readAt + got on: read on from the next
                    // sector.
                    const std::int64_t bad = readAt + got;
                    // With 512-byte sectors, 1000 bytes delivered from 0 continue at 1024; nothing
                    // delivered at 1024 continues at 1536.
                    pos = std::max(pos + 1, (bad / step + 1) * step);
                }
                if (AProgress && !AProgress(pos, ASize))
                    return false;
            }
            return false;
        }
        // Backward: the last start before AFrom.
        std::int64_t limit = std::min(AFrom, ASize) - 1;  // the last start position allowed
        while (limit >= 0) {
            // The window ends just far enough to hold a match starting at limit and its following
            // character. For a 4-byte hex pattern and AFrom 100000 in larger data, limit is 99999
            // and the block covers 34467 up to 100003; the next limit is 34466.
            const std::int64_t end = std::min(limit + m + margin, ASize);
            const std::int64_t readAt = std::max<std::int64_t>(end - static_cast<std::int64_t>(block.size()), 0);
            const std::int64_t want = end - readAt;
            const std::int64_t got = std::clamp<std::int64_t>(ARead(block.data(), want, readAt), 0, want);
            std::int64_t at = 0;
            if (got > 0 && find(block.data(), static_cast<std::size_t>(got), readAt, limit - readAt, at)) {
                AFoundPos = readAt + at;
                AFoundLength = m;
                return true;
            }
            // This block began at the data's first byte, so no earlier start is left.
            if (readAt == 0)
                return false;
            // Starts before this block's first byte come next; a failed
            // read moves on by the block all the same.
            limit = std::min(limit - 1, readAt + margin - 1);
            if (AProgress && !AProgress(limit, ASize))
                return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::int64_t HexSearchStart(const TATBinHexModel& AModel, bool ABackward)
{
    // For a selection of 4 bytes at 100, forward starts at 104 and backward at 100, where
    // HexSearch takes 99 as the last start. Neither direction finds the selected match again.
    if (AModel.SelLength() > 0)
        return ABackward ? AModel.SelStart() : AModel.SelStart() + AModel.SelLength();
    std::int64_t sector = 0;
    if (AModel.BytesPerSector() > 0 && AModel.GetCurrentSector(0, sector))
        return sector * AModel.BytesPerSector();
    return AModel.PosOffset();
}
