// Small pieces the XFS module's files share: bounded field reads in either
// byte order and reads of a volume's bytes in the drive's own sectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "e_uUnixFS_Support.h"

namespace XFSLayout {

using TBytes = std::vector<std::uint8_t>;

// The unsigned field at AOffset; 0 when it does not lie in the buffer.
inline std::uint64_t Get(const TBytes& buf, std::int64_t AOffset, std::int64_t ASize, bool ALittleEndian = false)
{
    return UnixFS::Field(buf, 0, AOffset, ASize, ALittleEndian);
}

// ABytes bytes of the volume from relative sector ASector (whole sectors,
// zero-filled past what the read delivered); empty when nothing was read.
inline TBytes ReadVolume(const TDriveInfo* d, std::int64_t ASector, std::int64_t ABytes, std::int64_t AIncSector = 0)
{
    if (!d || d->BytesPerSector <= 0 || ASector < 0 || ABytes <= 0 || ABytes > (64 << 20)) return {};
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t count = (ABytes + bps - 1) / bps;
    TBytes buf(static_cast<std::size_t>(count * bps), 0);
    const std::int64_t at = d->FirstSector + ASector + AIncSector;
    if (at < 0) return {};
    const std::uint32_t got = ReadSectors(d, at, count, buf.data(), static_cast<std::int32_t>(bps));
    if (got == 0) return {};
    buf.resize(static_cast<std::size_t>(ABytes));
    return buf;
}

// Log-2 of a power of two.
inline int Log2(std::uint64_t v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

}  // namespace XFSLayout
