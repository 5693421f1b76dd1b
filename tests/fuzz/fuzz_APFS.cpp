// libFuzzer target over the APFS readers: object headers and checksums,
// B-tree nodes and their tables of contents, object-map leaves, the
// records of a file-system leaf (inode, directory record in both key forms,
// file extent), recognition of container and volume superblocks, and the
// whole volume list, walk, data read-back, fragments and structure map of
// a container held in memory (a memfd read through the ordinary sector
// path). A container's metadata lies far apart, so the input is a list of
// blocks: a 4-byte block number (below 262 144), then the block's 4096
// bytes, again and again; the seeds are the metadata blocks of real
// containers.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "fs/unix/e_uAPFS.h"

namespace {

int ContainerFile()
{
    static const int fd = ::memfd_create("velmora-fuzz-apfs", MFD_CLOEXEC);
    return fd;
}

// One block as a node: every entry as each kind of record; and as the
// start of a container or a physical object.
void Parse(const std::vector<std::uint8_t>& buf)
{
    TAPFS::IsObjectChecksumValid(buf.data(), buf.size() & ~std::size_t{3});
    TAPFS::ReadObjectHeader(buf, 0);
    TAPFS::IsPartition(buf, 0);
    std::int64_t id = 0;
    TAPFS::IsPhysicalNode(buf, 0, id);
    TAPFS::TBtreeInfo info;
    TAPFS::TNode node;
    if (TAPFS::ParseNode(buf, info, node))
        for (const TAPFS::TNodeEntry& e : node.Entries) {
            TAPFS::TInodeRecord inode;
            TAPFS::ReadInodeValue(buf, e.Value, e.ValueLength, inode);
            for (const bool hashed : {true, false}) {
                TAPFS::TDirRecord r;
                TAPFS::ReadDirRecord(buf, e.Key, e.KeyLength, e.Value, e.ValueLength, hashed, r);
            }
            TAPFS::TFileExtentRecord x;
            TAPFS::ReadFileExtentRecord(buf, e.Key, e.KeyLength, e.Value, e.ValueLength, x);
        }
}

// The blocks as a container: facts, volume list, structure, walk, data.
void Walk(int fd, std::int64_t ASectors)
{
    TDriveInfo d;
    d.Drive = "/proc/self/fd/" + std::to_string(fd);
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsAPFS;
    d.BytesPerSector = 512;
    d.SectorsCount = ASectors;
    Analysing = true;
    if (!TAPFS::GetDriveInfo(&d)) return;
    TAPFSStructure structure;
    TAPFS::FillStructure(&d, structure);
    TAPFS apfs;
    TFileArray files;
    apfs.GetFiles(&d, files, false, nullptr);
    TFileReadContext context;
    std::size_t read = 0;
    for (const TFile& f : files) {
        if (++read > 64) break;
        std::vector<std::uint8_t> data;
        TAPFS::GetFileData(&d, data, f, 0, 1 << 16, 0, &context);
        TFileFragments fragments;
        TAPFS::GetFileFragments(&d, f, fragments);
        TAPFS::GetSizeOnDisk(&d, f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    constexpr std::size_t kBlock = 4096, kRecord = 4 + kBlock;
    const int fd = ContainerFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    std::int64_t blocks = 0;
    for (std::size_t at = 0; at < ASize; at += kRecord) {
        const std::vector<std::uint8_t> buf(AData + std::min(ASize, at + 4), AData + std::min(ASize, at + kRecord));
        Parse(buf);
        if (at + 4 > ASize) break;
        const std::int64_t n = (AData[at] | AData[at + 1] << 8 | AData[at + 2] << 16 | AData[at + 3] << 24) & 0x3FFFF;
        if (::pwrite(fd, buf.data(), buf.size(), off_t(n * kBlock)) != static_cast<ssize_t>(buf.size())) return 0;
        blocks = std::max(blocks, n + 1);
    }
    if (::ftruncate(fd, off_t(blocks * kBlock)) != 0) return 0;
    Walk(fd, blocks * 8);
    return 0;
}
