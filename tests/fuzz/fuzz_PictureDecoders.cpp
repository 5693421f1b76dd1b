// Our own picture decoders (PCX, SGI, PSD, Photo CD, TGA, raw G3 through
// libtiff), the icon directory check and the details' HTML-head and PDF-date
// parsing, over arbitrary bytes. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uImageDecoders.h"
#include "preview/uPreviewDetails.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    if (ASize < 1)
        return 0;
    const std::uint8_t* D = AData + 1;
    const std::size_t N = ASize - 1;
    // Small enough to stay fast, large enough for every branch.
    constexpr std::int64_t MaxPixels = 1 << 22;
    TRgbaImage Image;
    switch (AData[0] % 9) {
    case 0: DecodePCX(D, N, Image, MaxPixels); break;
    case 1: DecodeSGI(D, N, Image, MaxPixels); break;
    case 2: DecodePSD(D, N, Image, MaxPixels); break;
    case 3: DecodePCD(D, N, Image); break;
    case 4: DecodeTGA(D, N, Image, MaxPixels); break;
    case 5: DecodeRawFaxG3(D, N, Image); break;
    case 6: GetIconFileSize(D, N); break;
    case 7: {
        const std::string Text(reinterpret_cast<const char*>(D), N);
        PreviewDetails.GetHTMLDetails("title", Text);
        GetMetaValue("charset", Text);
        break;
    }
    case 8: {
        const std::string Text(reinterpret_cast<const char*>(D), N);
        double Date = 0;
        ParsePDFDate(Text, Date);
        std::vector<std::string> Lines;
        std::size_t Start = 0;
        for (std::size_t I = 0; I <= Text.size(); ++I)
            if (I == Text.size() || Text[I] == '\n') {
                Lines.push_back(Text.substr(Start, I - Start));
                Start = I + 1;
            }
        PreviewDetails.GetPDFDetails(Lines);
        break;
    }
    }
    if (!Image.Rgba.empty() &&
        Image.Rgba.size() != static_cast<std::size_t>(Image.Width) * Image.Height * 4)
        __builtin_trap();
    return 0;
}
