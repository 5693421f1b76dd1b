// Helpers every analyser's tests share: a drive record over an image file,
// compressed images unpacked once into the scratch folder, the busy flag an
// analysis runs under, and a listing of found entries with their paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/DiskToolsTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

namespace VolumeTest {

// A drive record for an image file holding one volume of AFileSystem at
// AFirstSector, as the drive list makes one before the volume is described.
// With ABytesPerSector the sector size and count are filled in too.
inline TDriveInfo ImageDrive(const std::string& APath, TFileSystem AFileSystem, std::int64_t AFirstSector = 0,
                             std::int32_t ABytesPerSector = 0)
{
    TDriveInfo d;
    d.Drive = APath;
    d.DriveKind = TDriveStringKind::dskImage;
    d.FirstSector = AFirstSector;
    d.FileSystem = AFileSystem;
    d.DefaultSystem = AFileSystem;
    if (ABytesPerSector > 0) {
        d.BytesPerSector = ABytesPerSector;
        d.SectorsCount = DiskToolsTest::FileSize(APath) / ABytesPerSector;
    }
    return d;
}

// A gzip or xz file unpacked once into ADir/AName (written sparse: public
// disks are mostly zeros); the test processes ctest runs side by side share
// it under a lock. Empty when the compressed file is absent or unpacking
// failed.
inline std::string Unpacked(const std::string& ACompressed, const std::string& ADir, const std::string& AName)
{
    if (!std::filesystem::exists(ACompressed)) return std::string();
    std::error_code ec;
    std::filesystem::create_directories(ADir, ec);
    const std::string img = ADir + "/" + AName;
    const bool xz = ACompressed.size() > 3 && ACompressed.substr(ACompressed.size() - 3) == ".xz";
    const std::string tool = xz ? "xz -dc" : "gzip -dc";
    const std::string unpack = "[ -f '" + img + "' -a '" + img + "' -nt '" + ACompressed + "' ] || { " + tool + " '" +
                               ACompressed + "' | cp --sparse=always /dev/stdin '" + img + ".part' && mv '" + img +
                               ".part' '" + img + "'; }";
    if (!DiskToolsTest::Shell("flock '" + img + ".lock' -c \"" + unpack + "\"")) return std::string();
    return img;
}

// Raises the busy flag an analysis runs under, and lowers it again.
struct TAnalysingScope {
    bool Saved = Analysing;
    TAnalysingScope() { Analysing = true; }
    ~TAnalysingScope() { Analysing = Saved; }
};

struct TListed {
    std::string Path;
    TFile File;
};

// The entries an analyser handed out, each with its path: folders are
// found by their first cluster (or record number), a parent of ATop or of
// FileMarkers::Root ends the path, and a parent nobody names shows as
// "<lost N>". Entries with a negative first cluster (virtual folders) are
// left out when AWithVirtual is false.
inline std::vector<TListed> WithPaths(const std::vector<TFile>& AFiles, std::int64_t ATop = FileMarkers::Root,
                                      bool AWithVirtual = true)
{
    std::map<std::int64_t, std::size_t> folders;
    for (std::size_t i = 0; i < AFiles.size(); ++i)
        if (AFiles[i].FileInfo.blnFolder && (AWithVirtual || AFiles[i].FileInfo.FirstCluster >= 0))
            folders.emplace(AFiles[i].FileInfo.FirstCluster, i);
    std::vector<TListed> result;
    for (const TFile& f : AFiles) {
        if (!AWithVirtual && f.FileInfo.FirstCluster < 0) continue;
        std::string path = f.FileInfo.strName;
        std::int64_t parent = f.ParentCluster;
        for (int depth = 0; parent != FileMarkers::Root && parent != ATop && depth < 64; ++depth) {
            auto it = folders.find(parent);
            if (it == folders.end()) {
                path = "<lost " + std::to_string(parent) + ">/" + path;
                break;
            }
            path = AFiles[it->second].FileInfo.strName + "/" + path;
            parent = AFiles[it->second].ParentCluster;
        }
        result.push_back(TListed{path, f});
    }
    return result;
}

inline const TListed* Find(const std::vector<TListed>& AList, const std::string& APath)
{
    for (const TListed& l : AList)
        if (l.Path == APath) return &l;
    return nullptr;
}

}  // namespace VolumeTest
