// Camera RAW photos through LibRaw, read from a preview byte source (never
// a file on disk): the processed photo (8-bit RGB, camera white balance, as
// dcraw -w gives it) or its embedded preview (JPEG bytes or RGB), and the
// photo's own pixel size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TPreviewByteSource;

struct TRawPhoto {
    // The embedded preview as a JPEG file, when it is one.
    std::vector<std::uint8_t> Jpeg;
    // Otherwise 8-bit RGB rows, top first.
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    // The photo's size as the camera recorded it (LibRaw's image size).
    int PhotoWidth = 0;
    int PhotoHeight = 0;
};

// AThumbnail: the embedded preview; otherwise the whole photo processed.
// AAborted is asked during the work. LibRaw's memory cap is set.
bool DecodeRawWithLibRaw(const std::shared_ptr<TPreviewByteSource>& ASource, bool AThumbnail,
                         const std::function<bool()>& AAborted, TRawPhoto& AResult);
