// The executable reader over hostile bytes: headers, section table and the
// resource scan (icons, version block), in preview and thumbnail mode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "preview/uPreviewExe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    using namespace PreviewExe;
    const std::vector<std::uint8_t> Bytes(AData, AData + ASize);
    for (bool Thumbnail : {false, true}) {
        TBlockReader Reader([&Bytes](std::int64_t APosition, std::int64_t ACount, std::vector<std::uint8_t>& AOut) {
            AOut.clear();
            const auto Size = static_cast<std::int64_t>(Bytes.size());
            if (APosition < 0 || APosition >= Size)
                return true;
            const std::int64_t N = std::min(ACount, Size - APosition);
            AOut.assign(Bytes.begin() + APosition, Bytes.begin() + APosition + N);
            return true;
        });
        TScanOptions O;
        O.Thumbnail = Thumbnail;
        const TExeFacts F = ReadExeFacts(Reader, O);
        (void)F.IconText();
    }
    return 0;
}
