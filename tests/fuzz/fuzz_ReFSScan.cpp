// libFuzzer target over ReFS's steps of the full analysis: the input is a
// small disk (a memfd read through the ordinary sector path) listed in a
// drive list of its own; the scan hands it over in chunks of 512 sectors
// as the full analysis does (container, volume-information and folder
// pages, sub-drives made and analysed on the spot, the remaining folders),
// and the found-volume description with its header-copy move runs over
// every sector.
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
#include "ReFSFuzzLimits.h"
#include "fs/windows/e_uReFS.h"

namespace {

int DiskFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-refs-scan", MFD_CLOEXEC);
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
    // Only the ReFS analyser: the scan serves no other kind here. Kept for
    // the whole run (no teardown at exit to order against other statics).
    static const auto* instance = new std::shared_ptr<void>(ReFSAnalyserRow().CreateInstance());
    (void)instance;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    const int fd = DiskFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    std::vector<std::uint8_t> disk(AData, AData + ASize);
    disk.resize(std::max<std::size_t>((disk.size() + 511) / 512 * 512, 512), 0);
    if (::pwrite(fd, disk.data(), disk.size(), 0) != static_cast<ssize_t>(disk.size())) return 0;

    CreateEngineModels();
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atReFS};
    Analysing = true;
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(disk.size() / 512);
    const std::int32_t n = Drives->Add(d, true);
    Drives->PartRecClearInfo(n);

    const TAnalyserRow& row = ReFSAnalyserRow();
    for (std::size_t at = 0; at + 512 <= disk.size(); at += 512) {
        TDriveInfo candidate = d;
        candidate.FirstSector = static_cast<std::int64_t>(at / 512);
        if (TReFS::IsPartition(disk, static_cast<std::int32_t>(at)))
            row.DescribeFoundVolume(candidate, disk, static_cast<std::int32_t>(at));
    }
    // The whole scan through the engine, then the steps by hand over chunks
    // that start inside pages.
    DeepAnalyseDrive(n);
    Analysing = true;
    Drives->PartRecClearInfo(n);
    ReFS->PartRecDoBeforeAnalyse();
    for (std::size_t at = 0; at < disk.size(); at += 512 * 7) {
        const std::vector<std::uint8_t> chunk(disk.begin() + at, disk.begin() + std::min(disk.size(), at + 512 * 9));
        ReFS->PartRecAnalyseSectors(chunk, n, static_cast<std::int64_t>(at / 512));
        ReFS->PartRecAnalyseForNewDrive(n, static_cast<std::int64_t>(at / 512));
    }
    ReFS->PartRecDoAfterAnalyse(n);
    Analysing = false;
    MasterMode = false;
    PartRecAnalyseInfo = {};
    FreeEngineModels();
    return 0;
}
