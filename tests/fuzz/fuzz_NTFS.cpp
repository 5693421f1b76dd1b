// libFuzzer target over the NTFS record primitives (recognition, fixups,
// data runs, the record parser) and the whole analysis and read-back of a
// volume held in memory: a boot sector that points its $MFT at the fuzzed
// bytes, read through the ordinary sector path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "fs/windows/e_uNTFS.h"

namespace {

int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-ntfs", MFD_CLOEXEC);
    return fd;
}

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    if (ASize < 2) return 0;
    // First byte: the geometry (sector size, cluster size, record size).
    const std::uint8_t shape = AData[0];
    const std::size_t bps = (shape & 1) ? 4096 : 512;
    const std::uint8_t spcByte = static_cast<std::uint8_t>(1u << ((shape >> 1) & 3));
    const std::uint8_t recordByte = (shape & 8) ? 0xF4 : 0xF6;
    const std::uint8_t* in = AData + 1;
    const std::size_t n = ASize - 1;

    // The pure decoders over the raw bytes.
    const std::vector<std::uint8_t> raw(in, in + n);
    TNTFS::IsPartition(raw, 0);
    TNTFS::IsMFT(raw, 0);
    std::vector<std::uint8_t> fixed = raw;
    TNTFS::ApplyFixups(fixed.data(), fixed.size(), 0, fixed.size());
    TNTFSRuns runs;
    for (std::size_t at = 0; at + 16 < n && at < 4096; at += 8) TNTFS::DecodeDataRuns(1 << 20, runs, in, n, at);
    std::int64_t spc = 0, rs = 0;
    if (n >= 512) TNTFS::DecodeBootSizes(in, 512, spc, rs);

    // A volume: boot sector, then the fuzzed bytes as the $MFT from
    // cluster 4 on, then room for the clusters the runs name.
    const std::size_t clusterBytes = bps * spcByte;
    const std::size_t mftStart = 4 * clusterBytes;
    const std::size_t volumeBytes = mftStart + ((n + clusterBytes - 1) / clusterBytes + 64) * clusterBytes;
    std::vector<std::uint8_t> volume(volumeBytes, 0);
    std::memcpy(volume.data() + 3, "NTFS    ", 8);
    Put(volume, 11, bps, 2);
    volume[13] = spcByte;
    Put(volume, 40, volumeBytes / bps - 1, 8);
    Put(volume, 48, 4, 8);
    volume[64] = recordByte;
    volume[510] = 0x55;
    volume[511] = 0xAA;
    std::memcpy(volume.data() + mftStart, in, n);
    const int fd = VolumeFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (::pwrite(fd, volume.data(), volume.size(), 0) != static_cast<ssize_t>(volume.size())) return 0;

    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsNTFS;
    Analysing = true;
    TNTFS ntfs;
    std::vector<TFile> files;
    ntfs.AnalyseDrive(&d, 0, [&files](const TFileInfo& AInfo, std::int64_t AParent, bool) {
        if (files.size() < 64) files.push_back(TFile{AParent, AInfo});
    });
    for (const TFile& f : files) {
        std::vector<std::uint8_t> data;
        TNTFSReadState state;
        ntfs.GetFileData(&d, data, f, 0, 1 << 16, -1, 0, &state);
        ntfs.GetFileData(&d, data, f, 1 << 15, 1 << 16, -1, 0, &state);
        ntfs.GetFileData(&d, data, f, 0, 4096, 0, 0, nullptr);
        TFileFragments fragments;
        bool resident = false;
        ntfs.GetFileFragments(&d, f, fragments, resident, -1);
        ntfs.GetSizeOnDisk(&d, f);
    }
    TFileArray listed;
    ntfs.GetFiles(&d, listed, false, nullptr);
    ntfs.GetFreeSize(&d);
    return 0;
}
