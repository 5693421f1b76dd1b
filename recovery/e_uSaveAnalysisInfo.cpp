/*
 * Writes the analysed drives and their file entries to one file, and merges such a file back into
 * the current drive, file and folder lists. Save and Load each reset the shared state, run their
 * job under the progress window and then let ShowResult turn that state into a message. A job
 * reports through FOperationResult, FCanAbort, FLastError and FDrivesAdded, so one object can
 * serve only one run at a time. Loading reads the whole file first, then places the drives,
 * rewrites the drive numbers, adds the entries and fills the trees; each step relies on the
 * numbers settled before it.
 */
#include "e_uSaveAnalysisInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "e_uDaiFormat.h"

TSaveAnalysisInfo SaveAnalysisInfo;

namespace {

// Yield to the window at most every this many file entries: one round of
// the event loop per entry would make a large load many times slower.
constexpr std::size_t EntriesPerYield = 1024;

// SaveJob asks this twice, once for the stored count and once for the drives it writes, so the
// answer must not change between the two passes.
bool AnalysedDrive(const TDriveInfo& D)
{
    return D.Analysed != TAnalyseInformation::aiNone || D.DeepAnalysed != TAnalyseInformation::aiNone;
}

// The Linux drive-string kind is not stored; it follows from the record:
// a RAID set by its type, an existing block device as a device, any other
// path as an image file. Reads go through the sector path's read-only gate
// (regular files and block devices only) whatever the kind.
TDriveStringKind DeriveDriveKind(const TDriveInfo& D)
{
    // Tested before the path, so a RAID set with an empty path is still a RAID set.
    if (D.DriveTypes.Has(TDriveType::dtRaid))
        return TDriveStringKind::dskRaid;
    if (D.Drive.empty())
        return TDriveStringKind::dskNone;
    struct stat st {};
    // stat follows symbolic links, so a link to a block device counts as a device. A path that
    // can't be queried falls through to the image kind.
    if (::stat(D.Drive.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return D.DriveTypes.Has(TDriveType::dtPhysical) ? TDriveStringKind::dskDevice
                                                         : TDriveStringKind::dskVolume;
    return TDriveStringKind::dskImage;
}

// Path and letter are not compared, because they can differ between runs: a disk saved as /dev/sdb
// still matches when it is now /dev/sdc. One differing field among those below is enough to refuse
// the match.
bool SameSavedDrive(const TDriveInfo& A, const TDriveInfo& R)
{
    return A.VolumeName == R.VolumeName && A.Serial == R.Serial && A.DriveTypes == R.DriveTypes &&
           A.PartitionType == R.PartitionType && A.DefaultSystem == R.DefaultSystem &&
           A.DefaultFirstSector == R.DefaultFirstSector && A.DefaultBytesPerSector == R.DefaultBytesPerSector &&
           A.DefaultSectorsCount == R.DefaultSectorsCount &&
           A.DefaultSectorsPerCluster == R.DefaultSectorsPerCluster;
}

// An empty translation gives way to ADefault, which may itself be empty; the caller then gets an
// empty line.
std::string TextOf(TLangTable& ATable, int AIndex, const char* ADefault)
{
    const std::string t = ATable[AIndex];
    return t.empty() ? std::string(ADefault) : t;
}

TDateTime LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    TDateTime v = 0;
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. If the encoding
    // fails without setting v, the result is 0.
    TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, v);
    return v;
}

}  // namespace

void TSaveAnalysisInfo::Link(TDrives* ADrives, TFiles* AFiles, TFolders* AFolders)
{
    FDrives = ADrives;
    FFiles = AFiles;
    FFolders = AFolders;
}

// The choice is made at each call, so a list that was not linked follows the program-wide pointer
// even when that is assigned later.
TDrives* TSaveAnalysisInfo::LinkedDrives() const { return FDrives ? FDrives : Drives; }
TFiles* TSaveAnalysisInfo::LinkedFiles() const { return FFiles ? FFiles : Files; }
TFolders* TSaveAnalysisInfo::LinkedFolders() const { return FFolders ? FFolders : Folders; }

