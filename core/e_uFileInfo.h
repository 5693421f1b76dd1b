// The found-file record: one entry of the program-wide file list. Every
// analyser fills these and hands them to TFiles::Add; the tree shape lives in
// ParentCluster and in each drive's ParentClusters index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TDateTime = double;  // days since 1899-12-30, time of day as fraction

struct TAtributes {
    bool blnReadOnly = false;
    bool blnHidden = false;
    bool blnSystem = false;
    bool blnArchive = false;
    bool blnCompressed = false;
    bool blnEncrypted = false;
    bool operator==(const TAtributes&) const = default;
};

// Local times; 0 stands for a time the analyser did not find.
struct TTimeStamp {
    TDateTime dtCreated = 0;
    TDateTime dtModified = 0;
    TDateTime dtAccessed = 0;
    TDateTime dtMetadataModified = 0;
    bool operator==(const TTimeStamp&) const = default;
};

enum class TFirstClusterInfo : std::uint8_t { fciNormal, fciUnknown };

// The picture (JPEG bytes) or short text the preview made for an entry.
// Kept behind one shared pointer so that an entry without a thumbnail
// costs 16 bytes, not the size of two containers.
struct TThumbnailContent {
    std::vector<std::uint8_t> Image;  // JPEG; empty when none
    std::string Text;
};

struct TThumbnail {
    std::shared_ptr<const TThumbnailContent> Content;
    bool Received = false;
    bool Broken = false;

    const std::vector<std::uint8_t>* Image() const { return Content ? &Content->Image : nullptr; }
    std::string Text() const { return Content ? Content->Text : std::string(); }
};

// Members grouped by size, widest first, so that two million entries cost
// no padding between the small ones (192 bytes per TFile on 64-bit).
// Initialise by member name, never by position.
struct TFileInfo {
    std::int64_t FirstCluster = 0;
    std::int64_t aSize = 0;
    std::int64_t DefaultSize = 0;
    std::int64_t FirstSector = -1;
    std::int64_t DataStartingSector = -1;
    std::int64_t JournalPosition = 0;
    std::string strName;
    std::vector<std::int64_t> FirstClusters;
    TTimeStamp TimeStamp;
    TThumbnail Thumbnail;
    std::int32_t aDriveNumber = 0;
    std::int32_t IconIndex = -1;
    bool blnFolder = false;
    bool blnDeleted = false;
    TAtributes Atributes;
    bool aDeepAnalyse = false;
    TFirstClusterInfo FirstClusterInfo = TFirstClusterInfo::fciNormal;
    bool FirstClustersChanged = false;
    bool blnFragmented = false;
    bool blnChecked = true;
};

struct TFile {
    std::int64_t ParentCluster = 0;
    TFileInfo FileInfo;
};
using PFile = TFile*;
using TFileArray = std::vector<TFile>;

// Markers: negative FirstCluster values are virtual folders; ParentCluster
// uses the same values to place entries below them.
namespace FileMarkers {
constexpr std::int64_t Unselected = -1;   // as ParentCluster: a top entry
constexpr std::int64_t Unresolved = -2;   // custom folder not yet resolved
constexpr std::int64_t Root = -8;
constexpr std::int64_t NTFSSystemData = -9;
constexpr std::int64_t LostAndFound = -10;
constexpr std::int64_t SignatureResults = -11;
constexpr std::int64_t NTFSUnknownRecord = -12;
constexpr std::int64_t FirstFileType = -100;  // -(100+i): folder of file type i
constexpr std::int64_t FileTypeFolder(int i) { return -(100 + static_cast<std::int64_t>(i)); }
}  // namespace FileMarkers

struct TFileFragment {
    std::int64_t FirstSectorInDrive = 0;
    std::int64_t FirstSectorInFile = 0;
    std::int64_t SectorCount = 0;
};
using TFileFragments = std::vector<TFileFragment>;

struct TSelectedFile {
    std::int32_t FileIndex = -1;
    bool blnDeleted = false;
};
using TSelectedFiles = std::vector<TSelectedFile>;

struct TFileTypes {
    std::string sExt;
    std::string sType;
};
