// The one seam between the saving code and the file model: every question
// the save pages ask about a found file, and the two writes, go through
// the program-wide RecoveryMasterLink. Each question is an event; the
// defaults answer over Files and Drives, and the recovery wizard supplies
// the selection. A wrong file number, an unassigned event or a handler
// that throws gives a neutral answer (false, 0, -1 for the icon, empty).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"
#include "core/e_uSaveFile.h"

class TRecoveryMasterLink {
public:
    std::function<bool(std::int32_t)> OnGetIsFileWrongNumber;
    std::function<bool(std::int32_t)> OnGetFileIsFolder;
    std::function<std::string(std::int32_t)> OnGetFileName;
    std::function<std::int64_t(std::int32_t)> OnGetFileSize;
    std::function<bool(std::int32_t)> OnGetFileDeleted;
    std::function<std::int32_t(std::int32_t)> OnGetFileIconIndex;
    std::function<std::int32_t(std::int32_t)> OnGetFileDriveNumber;
    std::function<std::int64_t(std::int32_t)> OnGetFileFirstCluster;
    // FileNumber, IsParentDeleted, ShowExisting, ShowDeleted
    std::function<bool(std::int32_t, bool, bool, bool)> OnGetIsFiltered;
    // IsFileDeleted, IsParentDeleted, ShowExisting, ShowDeleted
    std::function<bool(bool, bool, bool, bool)> OnGetIsFiltered2;
    // aDriveNumber, the folder's first cluster -> the file numbers below it
    std::function<std::vector<std::int64_t>(std::int32_t, std::int64_t)> OnGetParentClusters;
    std::function<std::vector<std::uint8_t>(std::int32_t, std::int64_t, std::int64_t)> OnGetFileData;
    // Writes go below a target folder the save may not leave.
    std::function<TSaveResult(std::int32_t, const TSaveTarget&, const TSavePath&, TSaveClash)> OnRecovery;
    std::function<std::vector<TSaveResult>(std::int32_t, const TSaveTarget&, const TSavePath&)>
        OnRecoveryAllADS;
    std::function<void(TSelectedFiles&, bool&, bool&)> OnGetSelectedFiles;

    bool IsFileWrongNumber(std::int32_t AFileNumber) const;
    bool GetFileIsFolder(std::int32_t AFileNumber) const;
    std::string GetFileName(std::int32_t AFileNumber) const;
    std::int64_t GetFileSize(std::int32_t AFileNumber) const;
    bool GetFileDeleted(std::int32_t AFileNumber) const;
    std::int32_t GetFileIconIndex(std::int32_t AFileNumber) const;
    std::int32_t GetFileDriveNumber(std::int32_t AFileNumber) const;
    std::int64_t GetFileFirstCluster(std::int32_t AFileNumber) const;
    bool IsFiltered(std::int32_t AFileNumber, bool AIsParentDeleted, bool AShowExisting,
                    bool AShowDeleted) const;
    bool IsFiltered(bool AIsFileDeleted, bool AIsParentDeleted, bool AShowExisting,
                    bool AShowDeleted) const;
    std::vector<std::int64_t> GetParentClusters(std::int32_t ADriveNumber, std::int64_t ANumber) const;
    std::vector<std::uint8_t> GetFileData(std::int32_t AFileNumber, std::int64_t AStart,
                                          std::int64_t ASize) const;
    // Nothing is written without a handler; the result then says so.
    TSaveResult Recovery(std::int32_t AFileNumber, const TSaveTarget& ATarget, const TSavePath& APath,
                         TSaveClash AClash) const;
    std::vector<TSaveResult> RecoveryAllADS(std::int32_t AFileNumber, const TSaveTarget& ATarget,
                                            const TSavePath& APath) const;
    // Leaves the outputs as they are without a handler.
    void GetSelectedFiles(TSelectedFiles& ASelectedFiles, bool& ARecoveryExisting,
                          bool& ARecoveryDeleted) const;

    // Installs the handlers over the file model (all but OnGetSelectedFiles).
    void ResetToDefaults();
};

extern TRecoveryMasterLink* RecoveryMasterLink;