std::string TSaveAnalysisInfo::GetDefaultFileName(const std::string& FileExt)
{
    try {
        // A short date may contain separators that a file name can't hold, such as slashes; these
        // become underscores.
        const std::string date = ReplaceInvalidNameChars(FormatFileDate("ddddd", LocalNow()), "_");
        return "Velmora (" + date + ")." + FileExt;
    } catch (...) {
        return {};
    }
}

// ---- Save --------------------------------------------------------------------

bool TSaveAnalysisInfo::Save(const std::string& FileName, bool CanSaveThumbnails)
{
    bool result = false;
    try {
        // Cleared first, so that ShowResult can't report drives or errors of an earlier run.
        FDrivesAdded.clear();
        FLastError.clear();
        FFileName = FileName;
        FCanSaveThumbnails = CanSaveThumbnails;
        FOperationResult = false;
        FCanAbort = false;
        // The outcome is taken from FOperationResult and not from the call itself, so ShowProgress
        // must not return before the job has ended.
        EngineHooks::ShowProgress(TextOf(Lang_s_SaveAnalysisInfo, 4, "Saving analysis information..."),
                                  [this](const std::function<bool(double)>& AProgress) { return SaveJob(AProgress); });
        result = FOperationResult;
    } catch (...) {
        result = FOperationResult = false;
    }
    // ShowResult reads FDrivesAdded, so it must run before the list is handed to FLastDrivesAdded
    // and emptied.
    ShowResult(true);
    FLastDrivesAdded = FDrivesAdded;
    FDrivesAdded.clear();
    return result;
}

bool TSaveAnalysisInfo::SaveJob(const std::function<bool(double)>& AProgress)
{
    FOperationResult = false;
    FCanAbort = false;
    TDrives* drives = LinkedDrives();
    TFiles* files = LinkedFiles();
    if (!drives || !files || FFileName.empty()) {
        FLastError = "nothing to save";
        return false;
    }
    // Written under a temporary name in the same folder and renamed over
    // the target only when complete: a cancelled or failed save leaves an
    // existing file as it was.
    std::string temp = FFileName + ".XXXXXX";
    // mkstemp replaces the six X characters inside temp itself, so temp holds the real name for
    // the rename and unlink below. It creates the file for the owner only, hence the wider mode
    // set next.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        FLastError = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    bool done = false;
    try {
        const auto yield = [&](double AFraction) {
            // The flag is set but not cleared here: once the window has refused, later yields in
            // this job also return false.
            if (!AProgress(AFraction))
                FCanAbort = true;
            return !FCanAbort;
        };
        TDaiWriter w(fd);
        WriteDaiHeader(w, FCanSaveThumbnails);
        if (yield(0)) {
            w.Bytes(Dai::SectionMarker, sizeof Dai::SectionMarker);
            std::int32_t count = 0;
            // The count stands in front of the drive records, so it has to be known before the
            // first one is written.
            for (const TDriveInfo& d : drives->List)
                count += AnalysedDrive(d) ? 1 : 0;
            w.S4(count);
            bool go = yield(0);
            for (std::int32_t i = 0; go && i < drives->Count(); ++i) {
                const TDriveInfo& d = drives->List[static_cast<std::size_t>(i)];
                if (!AnalysedDrive(d))
                    continue;
                // The list index is stored with the drive, gaps included, because the file entries
                // name their drives by it. With drives 0 and 2 analysed, the count is 2 and the
                // stored numbers are 0 and 2.
                WriteDaiDrive(w, i, d);
                FDrivesAdded.push_back({i, i});
                go = yield(0);
            }
            if (go) {
                w.Bytes(Dai::SectionMarker, sizeof Dai::SectionMarker);
                const std::size_t n = files->List.size();
                // The count is stored as a signed 32-bit number; a longer list would wrap.
                if (n > static_cast<std::size_t>(INT32_MAX))
                    throw TDaiWriteError("too many entries");
                w.S4(static_cast<std::int32_t>(n));
                for (std::size_t i = 0; go && i < n; ++i) {
                    WriteDaiFile(w, files->List[i]);
                    // The last entry yields as well, so progress ends at 1: with 2500 entries the
                    // yields come after 1024, 2048 and 2500.
                    if ((i + 1) % EntriesPerYield == 0 || i + 1 == n)
                        go = yield(static_cast<double>(i + 1) / static_cast<double>(n));
                }
            }
            if (go) {
                w.Bytes(Dai::EndMarker, sizeof Dai::EndMarker);
                // The writer's buffer has to reach the descriptor before fsync, and the data has
                // to reach the disk before the rename. Otherwise a crash could leave the target's
                // name on an incomplete file.
                w.Flush();
                if (::fsync(fd) != 0)
                    throw TDaiWriteError(std::string("cannot write the file: ") + std::strerror(errno));
                done = true;
            }
        }
    } catch (const std::exception& e) {
        FLastError = e.what();
        done = false;
    } catch (...) {
        FLastError = "the file could not be written";
        done = false;
    }
    // close can still report a delayed write error, which must stop the rename. After an earlier
    // failure its result is ignored, so the first error text stays.
    if (::close(fd) != 0 && done) {
        FLastError = std::string("cannot write the file: ") + std::strerror(errno);
        done = false;
    }
    // Within one folder rename replaces the target in a single step; a reader sees either the old
    // file or the complete new one.
    if (done && ::rename(temp.c_str(), FFileName.c_str()) != 0) {
        FLastError = std::string("cannot replace the file: ") + std::strerror(errno);
        done = false;
    }
    if (!done) {
        ::unlink(temp.c_str());
        if (FCanAbort)
            FDrivesAdded.clear();
        return false;
    }
    FOperationResult = true;
    return true;
}

