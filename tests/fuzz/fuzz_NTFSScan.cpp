// libFuzzer target over NTFS's steps of the full analysis: the input lies
// 1 MiB into a 12 MiB disk (a memfd read through the ordinary sector path)
// listed in a drive list of its own, and the whole scan runs over it with
// NTFS chosen: boot sectors found and bound at their $MFT, records at any
// sector numbered or set aside, the set-aside entries resolved, and the
// files found read back.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uNTFS.h"

namespace {

constexpr std::size_t kInputAt = 1 << 20;
constexpr std::size_t kDiskBytes = 12 << 20;

int DiskFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-ntfs-scan", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    // Only the NTFS analyser: the scan serves no other kind here. Kept for
    // the whole run (no teardown at exit to order against other statics).
    static const auto* instance = new std::shared_ptr<void>(NTFSAnalyserRow().CreateInstance());
    (void)instance;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    const int fd = DiskFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kDiskBytes) != 0) return 0;
    const std::size_t n = std::min(ASize, kDiskBytes - kInputAt);
    if (n > 0 && ::pwrite(fd, AData, n, kInputAt) != static_cast<ssize_t>(n)) return 0;

    CreateEngineModels();
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atNTFS};
    Analysing = true;
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(kDiskBytes / 512);
    const std::int32_t disk = Drives->Add(d, true);
    DeepAnalyseDrive(disk);
    Analysing = true;
    // What was found reads back.
    std::size_t read = 0;
    for (std::size_t i = 0; i < Files->List.size() && read < 64; ++i) {
        const TFile f = Files->List[i];
        const TDriveInfo* drive = Drives->Get(f.FileInfo.aDriveNumber);
        if (!drive || drive->FileSystem != TFileSystem::fsNTFS || f.FileInfo.blnFolder) continue;
        ++read;
        std::vector<std::uint8_t> data;
        NTFS->GetFileData(drive, data, f, 0, 1 << 16, -1, 0, nullptr);
        for (const TNamedStream& s : NTFS->FillADS(drive, f)) NTFS->GetFileData(drive, data, f, 0, 4096, s.Number, 0, nullptr);
        TFileFragments fragments;
        bool resident = false;
        NTFS->GetFileFragments(drive, f, fragments, resident, -1);
        NTFS->GetSizeOnDisk(drive, f);
    }
    Analysing = false;
    MasterMode = false;
    PartRecAnalyseInfo = {};
    FreeEngineModels();
    return 0;
}
