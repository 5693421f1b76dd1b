/*
 * Mounts a disk image in the engine, analyses its drives and answers questions about the files
 * found there. The constructor builds the global models and analysers, Open fills them and ends by
 * indexing the folders, and the queries then walk the global file list by entry number. ParentOf
 * relies on that index, and PathOf climbs by calling ParentOf repeatedly. Because the state lives
 * in engine globals that the destructor frees, the object has to outlive all use of them. The free
 * functions at the end turn names, paths and dates into stable text and read a drive number from
 * an argument.
 */
#include "probe_Found.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalysers.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"

namespace {

// The colon keeps the two numbers apart: drive 1 with cluster 23 gives "1:23" and drive 12 with
// cluster 3 gives "12:3", which would otherwise both read "123".
std::string FolderKey(std::int32_t ADrive, std::int64_t AFirstCluster)
{
    return std::to_string(ADrive) + ":" + std::to_string(AFirstCluster);
}

// Nesting deeper than this is taken as a loop of parent numbers.
constexpr std::size_t MaxPathDepth = 4096;

}  // namespace

TProbeFoundFiles::TProbeFoundFiles()
{
    // The probe lives in tools/ of the build tree, the language files one
    // folder up; the engine's texts (folder names, messages) come from them.
    std::error_code ec;
    // The path is moved up one folder just when the present one has no language files and the
    // upper one does. The error_code overloads report a failed check as false instead of throwing.
    // This must precede LoadCommonLanguage, which depends on the path.
    if (!std::filesystem::is_directory(GetLanguagePath(), ec) &&
        std::filesystem::is_directory(GetAppPath() + "../Language", ec))
        SetAppPath(GetAppPath() + "../");
    LoadCommonLanguage("English");
    CreateEngineModels();
    CreateEngineAnalysers();
    Folders->AssignTreeView(&FTree);
    // The main window raises and lowers the flag for each analysis.
    OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
}

TProbeFoundFiles::~TProbeFoundFiles()
{
    // Tear-down runs against the order of construction. The tree is detached from Folders first
    // because FTree is a member and dies with this object, and the analysers go before the models.
    OnChangeAnalysingStatus = nullptr;
    if (Folders)
        Folders->AssignTreeView(nullptr);
    FreeEngineAnalysers();
    FreeEngineModels();
}

bool TProbeFoundFiles::Open(const std::string& AImage, std::int32_t ADrive)
{
    // The count before and after mounting brackets the entries this image added, first up to but
    // not including last. Drives mounted earlier are therefore neither analysed nor accepted as
    // ADrive.
    const std::int32_t first = Drives->Count();
    if (!Drives->Mount(AImage)) {
        std::fprintf(stderr, "velmora-probe: cannot mount %s\n", AImage.c_str());
        return false;
    }
    const std::int32_t last = Drives->Count();
    if (ADrive >= 0 && (ADrive < first || ADrive >= last)) {
        std::fprintf(stderr, "velmora-probe: no drive %d in %s\n", ADrive, AImage.c_str());
        return false;
    }
    // A negative ADrive selects the image's entries with a recognised file system, while an
    // explicit number is taken even when its file system is unknown. Since last was read before
    // the analysis, drives added later do not join FDrives; Entries reaches sub-drives through
    // their parent.
    for (std::int32_t n = first; n < last; ++n) {
        const TDriveInfo* d = Drives->Get(n);
        const bool holdsVolume = d && d->FileSystem != TFileSystem::fsUnknown;
        if (ADrive >= 0 ? n == ADrive : holdsVolume)
            FDrives.push_back(n);
    }
    // Each drive gets its top entry and tree node, then the fast analysis
    // runs on that node as the analysis wizard runs it.
    for (const std::int32_t n : FDrives) {
        const TDriveInfo* d = Drives->Get(n);
        TTreeNode node = Folders->AddParent(d->Caption, n, FileMarkers::Root, d->DriveIcon, nullptr);
        PartRecAnalyseInfo = TPartRecAnalyseInfo{};
        Folders->AnalyseNode(node, false);
    }
    // The index stores positions in the file list, so it is built after the last analysis has
    // added its entries.
    IndexFolders();
    return true;
}

void TProbeFoundFiles::IndexFolders()
{
    FFolderByCluster.clear();
    const TFileArray& list = Files->List;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TFile& f = list[i];
        // A folder that names itself as parent is left out, so its children do not resolve to it.
        // When two folders share a drive and first cluster, emplace keeps the earlier one in the
        // list.
        if (f.FileInfo.blnFolder && f.ParentCluster != f.FileInfo.FirstCluster)
            FFolderByCluster.emplace(FolderKey(f.FileInfo.aDriveNumber, f.FileInfo.FirstCluster),
                                     static_cast<std::int32_t>(i));
    }
}