// ---- Load --------------------------------------------------------------------

bool TSaveAnalysisInfo::Load(const std::string& FileName, bool WithThumbnailsOnly)
{
    bool result = false;
    try {
        FDrivesAdded.clear();
        FLastError.clear();
        FFileName = FileName;
        FWithThumbnailsOnly = WithThumbnailsOnly;
        FOperationResult = false;
        FIncorrectVersion = false;
        FCanAbort = false;
        EngineHooks::ShowProgress(TextOf(Lang_s_SaveAnalysisInfo, 5, "Loading analysis information..."),
                                  [this](const std::function<bool(double)>& AProgress) { return LoadJob(AProgress); });
        result = FOperationResult;
    } catch (...) {
        result = FOperationResult = false;
        // An exception in the tree filling or in OnLoaded leaves LoadJob before it resets this
        // flag, so it is reset here.
        LoadingAnalysisInfo = false;
    }
    ShowResult(false);
    FLastDrivesAdded = FDrivesAdded;
    FDrivesAdded.clear();
    return result;
}

bool TSaveAnalysisInfo::LoadJob(const std::function<bool(double)>& AProgress)
{
    FOperationResult = false;
    FIncorrectVersion = false;
    FCanAbort = false;
    TDrives* drives = LinkedDrives();
    TFiles* files = LinkedFiles();
    TFolders* folders = LinkedFolders();
    if (!drives || !files) {
        FLastError = "no drive list";
        return false;
    }
    const auto yield = [&](double AFraction) {
        if (!AProgress(AFraction))
            FCanAbort = true;
        return !FCanAbort;
    };

    // 1. Read and check the whole file; nothing is merged before it passed.
    TDaiContent content;
    {
        // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. The check below then turns both away.
        const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            FLastError = std::string("cannot open the file: ") + std::strerror(errno);
            return false;
        }
        struct stat st {};
        // The check is made on the open descriptor, so it concerns the very file that is read
        // afterwards.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            FLastError = "not a regular file";
            return false;
        }
        bool complete = false;
        try {
            TDaiReader r(fd);
            r.OnYield = [&] { return yield(0); };
            complete = ReadDaiContent(r, FWithThumbnailsOnly, content);
        } catch (const TDaiFormatError& e) {
            FIncorrectVersion = e.IncorrectVersion;
            FLastError = e.what();
        } catch (const std::bad_alloc&) {
            FLastError = "not enough memory to read the file";
        } catch (const std::exception& e) {
            FLastError = e.what();
        }
        ::close(fd);
        // A format error, a read error and a cancel during reading all end here, with the drive
        // and file lists untouched.
        if (!complete)
            return false;
    }

    // 2. Merge.
    LoadingAnalysisInfo = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    // Each pair's new number follows the renumbering that deleting drives
    // does; a pair whose drive is deleted later is dropped.
    struct TPair {
        // The number the file uses for the drive; sub-drives, RAID members and file entries refer
        // to it.
        std::int32_t Old;
        std::unique_ptr<TDrives::TTrackedNumber> New;
        std::vector<std::int32_t> FileSubDrives;  // SubDrives as the file holds them
        std::vector<std::int32_t> FileRaidDisks;  // RaidInfo.Disks' numbers as read
    };
    std::vector<TPair> pairs;
    // Keeps two saved drives from claiming the same current drive: of two identical saved records,
    // the second must find another match or stand by itself.
    const auto isNewOfPair = [&](std::int32_t N) {
        for (const TPair& p : pairs)
            if (!p.New->Deleted && p.New->Value == N)
                return true;
        return false;
    };
    // If the file holds a number twice, the first pair still alive wins. ANew is left as it was
    // when nothing matches.
    const auto newOf = [&](std::int32_t AOld, std::int32_t& ANew) {
        for (const TPair& p : pairs)
            if (p.Old == AOld && !p.New->Deleted) {
                ANew = p.New->Value;
                return true;
            }
        return false;
    };
    // The drives as they were numbered when the load began: a saved number
    // names, first of all, the drive that had it then, also after deleted
    // sub-drives renumbered the list.
    std::vector<std::unique_ptr<TDrives::TTrackedNumber>> origin;
    for (std::int32_t n = 0; n < drives->Count(); ++n)
        origin.push_back(std::make_unique<TDrives::TTrackedNumber>(*drives, n));
    bool cancelled = false;
    try {
        for (TDaiDrive& saved : content.Drives) {
            TDriveInfo& r = saved.Info;
            const std::int32_t s = saved.Number;
            std::int32_t first = -1;
            // The number comes from the file, so its range is checked before it is used as an
            // index.
            if (s >= 0 && static_cast<std::size_t>(s) < origin.size() && !origin[static_cast<std::size_t>(s)]->Deleted)
                first = origin[static_cast<std::size_t>(s)]->Value;
            std::int32_t found = -1;
            // The round with k = -1 tries the drive that had the saved number, then the list is
            // walked from 0 without it. With four drives and first = 3 the order is 3, 0, 1, 2.
            // This favours the old place when several drives look alike.
            for (std::int32_t k = -1; k < drives->Count() && found < 0; ++k) {
                const std::int32_t n = k < 0 ? first : k;
                if (k >= 0 && k == first)
                    continue;
                if (drives->IsWrongNumber(n) || isNewOfPair(n))
                    continue;
                if (SameSavedDrive(drives->List[static_cast<std::size_t>(n)], r))
                    found = n;
            }
            // New is still null here, and the lookups above dereference it, so a pair may enter
            // the list only once its tracked number is set.
            TPair pair{s, nullptr, r.SubDrives, {}};
            for (const TRaidDisk& disk : r.RaidInfo.Disks)
                pair.FileRaidDisks.push_back(disk.DriveNumber);
            if (found >= 0) {
                auto tracked = std::make_unique<TDrives::TTrackedNumber>(*drives, found);
                if (folders && folders->TreeView())
                    if (TTreeNode node = folders->GetDriveRootNode(found))
                        folders->TreeView()->Collapse(node);
                // Deleting sub-drives can shift the drive itself: if drive 5 loses a sub-drive
                // numbered 3, it becomes 4. From here on tracked->Value is used, and found is out
                // of date.
                drives->DeleteSubdrives(tracked->Value);
                if (tracked->Deleted)
                    continue;
                // The drive's present entries go first, so the saved ones replace them instead of
                // being added to them.
                files->Clear(tracked->Value, false);
                TDriveInfo& d = drives->List[static_cast<std::size_t>(tracked->Value)];
                // Path, letter and kind describe the current run, so they are carried over into
                // the saved record. ParentClusters must be moved out as well before the assignment
                // overwrites d.
                r.Drive = d.Drive;
                r.DriveLetter = d.DriveLetter;
                r.DriveKind = d.DriveKind;
                r.ParentClusters = std::move(d.ParentClusters);
                d = r;
                pair.New = std::move(tracked);
                pairs.push_back(std::move(pair));
            } else {
                // A saved drive without a match is added only if it can exist by itself. A
                // sub-drive needs a living parent among the pairs, so the parent must come earlier
                // in the file. Other drives must be found, mounted or virtual ones; an absent disk
                // of another type is left out, and its entries are dropped later.
                bool canStand = false;
                if (TDrives::IsSubDrive(&r)) {
                    for (const TPair& p : pairs)
                        for (const std::int32_t sub : p.FileSubDrives)
                            canStand = canStand || (sub == s && !p.New->Deleted);
                } else {
                    canStand = r.DriveTypes.Has(TDriveType::dtFound) || r.DriveTypes.Has(TDriveType::dtMounted) ||
                               r.DriveTypes.Has(TDriveType::dtVirtual);
                }
                if (!canStand)
                    continue;
                r.DriveKind = DeriveDriveKind(r);
                r.ParentClusters.clear();
                // A sub-drive's parent lists it under its new number before
                // it is added, so that it goes under its parent's node.
                const std::int32_t next = drives->Count();
                r.SubDrives.clear();
                for (TPair& p : pairs) {
                    if (p.New->Deleted)
                        continue;
                    TDriveInfo& parent = drives->List[static_cast<std::size_t>(p.New->Value)];
                    // Position k means the same sub-drive in both lists while the parent still
                    // holds the file's numbers. If the file lists {1, 2}, s is 2 and there are
                    // five drives now, SubDrives[1] becomes 5.
                    for (std::size_t k = 0; k < p.FileSubDrives.size() && k < parent.SubDrives.size(); ++k)
                        if (p.FileSubDrives[k] == s && TDrives::IsSubDrive(&r))
                            parent.SubDrives[k] = next;
                }
                r.SubDrives = pair.FileSubDrives;
                const std::int32_t n = drives->Add(r, true);
                // The number already entered at the parent then matches no pair, and disappears
                // when the sub-drive lists are rebuilt below.
                if (n < 0)
                    continue;
                pair.New = std::make_unique<TDrives::TTrackedNumber>(*drives, n);
                pairs.push_back(std::move(pair));
            }
            // A cancel ends only the placing of drives. Those already merged stay, so their inner
            // numbers are still put right below.
            if (!yield(0)) {
                cancelled = true;
                break;
            }
        }

        // Drive numbers inside the merged drives, from the numbers the file
        // held: a sub-drive number that matches no pair names no drive of
        // this run and is dropped; a RAID member that matches none stays.
        for (const TPair& p : pairs) {
            if (p.New->Deleted)
                continue;
            TDriveInfo& d = drives->List[static_cast<std::size_t>(p.New->Value)];
            // Rebuilt from the file's numbers, because the list may hold a mixture of old and new
            // ones by now. With {4, 7} in the file and only 4 paired, to drive 2, the result is
            // {2}.
            d.SubDrives.clear();
            for (const std::int32_t old : p.FileSubDrives) {
                std::int32_t n = -1;
                if (newOf(old, n))
                    d.SubDrives.push_back(n);
            }
            for (std::size_t k = 0; k < p.FileRaidDisks.size() && k < d.RaidInfo.Disks.size(); ++k) {
                std::int32_t n = -1;
                d.RaidInfo.Disks[k].DriveNumber = newOf(p.FileRaidDisks[k], n) ? n : p.FileRaidDisks[k];
            }
        }

        // 3. The entries.
        std::unordered_map<std::int32_t, std::int32_t> numbers;
        // The map is made once the last drive is placed, since numbers can shift until then.
        // emplace keeps the first pair for a repeated number, as newOf does.
        for (const TPair& p : pairs)
            if (!p.New->Deleted)
                numbers.emplace(p.Old, p.New->Value);
        const std::size_t count = content.Files.size();
        for (std::size_t i = 0; !cancelled && i < count; ++i) {
            TFile& f = content.Files[i];
            if (TFiles::IsRootDir(f.FileInfo))
                continue;
            // An entry whose drive found no place is dropped. With pairs 0 to 3 and 2 to 4, an
            // entry of drive 1 is skipped and one of drive 2 moves to drive 4.
            const auto it = numbers.find(f.FileInfo.aDriveNumber);
            if (it == numbers.end())
                continue;
            f.FileInfo.aDriveNumber = it->second;
            f.FileInfo.IconIndex = -1;
            const std::int32_t index = files->Add(f.FileInfo, f.ParentCluster, true);
            if (index >= 0) {
                const TDriveInfo* d = drives->Get(it->second);
                const bool deep = TFiles::IsDeepAnalyse(f.FileInfo);
                // The last folder having this index as its Id shows that the folder list ends with
                // the entry just added; other entries pass by.
                if (deep && d && d->DeepAnalysed == TAnalyseInformation::aiNone && folders &&
                    !folders->List.empty() && folders->List.back().Id == index)
                    folders->AddNil(folders->List.back().TN);
                // The icon is set on the stored entry, through the index that Add returned. Only
                // APFS entries directly below the root and not from deep analysis get it.
                if (d && d->FileSystem == TFileSystem::fsAPFS && f.ParentCluster == FileMarkers::Root && !deep)
                    files->List[static_cast<std::size_t>(index)].FileInfo.IconIndex = ModelIcons.DiskNormal;
            }
            if ((i + 1) % EntriesPerYield == 0 && !yield(static_cast<double>(i + 1) / static_cast<double>(count)))
                cancelled = true;
        }
        // A cancel answered to this last call still counts: it sets FCanAbort, which is read after
        // the try block.
        if (!cancelled)
            yield(1);
    } catch (...) {
        // Drives merged before the exception stay in the list. The text makes the load fail at the
        // end, while the steps between still run for those drives.
        FLastError = "the analysis could not be merged";
        cancelled = cancelled || FCanAbort;
    }
    cancelled = cancelled || FCanAbort;

    // Taken only now, when the placing can shift no number any more. These are plain copies, which
    // stop following the drive list once the pairs are cleared.
    for (const TPair& p : pairs)
        if (!p.New->Deleted)
            FDrivesAdded.push_back({p.Old, p.New->Value});
    pairs.clear();
    origin.clear();

    // 4. The merged drives' folder trees.
    if (folders)
        for (const TDriveAdded& p : FDrivesAdded)
            if (!drives->IsSubDrive(p.NewNumber))
                if (TTreeNode node = folders->GetDriveRootNode(p.NewNumber)) {
                    // This also runs after a cancel or an error, because drives merged by then
                    // remain and need their folders. Sub-drives are passed over, and messages are
                    // handled between drives to keep the window responsive.
                    folders->FillDriveNodes(node);
                    ProcessMessages();
                }
    // The handler hears only of complete loads, and it runs while LoadingAnalysisInfo is still
    // set.
    if (!cancelled && FLastError.empty() && OnLoaded) {
        std::vector<std::int32_t> numbersNow;
        for (const TDriveAdded& p : FDrivesAdded)
            numbersNow.push_back(p.NewNumber);
        OnLoaded(numbersNow);
    }
    LoadingAnalysisInfo = false;
    if (cancelled || !FLastError.empty())
        return false;
    FOperationResult = true;
    return true;
}

