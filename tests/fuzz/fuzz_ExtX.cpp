// libFuzzer target over the ext analyser: the input as a superblock, a
// directory block, a journal superblock and a journal descriptor block
// (under every combination of the tag features) and a run of inode
// records and extent nodes (parsed in place on a fixed geometry), then as a whole volume held in memory (a
// memfd read through the ordinary sector path): its group descriptors, the
// walk, the unreferenced-block scan and every found file's data and
// fragments, and its journal pass; the collecting parser of the full
// analysis runs at every sector of the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uExtX.h"

namespace {

int VolumeFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-extx", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TExtX::IsPartition(buf, 1024);
    TExtX::GetFileSystem(buf, 1024);
    TExtX::TDirectoryEntries entries;
    std::uint32_t consumed = 0;
    TExtX::ParseDirectoryBlock(buf, 0, consumed, entries, false, true);
    entries.clear();
    TExtX::ParseDirectoryBlock(buf, 0, consumed, entries, true, true);
    // The full analysis's collecting parser at every sector of the input.
    for (std::size_t at = 0; at < ASize; at += 512) {
        std::int64_t span = 0;
        std::vector<std::uint8_t> units;
        if (TExtX::ParseCollectedDirectory(AData, ASize, static_cast<std::int64_t>(at), span, entries, &units) &&
            (span < 0 || at + static_cast<std::size_t>(span) > ASize || units.size() != entries.size()))
            __builtin_trap();
        TExtX::SlackCopies(entries);
    }

    TExtXJournal journal;
    TExtX::ParseJournalSuperblock(AData, ASize, journal);
    for (int features = 0; features < 8; ++features) {
        journal.JBD2_FEATURE_INCOMPAT_64BIT = (features & 1) != 0;
        journal.JBD2_FEATURE_INCOMPAT_CSUM_V2 = (features & 2) != 0;
        journal.JBD2_FEATURE_INCOMPAT_CSUM_V3 = (features & 4) != 0;
        TExtX::TJournalTags tags;
        TExtX::ReadDescriptorTags(journal, AData, ASize, tags);
    }

    // Inode records and extent nodes on a fixed geometry: the maps they
    // name are read from the input as a volume below.
    const int fd = VolumeFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (ASize && ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize)) return 0;
    TDriveInfo fixed;
    fixed.Drive = "/proc/self/fd/" + std::to_string(fd);
    fixed.DriveKind = TDriveStringKind::dskImage;
    fixed.BytesPerSector = 512;
    fixed.SectorsCount = static_cast<std::int64_t>(ASize / 512);
    TExtXInfo& x = fixed.ExtXInfo;
    x.TotalInodeCount = 64;
    x.TotalBlockCount = static_cast<std::int64_t>(ASize / 1024) + 1;
    x.BlockSize = 1024;
    x.BlocksPerGroup = 8192;
    x.InodesPerGroup = 64;
    x.InodeSize = 128;
    x.FlexibleBlockGroupsSize = 1;
    x.GroupDescriptorsRecordSize = 32;
    for (std::size_t at = 0; at + 128 <= ASize && at < 64 * 128; at += 128) {
        TExtX::TAnalyzedInode inode;
        TExtX::ParseInode(&fixed, buf, inode, static_cast<std::int64_t>(at));
    }

    // The input as a whole volume.
    TDriveInfo d;
    d.Drive = fixed.Drive;
    d.DriveKind = TDriveStringKind::dskImage;
    d.SectorsCount = static_cast<std::int64_t>(ASize / 512);
    Analysing = true;
    if (TExtX::GetDriveInfo(&d, false) && TExtX::FillGroups(&d, true, d.ExtXInfo.Groups)) {
        TFileArray files;
        TExtX::TEntrySink sink;
        sink.Add = [&files](const TFileInfo& AInfo, std::int64_t AParent) {
            if (files.size() < 256) files.push_back(TFile{AParent, AInfo});
            return true;
        };
        sink.IsAdded = [](const TFileInfo&, std::int64_t) { return false; };
        TExtX::TWalkOptions options;
        options.Mark = true;
        TExtX::WalkTree(&d, options, sink);
        TExtX::ScanUnreferencedBlocks(&d, 0, sink, false);
        TExtX ext;
        for (const TFile& f : files) {
            TFileData data;
            TFileReadContext context;
            ext.GetFileData(&d, data, f, 0, 1 << 16, 0, &context);
            TFileFragments fragments;
            ext.GetFileFragments(&d, f, fragments);
            ext.GetSizeOnDisk(&d, f);
        }
        TStructureMap map;
        TExtX::FillStructure(&d, map);
        if (TExtX::ReadJournalSuperblock(&d))
            TExtX::ScanJournal(&d, false, nullptr, [](const TExtX::TJournalInode&) {});
    }
    Analysing = false;
    return 0;
}
