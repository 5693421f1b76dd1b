// libFuzzer target over the HFS+ readers: the volume header, node
// descriptors, the catalog header record, index pointers, leaf records in
// both key forms, the journal info block, and the whole walk, journal pass
// and data read-back of a volume held in memory (a memfd read through the
// ordinary sector path), and the full analysis's per-sector tests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "fs/unix/e_uHFS.h"

namespace {

int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-hfs", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    THFS::IsPartition(buf, 0);
    // The input as one leaf node, and as an index node, in both key forms.
    for (const bool big : {true, false}) {
        THFS::TThreadRecords threads;
        THFS::TCatalogRecords files;
        const std::int64_t count = ASize >= 12 ? (buf[10] << 8 | buf[11]) : 0;
        THFS::ParseLeafRecords(buf, 14, false, threads, files, big, count, static_cast<std::int64_t>(ASize) - 2 * count, 1);
        THFS::ParseLeafRecords(buf, 14, true, threads, files, big, 0, static_cast<std::int64_t>(ASize), 1);
        THFS::ReadIndexPointers(buf, big);
    }

    // The input as sectors the full analysis scans: volume headers, journal
    // info blocks, journal headers and leaf nodes at every sector, then the
    // finish's naming from threads (no drive list: nothing is bound).
    {
        std::vector<std::uint8_t> sectors(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(ASize / 512 * 512));
        THFS scan;
        Analysing = true;
        scan.PartRecDoBeforeAnalyse();
        scan.PartRecAnalyseSectors(sectors, 0, 0);
        scan.PartRecDoAfterAnalyse(0);
    }

    // The input as a whole volume (header at 1024, its copy at the end).
    const int fd = VolumeFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsHFS;
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(ASize / 512);
    Analysing = true;
    if (!THFS::GetDriveInfo(&d)) return 0;
    THFSStructure structure;
    THFS::FillStructure(&d, structure);
    THFS::GetDriveFirstSector(&d, 0);
    d.FirstSector = 0;
    THFS::TGathered catalog, journal;
    THFS::WalkCatalog(&d, false, catalog);
    THFS::ScanJournalArea(&d, false, journal);
    TFileReadContext context;
    std::size_t read = 0;
    for (const THFS::TGathered* g : {&catalog, &journal})
        for (const THFS::TCatalogRecord& r : g->Files) {
            if (++read > 64) break;
            const TFile f = THFS::ToFile(r);
            std::vector<std::uint8_t> data;
            THFS::GetFileData(&d, data, f, 0, 1 << 16, 0, &context);
            TFileFragments fragments;
            THFS::GetFileFragments(&d, f, fragments);
            THFS::GetSizeOnDisk(&d, f);
        }
    return 0;
}
