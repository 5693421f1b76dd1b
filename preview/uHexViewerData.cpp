#include "preview/uHexViewerData.h"

#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"

std::int64_t HexViewerDataSize(const THexViewerInfo& AInfo)
{
    try {
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile)
            return std::max<std::int64_t>(AInfo.aFile.FileInfo.aSize, 0);
        if (AInfo.DriveInfo == nullptr || Drives == nullptr)
            return 0;
        return std::max<std::int64_t>(Drives->GetSize(AInfo.DriveInfo, true), 0);
    } catch (...) {
        return 0;
    }
}

bool ReadHexData(const THexViewerInfo& AInfo, std::uint8_t* ABuffer, std::int32_t ACount,
                 std::uint32_t& ABytesRead, std::int64_t APosition)
{
    ABytesRead = 0;
    try {
        if (ACount <= 0 || ABuffer == nullptr || APosition < 0)
            return false;
        std::vector<std::uint8_t> data;
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile) {
            ReadFileData(data, AInfo.aFile, -1, APosition, ACount);
        } else {
            if (AInfo.DriveInfo == nullptr || Drives == nullptr)
                return false;
            data = Drives->GetDriveData(AInfo.DriveInfo, APosition, ACount);
        }
        const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(ACount));
        if (n > 0)
            std::memcpy(ABuffer, data.data(), n);
        ABytesRead = static_cast<std::uint32_t>(n);
        return true;
    } catch (...) {
        return ABytesRead != 0;
    }
}
