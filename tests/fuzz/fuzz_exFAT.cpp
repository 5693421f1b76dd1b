// libFuzzer target over the exFAT boot-sector test, the table window, the
// entry-set parser and the whole walk and read-back of a volume held in
// memory (a memfd read through the ordinary sector path).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "fs/windows/e_uExFAT.h"

namespace {

int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-exfat", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TexFAT::IsPartition(buf, 0);
    TExFATEntryState state;
    for (std::size_t at = 0; at < ASize; at += 32) {
        bool allZero = false;
        TexFAT::ParseEntry(AData, ASize, at, at % 64 == 0, allZero, state);
        if (state.Pending.size() > 4) state.Pending.erase(state.Pending.begin());
        TexFAT::IsDirectoryStart(AData, ASize, at, at == 0);
    }
    TexFAT::LabelOf(AData, ASize);

    // The input as a whole volume.
    const int fd = VolumeFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsExFAT;
    Analysing = true;
    TexFAT fat;
    std::vector<TFile> files;
    fat.AnalyseDrive(&d, 0, [&files](const TFileInfo& AInfo, std::int64_t AParent) {
        if (files.size() < 256) files.push_back(TFile{AParent, AInfo});
    });
    for (std::uint32_t c = 0; c < 64; ++c) fat.GetNextCluster(&d, c * 977);
    for (TFile& f : files) {
        std::vector<std::uint8_t> data;
        TFileReadContext context;
        fat.GetFileData(&d, data, f, 0, 1 << 16, 0, &context);
        fat.GetFileData(&d, data, f, 1 << 16, 1 << 16, 0, &context);
        TFileFragments fragments;
        fat.GetFileFragments(&d, f, fragments);
    }
    TFileArray listed;
    fat.GetFiles(&d, listed, false, nullptr);
    return 0;
}