std::vector<std::int32_t> TProbeFoundFiles::Entries() const
{
    const std::unordered_set<std::int32_t> drives(FDrives.begin(), FDrives.end());
    std::vector<std::int32_t> result;
    const TFileArray& list = Files->List;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TFile& f = list[i];
        // Sub-drives of an analysed disk belong to it.
        const TDriveInfo* d = Drives->Get(f.FileInfo.aDriveNumber);
        const bool analysed = drives.count(f.FileInfo.aDriveNumber) ||
                              (d && d->IsSubDrive &&
                               drives.count(Drives->GetParentDriveForSubDrive(f.FileInfo.aDriveNumber)));
        if (analysed && f.ParentCluster != FileMarkers::Unselected)
            result.push_back(static_cast<std::int32_t>(i));
    }
    return result;
}

// Returns -1 where the climb should stop: a bad index, an unselected entry or parent, no indexed
// folder at the parent cluster, or a lookup that lands on the entry itself. PathOf uses that value
// as its end mark.
std::int32_t TProbeFoundFiles::ParentOf(std::int32_t AIndex) const
{
    if (Files->IsWrongNumber(AIndex))
        return -1;
    const TFile& f = Files->List[static_cast<std::size_t>(AIndex)];
    if (f.ParentCluster == FileMarkers::Unselected)
        return -1;
    const auto it = FFolderByCluster.find(FolderKey(f.FileInfo.aDriveNumber, f.ParentCluster));
    if (it == FFolderByCluster.end() || it->second == AIndex)
        return -1;
    const TFile& parent = Files->List[static_cast<std::size_t>(it->second)];
    return parent.ParentCluster == FileMarkers::Unselected ? -1 : it->second;
}

// Names are put in front while climbing, so the result runs from the topmost folder down to the
// entry. A negative AIndex gives an empty list; otherwise it must be a valid list position, as the
// name is read without a check.
std::vector<std::string> TProbeFoundFiles::PathOf(std::int32_t AIndex) const
{
    std::vector<std::string> names;
    std::unordered_set<std::int32_t> visited;
    for (std::int32_t i = AIndex; i >= 0; i = ParentOf(i)) {
        // Damaged parent numbers can form a ring, such as A in B and B in A. Meeting an entry
        // twice, or passing the depth limit, drops the whole path instead of returning part of it.
        if (!visited.insert(i).second || names.size() > MaxPathDepth)
            return {};
        names.insert(names.begin(), Files->List[static_cast<std::size_t>(i)].FileInfo.strName);
    }
    return names;
}

std::string ProbeEscapeName(const std::string& AName)
{
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(AName.size());
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and count as below 0x20. A slash is 0x2f, so the shift gives 2 and the mask gives 15,
    // written as \x2f.
    for (unsigned char c : AName) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || c == '/') {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Slashes inside names are already escaped, so a plain "/" in the result is a separator between
// two names.
std::string ProbeJoinPath(const std::vector<std::string>& ANames)
{
    std::string path;
    for (const std::string& name : ANames) {
        if (!path.empty())
            path += '/';
        path += ProbeEscapeName(name);
    }
    return path;
}

std::string ProbeDateTimeText(TDateTime ADateTime)
{
    if (ADateTime == 0 || !std::isfinite(ADateTime) || std::fabs(ADateTime) > 3.0e6)
        return "-";
    // The whole value is rounded to seconds before it is split, so a time just short of midnight
    // carries into the next day instead of printing 60 seconds. The limit above keeps the product
    // far inside the range of long long.
    const long long seconds = std::llround(ADateTime * 86400.0);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date of a day count (days since 1970-01-01 after the shift).
    long long z = days - 25569 + 719468;
    // Years are counted from March, which puts the leap day last, in eras of 146097 days (400
    // years). For day 25569, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10. That
    // gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month, day,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

bool ProbeDriveNumber(const char* AText, std::int32_t& ADrive)
{
    // A null text means no drive was given and succeeds with -1. Empty text, trailing characters
    // ("12x"), negatives and numbers above 1000000 fail and leave -1. The upper limit also catches
    // strtol's overflow result and makes the cast below lossless.
    ADrive = -1;
    if (!AText)
        return true;
    char* end = nullptr;
    const long n = std::strtol(AText, &end, 10);
    if (!*AText || *end || n < 0 || n > 1000000)
        return false;
    ADrive = static_cast<std::int32_t>(n);
    return true;
}
