// What the hex viewer shows (a drive from its first sector, or a found
// file's data) and the data callback that serves the hex view's reads from
// the engine: TDrives::GetDriveData for a drive, ReadFileData for a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

enum class THexViewerObject { hvoDrive, hvoFile };

struct THexViewerInfo {
    THexViewerObject HexViewerObject = THexViewerObject::hvoDrive;
    PDriveInfo DriveInfo = nullptr;
    std::vector<PDriveInfo> PhysicalVolumes;
    TFile aFile;
    std::string Location;
};

// The data's size in bytes: the file's size, or the drive's through
// TDrives::GetSize. 0 with no drive.
std::int64_t HexViewerDataSize(const THexViewerInfo& AInfo);

// Copies up to ACount bytes from APosition into ABuffer. ABytesRead is what
// the engine delivered, never padded: the hex view shows the rest as
// unreadable. True when the read was made (also when it gave nothing); false
// for a count of 0, no drive, or a read that raised.
bool ReadHexData(const THexViewerInfo& AInfo, std::uint8_t* ABuffer, std::int32_t ACount,
                 std::uint32_t& ABytesRead, std::int64_t APosition);
