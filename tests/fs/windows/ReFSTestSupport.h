// Helpers for the ReFS analyser's tests: drive records over image files,
// the real fragments of the shared fixtures unpacked once, and a listing
// with paths through the analyser's own entry sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "fs/VolumeTestSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/windows/e_uReFS.h"

namespace ReFSTest {

// A drive record for an image file, before the volume is described.
inline TDriveInfo ImageDrive(const std::string& APath, std::int32_t ABytesPerSector = 512)
{
    return VolumeTest::ImageDrive(APath, TFileSystem::fsReFS, 0, ABytesPerSector);
}

// A fixture file of the shared folder, unpacked once into the scratch
// folder; empty (the caller skips) when the shared folder lacks it.
inline std::string Fragment(const std::string& AName)
{
    static const std::string dir = std::string(VELMORA_BINARY_DIR) + "/test-scratch/refs/fragments";
    const std::string fx = DiskToolsTest::Fixtures();
    const std::string out = dir + "/" + AName;
    if (std::filesystem::exists(out)) return out;
    std::filesystem::create_directories(dir);
    const std::string xz = fx + "/refs-forensic/" + AName + ".xz";
    const std::string tar = fx + "/libfsrefs/libfsrefs-tests-data.tar.xz";
    std::string cmd;
    if (std::filesystem::exists(xz))
        cmd = "xz -dc '" + xz + "' > '" + out + ".part' && mv '" + out + ".part' '" + out + "'";
    else if (std::filesystem::exists(tar))
        cmd = "mkdir -p '" + dir + "/lib.part' && tar -xJf '" + tar + "' -C '" + dir + "/lib.part' && cp -f '" + dir +
              "/lib.part/" + AName + "' '" + out + "'";
    else
        return std::string();
    if (!DiskToolsTest::Shell("flock '" + dir + ".lock' -c \"[ -f '" + out + "' ] || { " + cmd + "; }\"") ||
        !std::filesystem::exists(out))
        return std::string();
    return out;
}

inline std::vector<std::uint8_t> FragmentBytes(const std::string& AName)
{
    const std::string path = Fragment(AName);
    return path.empty() ? std::vector<std::uint8_t>() : DiskToolsTest::ReadFileBytes(path);
}

#define REFS_FRAGMENT_OR_SKIP(var, name)                                                        \
    const std::vector<std::uint8_t> var = ReFSTest::FragmentBytes(name);                       \
    if (var.empty()) VELMORA_SKIP_MISSING() << "fixture " << name << " not in " << DiskToolsTest::Fixtures()

using VolumeTest::TAnalysingScope;
using VolumeTest::TListed;

// Every entry of a volume with its path (folders by object number).
inline std::vector<TListed> ListVolume(TReFS& AReFS, TDriveInfo& ADrive, bool* AHeaderRead = nullptr)
{
    TAnalysingScope busy;
    std::vector<TFile> files;
    TReFS::TEntrySink sink;
    sink.IsAdded = [&](const TFileInfo& AInfo, std::int64_t AParent) {
        for (const TFile& f : files)
            if (f.ParentCluster == AParent && f.FileInfo.strName == AInfo.strName &&
                f.FileInfo.blnFolder == AInfo.blnFolder && f.FileInfo.FirstCluster == AInfo.FirstCluster)
                return true;
        return false;
    };
    sink.Add = [&](const TFileInfo& AInfo, std::int64_t AParent) { files.push_back(TFile{AParent, AInfo}); };
    const bool read = AReFS.AnalyseDrive(&ADrive, 0, false, sink);
    if (AHeaderRead) *AHeaderRead = read;
    return VolumeTest::WithPaths(files);
}

// A FILETIME as the analyser shows it (local time).
inline TDateTime ShownTime(std::uint64_t AFileTime)
{
    return TReFS::ReadFileTime(AFileTime);
}

}  // namespace ReFSTest
