// What the list, cat and save commands share: an image mounted and its
// volumes analysed as the analysis wizard's fast scan does, and the found
// tree below each drive's top entry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uFileInfo.h"
#include "core/e_uMemoryFolderTree.h"

class TProbeFoundFiles {
public:
    TProbeFoundFiles();
    ~TProbeFoundFiles();

    // Mounts AImage as the "dsk_file" command does and analyses ADrive (-1: every entry of the image that
    // holds a volume). False, with a message on standard error, when the
    // image cannot be mounted or ADrive is not one of its entries. With
    // AFullAnalysis the analysis is that full one, of ADrive (-1: the
    // image's whole-disk entry), as the analysis wizard runs it.
    bool Open(const std::string& AImage, std::int32_t ADrive, const TPartRecAnalyseInfo* AFullAnalysis = nullptr);

    const std::vector<std::int32_t>& AnalysedDrives() const { return FDrives; }
    // Takes ADrives as the analysed drives (after a load merged them) and
    // indexes the found folders again.
    void Adopt(const std::vector<std::int32_t>& ADrives);
    // File-list indexes of the found entries of the analysed drives, in
    // file-list order, without the drives' top entries.
    std::vector<std::int32_t> Entries() const;
    // The names from below the drive's top entry down to the entry; empty
    // when its parent chain is broken or loops.
    std::vector<std::string> PathOf(std::int32_t AIndex) const;
    // ProbeJoinPath(PathOf(AIndex)), with each folder's own path worked out
    // once.
    std::string JoinedPathOf(std::int32_t AIndex) const;
    // The folder entry an entry lies in, -1 for none (or the top entry).
    std::int32_t ParentOf(std::int32_t AIndex) const;
    // The first found entry (in file-list order) on ADrive whose path, as
    // list prints it, is APath; -1 when none.
    std::int32_t EntryByPath(std::int32_t ADrive, const std::string& APath) const;

private:
    void IndexFolders();
    std::vector<std::int32_t> FDrives;
    TMemoryFolderTree FTree;
    // (drive, first cluster) of each folder -> its first entry in list order
    struct TFolderKey {
        std::int32_t Drive = 0;
        std::int64_t FirstCluster = 0;
        bool operator==(const TFolderKey&) const = default;
    };
    struct TFolderKeyHash {
        std::size_t operator()(const TFolderKey& AKey) const
        {
            return std::hash<std::int64_t>{}(AKey.FirstCluster) * 31 + static_cast<std::size_t>(AKey.Drive);
        }
    };
    std::unordered_map<TFolderKey, std::int32_t, TFolderKeyHash> FFolderByCluster;
    // Folders' joined paths: whether PathOf gave one, its length in names.
    struct TJoinedPath {
        bool Ok = false;
        std::size_t Depth = 0;
        std::string Text;
    };
    mutable std::unordered_map<std::int32_t, TJoinedPath> FJoinedPaths;
};

struct TProbeCommand;

// "IMAGE DRIVE PATH" or "IMAGE --file N", as cat, fragments, streams and
// preview take them: mounts and analyses the image (AFullAnalysis as Open
// takes it) and finds the entry. peOK with AIndex; a usage error through
// ACommand for other arguments; peFailed with a message when they name no
// file (with AFoldersToo, no entry).
int ProbeOpenNamedEntry(const TProbeCommand& ACommand, const std::vector<std::string>& AArgs,
                        const TPartRecAnalyseInfo* AFullAnalysis, bool AFoldersToo, TProbeFoundFiles& AFound,
                        std::int32_t& AIndex);

// One found entry as list prints it.
// With AIds the entry's first cluster ends the record.
void PrintFoundRecord(const TProbeFoundFiles& AFound, std::int32_t AIndex, bool AIds = false);

// The found path as list prints it: escaped names joined by "/".
std::string ProbeJoinPath(const std::vector<std::string>& ANames);
// "YYYY-MM-DD HH:MM:SS" rounded to the nearest second, "-" for 0.
std::string ProbeDateTimeText(TDateTime ADateTime);
// An optional drive-number argument: -1 when absent; false when it is no
// drive number.
bool ProbeOptionalDrive(const std::vector<std::string>& AArgs, std::size_t AIndex, std::int32_t& ADrive);

// A comma-separated list of analysis kinds (fat,exfat,ntfs,...,deep) as
// full takes it; false for an unknown name or an empty list.
bool ProbeParseTypes(const std::string& AList, TPartRecAnalyseTypes& ATypes);

// Takes "--full" (after the image) and "--types LIST" out of AArgs into
// ARest: AFull tells whether --full was among them, AAnalysis is the full
// analysis as the full command runs it (default: fat, exfat and the
// signature search; --types replaces them). False for a bad --types list.
bool ProbeTakeFullOptions(const std::vector<std::string>& AArgs, std::vector<std::string>& ARest, bool& AFull,
                          TPartRecAnalyseInfo& AAnalysis);

// The arguments without "--full"; AFull tells whether it was among them.
std::vector<std::string> ProbeTakeFullFlag(const std::vector<std::string>& AArgs, bool& AFull);
