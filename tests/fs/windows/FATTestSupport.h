// Helpers for the FAT analyser's tests: volumes made by mkfs.fat and mtools
// (tests/fixtures/fat/make-fat-fixtures.sh) and the public FAT images, read
// through TFAT and compared with the Sleuth Kit (fls, icat).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/DiskToolsTestSupport.h"
#include "fs/VolumeTestSupport.h"
#include "tools/probe/FlsCompare.h"
#include "core/e_uAnalyse.h"
#include "fs/windows/e_uFAT.h"

namespace FATTest {

using DiskToolsTest::Capture;
using DiskToolsTest::HaveTool;
using DiskToolsTest::ReadFileBytes;

// The generated volumes, made once into the scratch folder (again when the
// script changes); the test processes that ctest runs side by side share
// them under a lock. Empty when the tools are missing or the script failed.
inline std::string GeneratedFixtures()
{
    static const std::string dir = [] {
        if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("fls")) return std::string();
        const std::string out = std::string(VELMORA_BINARY_DIR) + "/test-scratch/fat/generated";
        const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/fat/make-fat-fixtures.sh";
        std::filesystem::create_directories(out + "/..");
        const std::string make = "[ '" + out + "/.done' -nt '" + script + "' ] || { rm -rf '" + out +
                                 "' && PATH=$PATH:/usr/sbin bash '" + script + "' '" + out + "' >/dev/null && touch '" +
                                 out + "/.done'; }";
        if (!DiskToolsTest::Shell("flock '" + out + ".lock' -c \"" + make + "\"")) return std::string();
        return out;
    }();
    return dir;
}

// A public image, unpacked once into the scratch folder; empty when absent.
inline std::string PublicImage(const std::string& AName)
{
    return VolumeTest::Unpacked(DiskToolsTest::Fixtures() + "/dfir_ntfs/" + AName + ".raw.gz",
                                std::string(VELMORA_BINARY_DIR) + "/test-scratch/fat/public", AName + ".raw");
}

using VolumeTest::Find;
using VolumeTest::TAnalysingScope;
using VolumeTest::TListed;

// A drive record for an image file, its FAT type read from the boot sector.
inline TDriveInfo ImageDrive(const std::string& APath)
{
    std::vector<std::uint8_t> boot(512);
    std::ifstream(APath, std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 512);
    return VolumeTest::ImageDrive(APath, TFAT::GetFileSystem(boot, 0));
}

// Every entry of a volume with its path, from AnalyseDrive.
inline std::vector<TListed> ListVolume(TFAT& AFAT, TDriveInfo& ADrive)
{
    TAnalysingScope busy;
    std::vector<TFile> files;
    AFAT.AnalyseDrive(&ADrive, 0, [&](const TFileInfo& AInfo, std::int64_t AParent) {
        files.push_back(TFile{AParent, AInfo});
    });
    return VolumeTest::WithPaths(files);
}

using FlsCompare::CodePoints;
using FlsCompare::SamePath;
using FlsCompare::TFlsEntry;

// fls's name of a FAT type, for volumes it does not recognise by itself.
inline std::string TskType(const TDriveInfo& ADrive)
{
    switch (ADrive.FileSystem) {
    case TFileSystem::fsFAT12: return "fat12";
    case TFileSystem::fsFAT16: return "fat16";
    case TFileSystem::fsFAT32: return "fat32";
    default: return "fat";
    }
}

// fls -r -p, without its virtual entries and the volume label.
inline std::vector<TFlsEntry> Fls(const std::string& AImage, const std::string& AType = "fat")
{
    std::string out = Capture("fls -r -p '" + AImage + "' 2>/dev/null");
    // fls does not recognise every volume it can read (sectors of 2048
    // bytes) without being told the type.
    if (out.empty()) out = Capture("fls -f " + AType + " -r -p '" + AImage + "' 2>/dev/null");
    return FlsCompare::ParseFls(out);
}

// Our entries that fls lists too, and the two remainders.
struct TComparison {
    std::vector<std::pair<const TListed*, const TFlsEntry*>> Matched;
    std::vector<const TListed*> OnlyOurs;
    std::vector<const TFlsEntry*> OnlyFls;
};

inline TComparison Compare(const std::vector<TListed>& AOurs, const std::vector<TFlsEntry>& AFls)
{
    TComparison r;
    std::vector<FlsCompare::TOurEntry> ours;
    for (const TListed& o : AOurs) ours.push_back({o.Path, o.File.FileInfo.blnFolder, o.File.FileInfo.blnDeleted});
    const std::vector<std::ptrdiff_t> match = FlsCompare::Match(ours, AFls);
    std::vector<bool> used(AFls.size());
    for (std::size_t o = 0; o < AOurs.size(); ++o) {
        if (match[o] < 0) {
            r.OnlyOurs.push_back(&AOurs[o]);
            continue;
        }
        used[static_cast<std::size_t>(match[o])] = true;
        r.Matched.emplace_back(&AOurs[o], &AFls[static_cast<std::size_t>(match[o])]);
    }
    for (std::size_t i = 0; i < AFls.size(); ++i)
        if (!used[i]) r.OnlyFls.push_back(&AFls[i]);
    return r;
}

// Our entries below a deleted folder that fls lists with nothing below it:
// fls does not go into a deleted folder whose cluster the table still shows
// in use, while we read every deleted folder that starts with its dot
// entries.
inline std::vector<const TListed*> BelowFoldersFlsLeftClosed(const TComparison& c)
{
    std::vector<const TListed*> result;
    for (const TListed* o : c.OnlyOurs)
        for (const auto& [ours, fls] : c.Matched) {
            if (!fls->Folder || !fls->Deleted || o->Path.rfind(ours->Path + "/", 0) != 0) continue;
            bool flsHasChildren = false;
            for (const auto& [o2, f2] : c.Matched)
                flsHasChildren = flsHasChildren || f2->Path.rfind(fls->Path + "/", 0) == 0;
            if (!flsHasChildren) {
                result.push_back(o);
                break;
            }
        }
    return result;
}

inline std::string Describe(const TComparison& c)
{
    std::string s;
    for (const TListed* o : c.OnlyOurs)
        s += "  only ours: " + o->Path + (o->File.FileInfo.blnDeleted ? " (deleted)" : "") + "\n";
    for (const TFlsEntry* f : c.OnlyFls) s += "  only fls: " + f->Path + (f->Deleted ? " (deleted)" : "") + "\n";
    return s;
}

inline std::vector<std::uint8_t> Icat(const std::string& AImage, const std::string& AInode,
                                      const std::string& AType = "fat")
{
    std::string out = Capture("icat '" + AImage + "' " + AInode + " 2>/dev/null");
    if (out.empty()) out = Capture("icat -f " + AType + " '" + AImage + "' " + AInode + " 2>/dev/null");
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

inline std::vector<std::uint8_t> ReadAll(TFAT& AFAT, TDriveInfo& ADrive, TFile AFile)
{
    std::vector<std::uint8_t> data;
    AFAT.GetFileData(&ADrive, data, AFile, 0, AFile.FileInfo.aSize + 1, 0);
    return data;
}

}  // namespace FATTest
