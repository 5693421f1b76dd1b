// libFuzzer target over APFS's per-sector tests of the full analysis and
// the filing of a leaf's records: at every 512-byte position of the input
// the volume-superblock, physical-object and tree-leaf tests run; physical
// objects feed the placement search, and each leaf's records are read and
// its names and extent lists attached as a found leaf's are.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uAPFS.h"
#include "fs/unix/e_uAPFSScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    Analysing = true;
    TAPFSCoincidenceSearch search(4);
    const TAPFSScanDrive drive{0, static_cast<std::int64_t>(ASize / 512 + 1), 512};
    TAPFSPlaces bound;
    TAPFS::TWalk walk;
    TAPFS::TGathered gathered;
    for (std::size_t at = 0; at < ASize; at += 512) {
        TAPFSVolume volume;
        (void)TAPFS::ReadVolumeSuperblock(buf, static_cast<std::int64_t>(at), volume, static_cast<std::int64_t>(at / 512));
        std::int64_t oid = 0;
        if (APFSIsPhysicalNode(buf.data(), buf.size(), at, oid)) {
            TAPFSCoincidence found;
            if (search.Add({static_cast<std::int64_t>(at / 512), oid}, drive, bound, found))
                bound.push_back({found.FirstSector, found.BlockSize});
        }
        std::size_t keys = 0, values = 0;
        if (APFSIsFileSystemLeaf(buf.data(), buf.size(), at, 4096, keys, values)) {
            const std::vector<std::uint8_t> block(buf.begin() + static_cast<std::ptrdiff_t>(at),
                                                  buf.begin() + static_cast<std::ptrdiff_t>(at + 4096));
            TAPFS::TBtreeInfo info;
            TAPFS::TNode node;
            if (TAPFS::ParseNode(block, info, node) && node.Node.Level == 0) {
                gathered.Files.clear();
                TAPFS::ReadLeafRecords(walk, block, node, static_cast<std::int64_t>(at / 512), gathered, false, (at / 512) % 2 == 0);
                TAPFS::AttachDirEntries(walk, gathered);
                TAPFS::AttachFileExtents(walk, gathered, false);
                for (const TFile& f : gathered.Files) (void)APFSFileOfPending(APFSPendingFileOf(f));
            }
        }
    }
    Analysing = false;
    return 0;
}
