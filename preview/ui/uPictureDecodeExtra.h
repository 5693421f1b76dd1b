// The picture decoders that need more than Qt's readers: RAW photos through
// LibRaw, EMF through libemf2svg drawn by QtSvg.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

class TPreviewJob;

// AThumbnail: the photo's embedded preview. AOriginalSize: the photo's size.
bool DecodeRawPhoto(TPreviewJob& AJob, bool AThumbnail, QImage& AImage, QSize& AOriginalSize);
// An EMF picture drawn at its header's frame size.
bool DecodeEmfPicture(const std::vector<std::uint8_t>& ABytes, QImage& AImage, QSize& AOriginalSize);
