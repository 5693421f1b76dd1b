// libFuzzer target over the FAT boot-sector tests, the directory-entry
// parser and the whole walk of a volume held in memory (a memfd read
// through the ordinary sector path).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "fs/windows/e_uFAT.h"

namespace {

int VolumeFile()
{
    // Created on the first call and reused for every later input, so a long run holds a single
    // descriptor.
    static const int fd = ::memfd_create("velmora-fuzz-fat", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TFAT::IsPartition(buf, 0);
    TFAT::GetFileSystem(buf, 0);
    TDriveInfo scratch;
    // A made-up FAT32 geometry lets the entry parser run even when the input has no valid boot
    // sector.
    scratch.FileSystem = TFileSystem::fsFAT32;
    scratch.SectorsCount = 1 << 20;
    scratch.FATInfo.SectorsPerCluster = 1;
    // Steps by the 32-byte entry size without requiring a full entry: 40 input bytes give offsets
    // 0 and 32, the second with only 8 bytes left.
    for (std::size_t at = 0; at < ASize; at += 32) {
        TFileInfo info;
        TFAT::ParseDirectoryEntry(&scratch, AData, ASize, at, false, info);
        TFAT::ParseDirectoryEntry(&scratch, AData, ASize, at, true, info);
        TFAT::IsDirectoryStart(&scratch, AData, ASize, at, at == 0);
    }

    // The input as a whole volume.
    const int fd = VolumeFile();
    // Emptied first, or a shorter input would keep the tail of the previous one.
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo d;
    // Names the memfd by a path, so it can be opened like an image file.
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFAT::GetFileSystem(buf, 0);
    Analysing = true;
    TFAT fat;
    std::vector<TFile> files;
    fat.AnalyseDrive(&d, 0, [&files](const TFileInfo& AInfo, std::int64_t AParent) {
        // Keeps the first 256 files, which bounds the read-back loop below; later ones are dropped
        // while the walk goes on.
        if (files.size() < 256) files.push_back(TFile{AParent, AInfo});
    });
    for (TFile& f : files) {
        std::vector<std::uint8_t> data;
        fat.GetFileData(&d, data, f, 0, 1 << 16, 0);
        TFileFragments fragments;
        fat.GetFileFragments(&d, f, fragments);
    }
    TFileArray listed;
    fat.GetFiles(&d, listed, false, nullptr);
    return 0;
}
