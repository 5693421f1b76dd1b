// Small shared pieces of the Unix and Apple recognisers: bounded field
// reads from a sector buffer and the re-read of a drive's first sectors.
#pragma once

#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "core/e_uBuffer.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uSectors.h"

namespace UnixFS {

using TBytes = std::vector<std::uint8_t>;

// The unsigned field of ASize bytes at AStart + AOffset; 0 outside the buffer.
inline std::uint64_t Field(const TBytes& buf, std::int64_t AStart, std::int64_t AOffset, std::int64_t ASize,
                           bool ALittleEndian = true)
{
    const std::int64_t at = AStart + AOffset;
    if (AStart < 0 || at < 0 || at + ASize > static_cast<std::int64_t>(buf.size())) return 0;
    return static_cast<std::uint64_t>(BufferToInt64(buf.data(), buf.size(), ALittleEndian, at, ASize));
}

// True when ABytes bytes from AStart lie inside the buffer.
inline bool Holds(const TBytes& buf, std::int64_t AStart, std::int64_t ABytes)
{
    return AStart >= 0 && ABytes >= 0 && AStart + ABytes <= static_cast<std::int64_t>(buf.size());
}

// ACount sectors of the drive's own size (at least 512 bytes) at the
// relative sector ASector; empty when the read fails.
inline TBytes ReadRelative(const TDriveInfo* d, std::int64_t ASector, std::int64_t ACount)
{
    const std::int32_t s = d && d->BytesPerSector > 512 ? d->BytesPerSector : 512;
    if (!d || ASector < 0 || ACount <= 0) return {};
    TBytes buf(static_cast<std::size_t>(ACount * s));
    const std::uint32_t got = ReadSectors(d, d->FirstSector + ASector, ACount, buf.data(), s);
    if (got == 0) return {};
    buf.resize(got);
    return buf;
}

// Unix seconds as a date-time, without a time-zone conversion.
inline TDateTime UnixSecondsToDateTime(std::int64_t ASeconds)
{
    return ASeconds == 0 ? 0 : static_cast<double>(ASeconds) / 86400.0 + 25569.0;
}

// A byte count from on-disk counts, never overflowing: a product past
// Int64 (or of a negative count) gives the largest Int64 (or 0).
inline std::int64_t Bytes(std::int64_t ACount, std::int64_t AUnit, std::int64_t AMore = 1)
{
    if (ACount <= 0 || AUnit <= 0 || AMore <= 0) return 0;
    std::int64_t r = 0;
    if (__builtin_mul_overflow(ACount, AUnit, &r) || __builtin_mul_overflow(r, AMore, &r)) return INT64_MAX;
    return r;
}

// Fills the record's sector count (when unset), in its own sectors.
inline void SetSectorsIfUnset(TDriveInfo& d, std::int64_t ABytes)
{
    if (d.SectorsCount > 0 || d.BytesPerSector <= 0) return;
    d.SectorsCount = ABytes / d.BytesPerSector;
    d.DefaultSectorsCount = d.SectorsCount;
}

// A deleted entry without its kind: a name whose extension (from its last
// dot, the dot included) is 1 to 4 characters long is taken for a file,
// anything else for a folder.
inline bool NameLooksLikeFile(const std::string& AName)
{
    const std::size_t dot = AName.rfind('.');
    return dot != std::string::npos && AName.size() - dot <= 4;
}

inline void DefaultSectorSize(TDriveInfo& d)
{
    if (d.BytesPerSector <= 0) {
        d.BytesPerSector = 512;
        d.DefaultBytesPerSector = 512;
    }
}

}  // namespace UnixFS
