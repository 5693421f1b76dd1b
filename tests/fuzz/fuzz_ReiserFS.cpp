// libFuzzer target over the ReiserFS parsers: the input is one block, read
// as a superblock, a node head, an internal node's child pointers and a
// leaf's item heads, with each item as stat data and as a directory item,
// at the block's start and at every sector start (as the full analysis
// meets loose leaves).
#include <cstdint>
#include <vector>

#include "core/e_uFileInfo.h"
#include "fs/unix/e_uReiserFS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TDriveInfo d;
    TReiserFS::IsPartition(buf, 0) && TReiserFS::GetDriveInfo(&d, buf, 0);
    d.BytesPerSector = 512;
    d.ReiserFSInfo.BlockSize = 4096;
    for (std::size_t at = 0; at < ASize; at += 512) {
        std::uint32_t count = 0;
        std::uint16_t level = 0;
        TReiserFS::ReadNodeHeader(at == 0 ? &d : nullptr, buf, count, level, at);
        TReiserFS::ReadPointers(buf, count, at);
        TReiserFS::TAnalysedNames names;
        for (const TReiserFS::TLeafHeader& h : TReiserFS::ReadLeafHeaders(buf, count, at)) {
            TFileInfo f;
            TReiserFS::ItemType(h);
            TReiserFS::ReadStatData(buf, at, h, f);
            TReiserFS::ReadDirectoryItem(buf, at, h, names);
        }
    }
    return 0;
}
