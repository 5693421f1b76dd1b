// A read-only, random-access QIODevice over a preview byte source, for Qt's
// image readers and other Qt-based libraries. A read that the source's
// abort test refuses fails (-1) and keeps the position.
#pragma once

#include <QIODevice>

#include <memory>

#include "preview/uPreviewByteSource.h"

class TPreviewIODevice : public QIODevice {
public:
    explicit TPreviewIODevice(std::shared_ptr<TPreviewByteSource> ASource, QObject* AParent = nullptr);

    bool open(OpenMode AMode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 AMaxSize) override;

private:
    std::shared_ptr<TPreviewByteSource> FSource;
};
