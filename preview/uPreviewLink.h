// The one way the preview code asks about a found file: every question
// (number valid, folder, name, size, icon, drive, deleted, thumbnail made,
// several first clusters, a range of its bytes) goes through the
// program-wide PreviewLink, which answers from the file model by default.
// A missing handler or one that throws gives the neutral answer, so callers
// may ask about any number without checking first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"

using TByteDynArray = std::vector<std::uint8_t>;

class TPreviewLink {
public:
    TPreviewLink() { ResetToDefaults(); }
    TPreviewLink(const TPreviewLink&) = delete;
    TPreviewLink& operator=(const TPreviewLink&) = delete;

    std::function<bool(std::int32_t FileNumber)> OnGetIsFileWrongNumber;
    std::function<bool(std::int32_t FileNumber)> OnGetFileIsFolder;
    std::function<std::string(std::int32_t FileNumber)> OnGetFileName;
    std::function<std::int64_t(std::int32_t FileNumber)> OnGetFileSize;
    std::function<bool(std::int32_t FileNumber)> OnGetFileDeleted;
    std::function<std::int32_t(std::int32_t FileNumber)> OnGetFileIconIndex;
    std::function<std::int32_t(std::int32_t FileNumber)> OnGetFileDriveNumber;
    std::function<bool(std::int32_t FileNumber)> OnGetFileThumbnailReceived;
    std::function<bool(std::int32_t FileIndex)> OnGetFirstClusters;
    std::function<void(TByteDynArray& AResult, std::int32_t FileNumber, std::int64_t iStart,
                       std::int64_t iSize)>
        OnGetFileData;
    // A copy of the file's record, for work that reads the file off the
    // user-interface thread (the model may change meanwhile); false for a
    // wrong number.
    std::function<bool(std::int32_t FileNumber, TFile& ARecord)> OnGetFileRecord;
    // Stores a made thumbnail into the file's record (user-interface thread).
    std::function<void(std::int32_t FileNumber, const TThumbnail& AThumbnail)> OnSetFileThumbnail;

    bool IsFileWrongNumber(std::int32_t FileNumber) const;
    bool GetFileIsFolder(std::int32_t FileNumber) const;
    std::string GetFileName(std::int32_t FileNumber) const;
    std::int64_t GetFileSize(std::int32_t FileNumber) const;
    bool GetFileDeleted(std::int32_t FileNumber) const;
    std::int32_t GetFileIconIndex(std::int32_t FileNumber) const;
    std::int32_t GetFileDriveNumber(std::int32_t FileNumber) const;
    bool GetFileThumbnailReceived(std::int32_t FileNumber) const;
    bool GetFirstClusters(std::int32_t FileIndex) const;
    void GetFileData(TByteDynArray& AResult, std::int32_t FileNumber, std::int64_t iStart,
                     std::int64_t iSize) const;
    bool GetFileRecord(std::int32_t FileNumber, TFile& ARecord) const;
    void SetFileThumbnail(std::int32_t FileNumber, const TThumbnail& AThumbnail) const;

    // Every event back to the handlers that answer from the program-wide
    // file model (Files) and read through ReadFileData.
    void ResetToDefaults();
};

extern TPreviewLink PreviewLink;
