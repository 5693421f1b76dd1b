#include "e_uReiserFS.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

TReiserFS* ReiserFS = nullptr;

bool TReiserFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    return r.TotalBlockCount != 0 && r.BlockSize != 0 && r.TreeHeight != 0 && r.BitmapNumber != 0 && r.Version != 0;
}

bool TReiserFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    if (!UnixFS::Holds(buf, AStart, 116)) return false;
    UnixFS::DefaultSectorSize(d);
    TReiserFSInfo& r = d.ReiserFSInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return Field(buf, AStart, AOffset, ASize); };
    r.TotalBlockCount = static_cast<std::uint32_t>(f(0, 4));
    r.FreeBlockCount = static_cast<std::uint32_t>(f(4, 4));
    r.RootBlock = static_cast<std::uint32_t>(f(8, 4));
    r.JournalBlock = static_cast<std::uint32_t>(f(12, 4));
    r.JournalSize = static_cast<std::uint32_t>(f(20, 4));
    r.BlockSize = static_cast<std::uint16_t>(f(44, 2));
    r.TreeHeight = static_cast<std::uint16_t>(f(68, 2));
    r.BitmapNumber = static_cast<std::uint16_t>(f(70, 2));
    r.Version = static_cast<std::uint16_t>(f(72, 2));
    std::string signature(buf.begin() + AStart + 52, buf.begin() + AStart + 64);
    for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!IsSystemFilled(&d) || signature.find("REISER") == std::string::npos) return false;
    if (AScratch) return true;
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(r.TotalBlockCount, r.BlockSize));
    d.DefaultSectorsPerCluster = r.BlockSize / d.BytesPerSector;
    d.aFreeSize = UnixFS::Bytes(r.FreeBlockCount, r.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 100, 16);
    return true;
}

bool TReiserFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        // The signature first ("ReIsErFs", "ReIsEr2Fs"... at 52, any case): most
        // scan positions fail it, and a drive record is built only for the rest.
        if (!UnixFS::Holds(buf, AStart, 116)) return false;
        std::string signature(buf.begin() + AStart + 52, buf.begin() + AStart + 64);
        for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (signature.find("REISER") == std::string::npos) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        const std::int64_t b = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        if (d->ReiserFSInfo.SuperBlockSector == 0) d->ReiserFSInfo.SuperBlockSector = 65536 / b;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->ReiserFSInfo.SuperBlockSector, 2);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}
