// Decoding a found picture from its bytes: Qt's readers by content, our
// own decoders where Qt has none, LibRaw for camera RAW photos, libtiff for
// raw fax pages, libemf2svg for EMF. Runs on any thread (QImage only). Every
// reader has an allocation limit; nothing outside the process is asked.
#pragma once

#include <QImage>
#include <QSize>

#include <string>
#include <vector>

class TPreviewJob;

struct TPictureDecodeOptions {
    // A list thumbnail: a decoder may deliver a smaller picture of at
    // least this size (JPEG scales while decoding); a RAW photo gives its
    // embedded preview. An empty size: the full picture.
    QSize ThumbnailSize;
};

struct TDecodedPicture {
    QImage Image;
    // The picture's own size (for a RAW photo: the photo's, not its
    // preview's), for the details.
    QSize OriginalSize;
};

// Largest picture any decoder makes, in pixels, and its memory cap.
constexpr qint64 PictureMaxPixels = 16384LL * 16384LL;
constexpr int PictureAllocationLimitMiB = 1024;

// Decodes the job's file (its bytes read through the job's prefetch or, for
// RAW photos, streamed). False when it is not a picture this program reads,
// is damaged, or the job was aborted.
bool DecodeFoundPicture(TPreviewJob& AJob, const TPictureDecodeOptions& AOptions,
                        TDecodedPicture& AResult);

// The same over bytes in memory with the file name's extension deciding
// the branch (the RAW table excepted).
bool DecodePictureBytes(const std::vector<std::uint8_t>& ABytes, const std::string& AExtension,
                        const TPictureDecodeOptions& AOptions, TDecodedPicture& AResult,
                        const TPreviewJob* AJob = nullptr);
