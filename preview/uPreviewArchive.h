// The archive preview's model, without the window: the entries of a found
// archive or disk image as a folder tree (one record per entry, linked to
// its folder entry), the rows of one folder in display order, the totals of
// the status bar, and the listing itself (libarchive for the archive
// formats, libgsf for the streams of MSI/MSP packages). The window side is
// preview/ui/uPreviewArchive.h.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "preview/uArchiveReader.h"

class TPreviewByteSource;

namespace PreviewArchive {

// One entry of the archive on show (not the file model's record).
struct TFileInfo {
    bool IsFolder = false;
    int ParentIndex = -1;     // the folder entry holding it; -1 = top level
    int IconIndex = -1;       // set by the window side
    std::string strName;      // while building the full path, then the last component
    std::string strType;      // Type column text
    std::int64_t iSize = -1;  // unpacked size; -1 when the format gives none
    std::string SizeInKb;     // Size column text; empty for folders and unknown sizes
};
using TFilesInfo = std::vector<TFileInfo>;

// Extensions of the archive table that no reader here understands (CHM
// help, ARJ, NSIS, WIM, DMG, VHD, LZMA86, LIT, Help 2, BPL, split volumes,
// raw FAT/NTFS/HFS/MBR images): their previews fall back to the icon frame.
bool IsArchiveWithoutReader(const std::string& AFileName);
// MSI and MSP packages: OLE compound files whose streams are listed.
bool IsOleArchive(const std::string& AFileName);

// How the listing went.
enum class TArchiveOpen {
    aoListed,          // entries read (maybe none: an empty archive)
    aoPassword,        // nothing listed because of encryption
    aoFailed,          // not an archive, or nothing could be read (icon frame)
    aoAborted,
};

struct TArchiveContent {
    TArchiveOpen Result = TArchiveOpen::aoFailed;
    TArchiveListing Listing;  // Items as the reader gave them
};

// Lists the archive in the source: MSI/MSP through libgsf, the formats
// without a reader not at all, everything else through libarchive with the
// given passwords. AMaxOleBytes caps the package read into memory.
TArchiveContent ListPreviewArchive(TPreviewByteSource& ASource, const std::string& AFileName,
                                   const std::vector<std::string>& APasswords,
                                   std::int64_t AMaxOleBytes = 512ll * 1024 * 1024);

// The streams and storages of an OLE compound file in memory, MSI stream
// names decoded ("!" before table names, "[5]" for a leading control
// character). Damaged: what was read. Opened false when it is no OLE file.
TArchiveListing ListOleStreams(const std::vector<std::uint8_t>& ABytes);
// An MSI stream name of the UTF-8 text libgsf gives, decoded.
std::string DecodeMsiStreamName(const std::string& AUtf8);

// The entries of a listing: names (unnamed ones "File N[.ext]"), sizes and
// size texts, the folder flag (the format's type; without one: no
// extension and size 0), the type texts (AGetType(name, IsFolder)), then
// the folder links and the names cut to their last component.
TFilesInfo BuildArchiveFiles(const TArchiveListing& AListing,
                             const std::function<std::string(const std::string&, bool)>& AGetType);
// The Size column text: bytes / 1024 rounded, grouped, and the kilobyte word.
std::string SizeInKbText(std::int64_t ASizeBytes);
// Links each entry to the last folder entry whose full path is its folder
// part (both separators, case counts), through a map of the folder paths;
// then cuts the names to their last component. Entries whose folder has no
// entry stay at the top level.
void LinkArchiveFolders(TFilesInfo& AFiles);

// The rows of folder ADir (-1: top level): folders first, then by name
// without case; among equal names the later entry first.
std::vector<int> ShownItemsOf(const TFilesInfo& AFiles, int ADir);

struct TArchiveInfo {
    int Count = 0;
    bool HasSize = false;
    std::int64_t Size = 0;
};
// Totals over the given entries: the count of all of them, the size of the
// files among them (HasSize when at least one file counts).
TArchiveInfo ArchiveInfoOf(const TFilesInfo& AFiles, const std::vector<int>& AItems);

// The password last entered for an archive, for the rest of the run (in
// memory only); tried on every later listing.
std::string ArchivePassword();
void SetArchivePassword(const std::string& APassword);

}  // namespace PreviewArchive
