// libFuzzer target over the ReFS analyser: the header, superblock and
// checkpoint tests, the page, row and extent parsers, and the tables,
// trees, listing and data reads of the input held as a small volume in
// memory (a memfd read through the ordinary sector path): 4 KiB clusters,
// 16 KiB pages, the container table at block 0 and the object table at
// block 4.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "ReFSFuzzLimits.h"
#include "fs/windows/e_uReFS.h"

namespace {

int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-refs", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* AArgc, char*** AArgv)
{
    ReFSFuzzLimits(AArgc, AArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TReFS::IsPartition(buf, 0);
    TReFS refs;
    refs.GetDriveInfo(nullptr, buf, 0);
    std::int64_t c1 = 0, c2 = 0;
    TReFS::ReadSuperblock(buf, c1, c2, 16384);
    TReFSCheckpoint cp;
    TReFS::ReadCheckpoint(buf, cp, 16384);
    TReFS::TPageHeader h;
    TReFS::TIndexHeader index;
    std::int64_t p = -1;
    if (TReFS::ReadTreePage(buf, h, index, p)) {
        for (const std::int64_t fixed : {std::int64_t{-1}, std::int64_t{24}}) {
            TReFS::TAnalysedValues rows;
            TReFS::GetPageValues(buf, p, fixed, rows, index);
            for (const auto& r : rows) {
                TReFS::TExtents extents;
                TReFS::GetStreamExtents(nullptr, r.Data, extents, 0x20);
            }
        }
    }

    // The input as a volume.
    const int fd = VolumeFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsReFS;
    d.BytesPerSector = 512;
    d.ReFSInfo.SectorsPerCluster = 8;
    d.SectorsCount = static_cast<std::int64_t>(ASize / 512) + 64;
    d.ReFSInfo.Checkpoint.Pointers[7] = 0;
    d.ReFSInfo.Checkpoint.Pointers[0] = 4;
    Analysing = true;
    TReFS::ReadContainerTable(&d);
    d.ReFSInfo.ContainerTable.Values.clear();  // keep blocks physical for the rest
    d.ReFSInfo.Checkpoint.Pointers[0] = 4;
    TReFS::ReadObjectIDTable(&d);
    TReFS::ReadVolumeName(&d);
    if (d.ReFSInfo.ObjectIDTable.size() > 64) d.ReFSInfo.ObjectIDTable.resize(64);
    std::vector<TFile> files;
    TReFS::TEntrySink sink;
    sink.IsAdded = [](const TFileInfo&, std::int64_t) { return false; };
    sink.Add = [&files](const TFileInfo& AInfo, std::int64_t AParent) {
        if (files.size() < 128) files.push_back(TFile{AParent, AInfo});
    };
    refs.DoBeforeAnalyse(&d);
    for (std::int64_t b = 0; b < 16; b += 4) {
        TFileArray listed;
        refs.ListDirectoryTree(&d, true, listed, false, b);
        for (TFile& f : listed)
            if (files.size() < 128) files.push_back(f);
    }
    refs.AnalyseFiles(&d, 0, false, sink);
    refs.DoAfterAnalyse(&d);
    for (TFile& f : files) {
        std::vector<std::uint8_t> data;
        refs.GetFileData(&d, data, f, 0, 1 << 16, -1, 0);
        refs.GetFileData(&d, data, f, 5000, 100, 1, 0);
        TFileFragments fragments;
        refs.GetFileFragments(&d, f, fragments);
        TReFS::TADSDynArray ads;
        refs.FillADS(&d, f, ads);
        refs.GetSizeOnDisk(&d, f);
    }
    Analysing = false;
    return 0;
}