// ---- Messages ------------------------------------------------------------------

void TSaveAnalysisInfo::ShowResult(bool ASave)
{
    TDrives* drives = LinkedDrives();
    // A load in which no saved drive found a place succeeds with an empty list, and so gets the
    // warning below.
    if (FOperationResult && !FDrivesAdded.empty()) {
        std::string text = ASave ? TextOf(Lang_s_SaveAnalysisInfo, 6, "")
                                 : TextOf(Lang_s_SaveAnalysisInfo, 8, "") + "\r\n" +
                                       TextOf(Lang_s_SaveAnalysisInfo, 9, "");
        text += "\r\n";
        for (const TDriveAdded& p : FDrivesAdded) {
            // A number with no drive behind it leaves an empty line in place of a caption.
            const TDriveInfo* d = drives ? drives->Get(p.NewNumber) : nullptr;
            text += "\r\n" + (d ? d->Caption : std::string());
        }
        ShowMessageBox(text, EngineHooks::MB_ICONINFORMATION);
    } else if (FCanAbort) {
        // Cancelled: no message.
    } else {
        std::string text = ASave ? TextOf(Lang_s_SaveAnalysisInfo, 7, "The analysis information could not be saved.")
                                 : TextOf(Lang_s_SaveAnalysisInfo, 10, "No analysis information could be loaded.");
        // Only a load can meet a file of the wrong version, so the extra line is left out for a
        // save.
        if (!ASave && FIncorrectVersion)
            text += "\r\n" + TextOf(Lang_s_SaveAnalysisInfo, 11, "");
        ShowMessageBox(text, EngineHooks::MB_ICONWARNING);
    }
}
