// The hex viewer's search: a byte pattern or a text in one of the hex
// view's encodings (case and whole words optional), found forward or
// backward from a byte position over data read through a callback in
// 64 KiB blocks. Blocks overlap by the pattern's length less one, so a
// match across a block boundary is found; a short read is searched only
// over the bytes it delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview/ATBinHexModel.h"
#include "preview/ATxCodepages.h"

struct THexViewerSearchOptions {
    std::string Text;  // UTF-8
    bool HexData = false;
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool Backward = false;
};

// Hex digits to bytes: blanks are ignored, an odd count gets a leading
// "0"; false for any other character or no digit at all.
bool HexTextToBytes(const std::string& AText, std::vector<std::uint8_t>& ABytes);

// The first start position p, from AStartPos upward (downward when
// ABackward), at which APattern lies whole inside ABlock and matches.
bool FindHexInBlock(const std::uint8_t* ABlock, std::size_t ABlockSize, const std::vector<std::uint8_t>& APattern,
                    std::int64_t AStartPos, bool ABackward, std::int64_t& AFoundPos);

// A text pattern in an encoding, matched against bytes.
class THexTextMatcher {
public:
    THexTextMatcher(const std::u16string& AText, TATEncoding AEncoding, bool ACaseSensitive, bool AWholeWords);
    bool Valid() const { return FLength > 0; }
    // The pattern's length in bytes.
    std::int64_t Length() const { return FLength; }
    // Whether the pattern matches at p (p + Length within the block); the
    // characters before and after are looked at for whole words, and a
    // match whose neighbour lies outside the block counts only when the
    // block's edge is the data's (ADataStart, ADataEnd).
    bool MatchAt(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos, bool ADataStart = true,
                 bool ADataEnd = true) const;
    bool Find(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t AStartPos, bool ABackward,
              std::int64_t& AFoundPos, bool ADataStart = true, bool ADataEnd = true) const;

private:
    char32_t Fold(char32_t C) const;
    bool IsWordChar(char32_t C) const;
    bool CharBefore(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos, char32_t& AChar) const;
    bool CharAt(const std::uint8_t* ABlock, std::size_t ABlockSize, std::int64_t APos, char32_t& AChar) const;

    TATEncoding FEncoding;
    bool FCaseSensitive, FWholeWords;
    int FUnit = 1;                        // bytes per character of the single-byte and UTF-16 kinds
    bool FBytewise = false;               // UTF-8 and UTF-7: the text's bytes, ASCII folded
    std::u32string FChars;                // the text, folded unless case-sensitive
    std::vector<std::uint8_t> FBytes;     // the bytewise pattern
    char32_t FByteChars[256] = {};        // single-byte: each byte's character
    std::int64_t FLength = 0;
};

// Reads up to ACount bytes at APos into ABuffer; the bytes delivered.
using THexSearchRead = std::function<std::int64_t(std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos)>;
// Between blocks: the position reached; false stops the search.
using THexSearchProgress = std::function<bool(std::int64_t APos, std::int64_t ASize)>;

constexpr std::int64_t HexSearchBlockBytes = 65536;

// Searches data of ASize bytes. Forward: the first match starting at or
// after AFrom. Backward: the last match starting before AFrom. False when
// nothing is found, the pattern is empty or unparsable, or AProgress stops.
bool HexSearch(const THexViewerSearchOptions& AOptions, TATEncoding AEncoding, std::int64_t ASize,
               std::int64_t AFrom, const THexSearchRead& ARead, const THexSearchProgress& AProgress,
               std::int64_t& AFoundPos, std::int64_t& AFoundLength, std::int32_t ABytesPerSector = 512);

// Where a search starts in the view: forward after the selection, backward
// at its start; without a selection at the top row's sector (the top
// position when the view has no sector rows).
std::int64_t HexSearchStart(const TATBinHexModel& AModel, bool ABackward);
