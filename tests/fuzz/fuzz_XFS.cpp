// libFuzzer target over the XFS parsers (superblock, inode core and forks,
// directory blocks, log records) and the whole walk, log scan and data
// read-back of a volume held in memory (a memfd read through the ordinary
// sector path).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uXFS.h"

namespace {

// The descriptor is made once and kept for the life of the process, so one memory file serves
// every input. If creation fails, the -1 is kept too, and each later input ends at the caller's
// `fd < 0` test.
int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-xfs", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TXFS::IsPartition(buf, 0);
    TDriveInfo geometry;
    geometry.BytesPerSector = 512;
    const bool volume = TXFS::GetDriveInfo(&geometry, buf, 0);

    // The parsers on their own, at every position they could start.
    TDriveInfo facts = geometry;
    // Input that isn't recognised as a volume still has to reach the directory parser, which then
    // works with a made-up geometry. The lowest bit of the first byte sets the inode type flag, so
    // the input itself picks the entry layout.
    if (!volume) {
        facts.XFSInfo.BlockSize = 4096;
        facts.XFSInfo.DirectoryBlocks = 1;
        facts.XFSInfo.FlagInodeTypeInDir = ASize > 0 && (AData[0] & 1);
    }
    // Both limits bound the work: steps of 256 below 65536 give at most 256 positions, however
    // long the input is.
    for (std::size_t at = 0; at + 16 <= ASize && at < (1u << 16); at += 256) {
        TXFS::TInodeCore core;
        std::int32_t o = static_cast<std::int32_t>(at);
        TXFS::ParseInodeCore(buf, o, false, core, 512);
        // Set again so that the second parse starts at the same position, whatever the first left
        // in `o`.
        o = static_cast<std::int32_t>(at);
        TXFS::ParseInodeCore(buf, o, true, core, 512);
        TXFS::TFileEntries entries;
        // `at & 256` flips the flag at each step: false at 0 and 512, true at 256 and 768.
        TXFS::ParseShortFormDirectory(buf, static_cast<std::int64_t>(at), static_cast<std::int64_t>(ASize), at & 256, entries);
        TXFS::TExtents extents;
        TXFS::ParseExtentList(buf, static_cast<std::int64_t>(at), extents, 64);
    }
    {
        TXFS::TFileEntries entries;
        std::int64_t dot = 0;
        TXFS::ParseDirectoryBlock(&facts, buf, entries, dot);
    }

    // The input as a whole volume.
    const int fd = VolumeFile();
    // Emptying the file first matters because it is shared between inputs: a short input would
    // otherwise keep the tail of a longer one before it.
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsXFS;
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(ASize / 512);
    Analysing = true;
    {
        TXFS::TWalk w;
        w.Drive = &d;
        std::vector<std::uint8_t> record;
        bool little = false;
        std::int64_t position = 0;
        // The journal is read with the geometry found above or made up, not with `d`, which has
        // none yet. `logged` has to outlive the use of `w`, which holds only its address.
        TDriveInfo logged = facts;
        logged.Drive = d.Drive;
        logged.DriveKind = d.DriveKind;
        w.Drive = &logged;
        if (TXFS::ReadJournalRecord(&logged, record, little, position)) {
            TXFS::TDirectoryEntries directories;
            TXFS::ParseJournalRecord(w, record, little, directories);
        }
        // The raw input is also parsed as a record in both byte orders, so the record parser runs
        // even when no journal record is found.
        TXFS::TDirectoryEntries directories;
        TXFS::ParseJournalRecord(w, buf, false, directories);
        TXFS::ParseJournalRecord(w, buf, true, directories);
    }
    if (!TXFS::GetDriveInfo(&d)) return 0;
    TXFS xfs;
    TFileArray files;
    xfs.GetFiles(&d, files, false, {});
    TXFS::TWalk w;
    w.Drive = &d;
    TXFS::TSink sink;
    // Journal finds join the files from the walk in one list; the limit of 4096 stops only
    // additions made here.
    sink.Add = [&files](const TFileInfo& AInfo, std::int64_t AParent) {
        if (files.size() < 4096) files.push_back(TFile{AParent, AInfo});
    };
    TXFS::ScanJournal(w, false, sink);
    for (std::size_t i = 0; i < files.size() && i < 256; ++i) {
        TFileData data;
        // One context serves both reads of a file and is fresh for the next file. The second read
        // starts at 5000, which is 392 bytes into a 512-byte sector, to exercise unaligned starts.
        TFileReadContext context;
        TXFS::GetFileData(&d, data, files[i], 0, 1 << 16, 0, &context);
        TXFS::GetFileData(&d, data, files[i], 5000, 1 << 12, 0, &context);
        TFileFragments fragments;
        TXFS::GetFileFragments(&d, files[i], fragments);
        TXFS::GetSizeOnDisk(&d, files[i]);
    }
    TStructureMap map;
    TXFS::FillStructure(&d, map);
    return 0;
}
