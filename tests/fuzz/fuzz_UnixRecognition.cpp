// libFuzzer target over the recognition tests of the Unix and Apple file
// systems and the drive facts they fill: the input is a volume's first
// bytes, offered at each superblock distance and at every sector start.
#include <cstdint>
#include <vector>

#include "fs/unix/e_uAPFS.h"
#include "fs/unix/e_uExtX.h"
#include "fs/unix/e_uHFS.h"
#include "fs/unix/e_uReiserFS.h"
#include "fs/unix/e_uUFS.h"
#include "fs/unix/e_uXFS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    for (std::size_t at = 0; at < ASize; at += 512) {
        const auto s = static_cast<std::int32_t>(at);
        TDriveInfo d;
        TAPFS::IsPartition(buf, s) && TAPFS::GetDriveInfo(&d, buf, s);
        THFS::IsPartition(buf, s) && THFS::GetDriveInfo(&d, buf, s);
        TExtX::IsPartition(buf, s) && TExtX::GetDriveInfo(&d, buf, s);
        TExtX::GetFileSystem(buf, s);
        TReiserFS::IsPartition(buf, s) && TReiserFS::GetDriveInfo(&d, buf, s);
        TXFS::IsPartition(buf, s) && TXFS::GetDriveInfo(&d, buf, s);
        (TUFS::IsPartitionUFS1(buf, s) && TUFS::GetDriveInfo(&d, buf, s, false)) ||
            (TUFS::IsPartitionUFS2(buf, s) && TUFS::GetDriveInfo(&d, buf, s, true));
    }
    for (const std::int32_t distance : {1024, 8192, 65536}) {
        TDriveInfo d;
        TExtX::IsPartition(buf, distance);
        TReiserFS::IsPartition(buf, distance);
        TUFS::IsPartitionUFS1(buf, distance);
        TUFS::IsPartitionUFS2(buf, distance);
        TExtX::GetDriveInfo(&d, buf, distance);
    }
    return 0;
}
