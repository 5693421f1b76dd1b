/*
 * Adapts a shared preview byte source to QIODevice, passing each read on at the device's current
 * position.
 */
#include "preview/ui/uPreviewIODevice.h"

TPreviewIODevice::TPreviewIODevice(std::shared_ptr<TPreviewByteSource> ASource, QObject* AParent)
    : QIODevice(AParent), FSource(std::move(ASource))
{
}

bool TPreviewIODevice::open(OpenMode AMode)
{
    // Found files are read, never written.
    if (!FSource || (AMode & QIODevice::WriteOnly))
        return false;
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so reads reach the
    // source directly.
    return QIODevice::open(AMode | QIODevice::Unbuffered);
}

qint64 TPreviewIODevice::size() const
{
    return FSource ? FSource->Size() : 0;
}

qint64 TPreviewIODevice::readData(char* AData, qint64 AMaxSize)
{
    if (!FSource)
        return -1;
    return FSource->ReadAt(pos(), AData, AMaxSize);
}

qint64 TPreviewIODevice::writeData(const char*, qint64)
{
    return -1;
}
