// Found files in memory for the preview frame tests: the preview link
// answers names, sizes and bytes from a table; and the preview of one of
// them through the dispatcher.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview_main.h"

struct TMemoryFiles {
    std::vector<std::pair<std::string, QByteArray>> Files;
    explicit TMemoryFiles(std::vector<std::pair<std::string, QByteArray>> AFiles) : Files(std::move(AFiles))
    {
        TPreviewLink& L = PreviewLink;
        L.ResetToDefaults();
        L.OnGetIsFileWrongNumber = [this](std::int32_t N) { return N < 0 || N >= static_cast<int>(Files.size()); };
        L.OnGetFileName = [this](std::int32_t N) { return Files[static_cast<std::size_t>(N)].first; };
        L.OnGetFileIsFolder = [](std::int32_t) { return false; };
        L.OnGetFileSize = [this](std::int32_t N) -> std::int64_t { return Files[static_cast<std::size_t>(N)].second.size(); };
        L.OnGetFileIconIndex = [](std::int32_t) { return 0; };
        L.OnGetFirstClusters = [](std::int32_t) { return false; };
        L.OnGetFileThumbnailReceived = [](std::int32_t) { return false; };
        L.OnGetFileRecord = nullptr;
        L.OnGetFileData = [this](TByteDynArray& R, std::int32_t N, std::int64_t AStart, std::int64_t ASize) {
            R.clear();
            const QByteArray& b = Files[static_cast<std::size_t>(N)].second;
            if (AStart < 0 || AStart >= b.size() || ASize <= 0)
                return;
            const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(ASize), b.size() - static_cast<qsizetype>(AStart));
            R.assign(b.constData() + AStart, b.constData() + AStart + n);
        };
        L.OnSetFileThumbnail = [](std::int32_t, const TThumbnail&) {};
    }
    ~TMemoryFiles() { PreviewLink.ResetToDefaults(); }
};

// Previews file AFile in D and waits for its end (8 s at most); the frame on
// show when it is of AType, else nullptr (the icon frame).
template <typename TFrame>
TFrame* ShowPreviewed(TfrPreview_main& D, int AFile, TPreviewType AType)
{
    int finished = 0;
    D.OnPreviewFinish = [&](std::int32_t N) { finished += N == AFile ? 1 : 0; };
    D.PreviewFile(AFile, false);
    WaitFor([&] { return finished > 0; }, 8000);
    D.OnPreviewFinish = nullptr;
    Wait(10);
    return D.FPreviewType == AType ? dynamic_cast<TFrame*>(D.ShownFrame()) : nullptr;
}
