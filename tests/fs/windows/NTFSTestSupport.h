// Helpers for the NTFS analyser's tests: the volumes that mkntfs and
// ntfs-3g made (tests/fixtures/ntfs/, committed xz-compressed), the public
// NTFS images, and the Sleuth Kit's fls and icat as the independent reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "fs/VolumeTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uSectors.h"
#include "fs/windows/e_uNTFS.h"

namespace NTFSTest {

using DiskToolsTest::Capture;
using DiskToolsTest::HaveTool;
using DiskToolsTest::ReadFileBytes;

inline std::string ScratchDir()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/test-scratch/ntfs";
    std::filesystem::create_directories(dir);
    return dir;
}

// A compressed image unpacked once into the scratch folder; empty when
// the file is absent.
inline std::string Unpacked(const std::string& ACompressed, const std::string& AName)
{
    return VolumeTest::Unpacked(ACompressed, ScratchDir(), AName);
}

// One of the generated volumes of tests/fixtures/ntfs/.
inline std::string Generated(const std::string& AName)
{
    return Unpacked(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/ntfs/" + AName + ".img.xz", AName + ".img");
}

// A public image of ../shared/fixtures (FOLDER/FILE.gz or .xz).
inline std::string Public(const std::string& ARelative)
{
    std::string name = ARelative;
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.size() > 3) name = name.substr(0, name.rfind('.'));
    return Unpacked(DiskToolsTest::Fixtures() + "/" + ARelative, name);
}

using VolumeTest::Find;
using VolumeTest::TAnalysingScope;
using VolumeTest::TListed;

// A drive record for an image file holding one volume from AFirstSector.
inline TDriveInfo ImageDrive(const std::string& APath, std::int64_t AFirstSector = 0)
{
    return VolumeTest::ImageDrive(APath, TFileSystem::fsNTFS, AFirstSector);
}

// Every entry of a volume with its path, from AnalyseDrive; the system
// data folder's entries are root entries, as fls lists them, and the
// folder itself is left out.
inline std::vector<TListed> ListVolume(TNTFS& ANTFS, TDriveInfo& ADrive)
{
    TAnalysingScope busy;
    std::vector<TFile> files;
    ANTFS.AnalyseDrive(&ADrive, 0, [&](const TFileInfo& AInfo, std::int64_t AParent, bool) {
        files.push_back(TFile{AParent, AInfo});
    });
    return VolumeTest::WithPaths(files, FileMarkers::NTFSSystemData, false);
}

struct TFlsEntry {
    std::string Path;
    bool Deleted = false;
    bool Folder = false;
    std::int64_t Inode = -1;
    bool StreamsOnly = false;  // fls names it only with a stream
};

// fls -r -p without streams ("name:stream"), virtual entries and orphans.
inline std::vector<TFlsEntry> Fls(const std::string& AImage, const std::string& AOptions = "")
{
    std::vector<TFlsEntry> result;
    std::istringstream in(Capture("fls -r -p " + AOptions + " '" + AImage + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4) continue;
        TFlsEntry e;
        e.Path = line.substr(tab + 1);
        const std::string head = line.substr(0, tab);
        if (head[0] == 'V' || head[2] == 'V' || e.Path.rfind("$OrphanFiles", 0) == 0) continue;
        // A file with named streams only ($Secure:$SDS) is listed by fls
        // through its streams; it is one entry here.
        const std::size_t colon = e.Path.find(':');
        if (colon != std::string::npos) {
            e.Path.resize(colon);
            e.StreamsOnly = true;
            e.Deleted = head.find(" * ") != std::string::npos;
            e.Folder = head[2] == 'd';
            const bool listed = std::any_of(result.begin(), result.end(), [&e](const TFlsEntry& x) {
                return x.Path == e.Path && x.Deleted == e.Deleted;
            });
            if (listed) continue;
        }
        e.Folder = head[2] == 'd';
        e.Deleted = head.find(" * ") != std::string::npos;
        std::size_t start = head.find(' ');
        while (start < head.size() && (head[start] == ' ' || head[start] == '*')) ++start;
        e.Inode = std::stoll(head.substr(start));
        if (!e.StreamsOnly)
            result.erase(std::remove_if(result.begin(), result.end(),
                                        [&e](const TFlsEntry& x) {
                                            return x.StreamsOnly && x.Path == e.Path && x.Deleted == e.Deleted;
                                        }),
                         result.end());
        result.push_back(e);
    }
    return result;
}

// "path|deleted|folder" of an entry, for comparing listings as sets.
inline std::string Key(const std::string& APath, bool ADeleted, bool AFolder)
{
    return APath + (ADeleted ? "|deleted" : "|live") + (AFolder ? "|d" : "|f");
}

// What only one side lists, as text (empty when the two agree).
inline std::string ListingDifference(const std::vector<TListed>& AOurs, const std::vector<TFlsEntry>& AFls,
                                     std::size_t& AMatched)
{
    std::multiset<std::string> ours, theirs;
    for (const auto& o : AOurs) ours.insert(Key(o.Path, o.File.FileInfo.blnDeleted, o.File.FileInfo.blnFolder));
    for (const auto& f : AFls) theirs.insert(Key(f.Path, f.Deleted, f.Folder));
    std::string diff;
    AMatched = 0;
    for (const auto& k : ours)
        if (theirs.count(k) == 0) diff += "only ours: " + k + "\n";
        else ++AMatched;
    for (const auto& k : theirs)
        if (ours.count(k) == 0) diff += "only fls: " + k + "\n";
    return diff;
}

// A stream's bytes as saving reads them: pieces of 128 KiB through one read state.
inline std::vector<std::uint8_t> ReadAll(const TNTFS& ANTFS, const TDriveInfo& ADrive, const TFile& AFile,
                                         std::int32_t ADSNumber = -1, std::int64_t ASize = -1)
{
    TNTFSReadState state;
    std::vector<std::uint8_t> all, piece;
    const std::int64_t size = ASize >= 0 ? ASize : AFile.FileInfo.aSize;
    for (std::int64_t pos = 0; pos < size;) {
        ANTFS.GetFileData(&ADrive, piece, AFile, pos, std::min<std::int64_t>(131072, size - pos), ADSNumber, 0, &state);
        if (piece.empty()) break;
        all.insert(all.end(), piece.begin(), piece.end());
        pos += static_cast<std::int64_t>(piece.size());
    }
    return all;
}

inline std::vector<std::uint8_t> Icat(const std::string& AImage, const std::string& AAddress,
                                      const std::string& AOptions = "")
{
    const std::string out = Capture("icat " + AOptions + " '" + AImage + "' " + AAddress + " 2>/dev/null");
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace NTFSTest
