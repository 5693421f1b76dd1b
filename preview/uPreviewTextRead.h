// What the text frame shows of a found file, read as the frame reads it
// (for the frame's worker and for the probe): plain text detected on the
// first 4 096 bytes and decoded from the first 524 288, or RTF read from
// its first 524 288 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/ATxCodepages.h"
#include "preview/uPreviewJob.h"
#include "preview/uRtfReader.h"

enum class TTextType { ttRtf, ttPlain };

struct TTextPreviewData {
    TTextType TextType = TTextType::ttPlain;
    TATEncoding Encoding = TATEncoding::vEncANSI;
    // Plain text: the first bytes of the file (at most 524 288), kept so
    // that another encoding decodes them again without a read.
    std::vector<std::uint8_t> Bytes;
    std::u16string Text;   // plain: Bytes decoded; RTF: its plain text
    TRtfDocument Rtf;
};

// True for the extension "rtf" (any case, without the dot).
bool IsRtfFileName(const std::string& AFileName);

// Reads AJob's file as the text frame does; AForced, when given, replaces
// the detected encoding. False when the job is aborted or the prefetch
// gives nothing (an empty file among them).
bool ReadTextPreview(TPreviewJob& AJob, const TATEncoding* AForced, TTextPreviewData& AData);

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string TextToUtf8(const std::u16string& AText);
