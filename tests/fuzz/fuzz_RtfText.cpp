// libFuzzer target over the text preview's engine side: the input is a
// found text or RTF file's first bytes; its encoding is detected (as a
// whole file and as the start of a longer one), it is decoded in what was
// detected, and it is read as RTF.
#include <cstdint>

#include "preview/uPreviewText.h"
#include "preview/uRtfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    for (const bool prefix : {false, true}) {
        const TATEncoding e = DetectTextEncoding(AData, ASize, prefix);
        const std::u16string text = PreviewTextOf(e, AData, ASize);
        TrimTextControls(text);
    }
    WithoutCutUtf8Tail(AData, ASize);
    const TRtfDocument doc = ReadRtf(AData, ASize);
    doc.PlainText();
    LacksRtfSignature(AData, ASize);
    return 0;
}
