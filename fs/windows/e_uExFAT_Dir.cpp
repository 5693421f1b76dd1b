// exFAT directory entry sets and the breadth-first walk of a volume's
// folders.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uExFAT.h"
#include "e_uExFAT_Layout.h"

using namespace ExFATLayout;

namespace {

// The bytes are compared as unsigned because the text is UTF-8: with a signed char, the bytes of a
// non-ASCII letter would be negative and trimmed as if they were blanks. Text of nothing but
// blanks and control characters comes back empty, which FlushEntrySet takes as no name.
std::string TrimText(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Copies ACount little-endian 16-bit units out of one entry. The callers cut the count to what the
// entry holds before calling, so a count read from disk must not be passed in as it stands.
std::u16string UnitsAt(const std::uint8_t* e, std::size_t AOffset, std::size_t ACount)
{
    std::u16string units;
    units.reserve(ACount);
    for (std::size_t k = 0; k < ACount; ++k)
        units.push_back(static_cast<char16_t>(ReadLE(e, kEntryBytes, AOffset + 2 * k, 2)));
    return units;
}

std::uint8_t TypeOf(const std::uint8_t* e) { return e[0]; }

// The end of the last non-zero byte of ABuf (0 when all are zero).
std::size_t UsedEnd(const std::vector<std::uint8_t>& ABuf)
{
    std::size_t n = ABuf.size();
    while (n > 0 && ABuf[n - 1] == 0) --n;
    return n;
}
// Matches a live type and the same type with the in-use bit cleared, which is how exFAT marks an
// entry as deleted. Deleted sets therefore run through the same decoding as live ones.
bool IsType(std::uint8_t AType, std::uint8_t ALive) { return AType == ALive || AType == (ALive & ~kInUseBit); }

}  // namespace

// ---- Pure decoders ----

TDateTime TexFAT::ExFATTimeToDateTime(std::uint32_t AStamp, std::uint8_t ATenMs, std::uint8_t AZone)
{
    // Seconds are stored in steps of two, so a stored 29 means 58; the odd second and the fraction
    // come from ATenMs below.
    const int sec = static_cast<int>(AStamp & 0x1F) * 2;
    const int min = static_cast<int>((AStamp >> 5) & 0x3F);
    const int hour = static_cast<int>((AStamp >> 11) & 0x1F);
    const int day = static_cast<int>((AStamp >> 16) & 0x1F);
    const int month = static_cast<int>((AStamp >> 21) & 0x0F);
    const int year = 1980 + static_cast<int>(AStamp >> 25);
    TDateTime value = 0;
    // An all-zero stamp decodes to month 0 and day 0, which is no date; a refused stamp is
    // returned as 0.
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, 0, value)) return 0;
    // TDateTime counts days, hence the division by the milliseconds of a day: an ATenMs of 150
    // adds 1500 ms.
    value += static_cast<double>(ATenMs) * 10.0 / 86400000.0;
    // A stamp whose zone byte is not marked valid is the writer's local
    // clock time: it is shown as it stands. A valid zone gives the offset
    // from UTC in quarter hours (signed 7 bits).
    if ((AZone & 0x80) == 0) return value;
    int quarters = AZone & 0x7F;
    // Extends the sign of the 7-bit value: 0x70 is 112, has bit 0x40 set and becomes -16 quarters,
    // or four hours behind UTC. Subtracting that offset moves the stamp four hours forward, to
    // UTC.
    if (quarters & 0x40) quarters -= 0x80;
    value -= static_cast<double>(quarters) * 15.0 / 1440.0;
    return UtcToLocalTime(value);
}

bool TexFAT::IsDirectoryStart(const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset, bool ARoot)
{
    // The offset is compared first so that the unsigned subtraction cannot wrap round; three whole
    // entries must follow it.
    if (!buf || AOffset > ALength || ALength - AOffset < 3 * kEntryBytes) return false;
    const std::uint8_t* e = buf + AOffset;
    const std::uint8_t t0 = TypeOf(e), t1 = TypeOf(e + kEntryBytes), t2 = TypeOf(e + 2 * kEntryBytes);
    if (ARoot) {
        // Bitmap and up-case entries are accepted in either order, but only in their live form,
        // while the label before them may have its in-use bit cleared.
        auto system = [](std::uint8_t t) { return t == kTypeBitmap || t == kTypeUpCase; };
        return IsType(t0, kTypeLabel) && system(t1) && system(t2);
    }
    return IsType(t0, kTypeFile) && IsType(t1, kTypeStream) && IsType(t2, kTypeName);
}

// Only a live label entry counts here, unlike in IsDirectoryStart; a label with a count of 0 also
// gives an empty string.
std::string TexFAT::LabelOf(const std::uint8_t* buf, std::size_t ALength)
{
    if (!buf || ALength < kEntryBytes || buf[0] != kTypeLabel || buf[kLabelCount] == 0) return std::string();
    // The entry holds fifteen units; a larger count is cut to them.
    const std::size_t count = std::min<std::size_t>(buf[kLabelCount], kLabelMaxUnits);
    return TrimText(Utf16ToUtf8(UnitsAt(buf, kLabelUnits, count)));
}

// Adds one entry to the set being built in AState and leaves it to the caller to hand finished
// sets on. False with AllZero set means an empty entry or too few bytes left; false with AllZero
// clear means a type not handled here, such as a bitmap entry.
bool TexFAT::ParseEntry(const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset, bool DirDeleted,
                        bool& AllZero, TExFATEntryState& AState)
{
    AllZero = true;
    if (!buf || AOffset > ALength || ALength - AOffset < kEntryBytes) return false;
    const std::uint8_t* e = buf + AOffset;
    AllZero = std::all_of(e, e + kEntryBytes, [](std::uint8_t v) { return v == 0; });
    if (AllZero) return false;
    const std::uint8_t type = TypeOf(e);
    if (IsType(type, kTypeFile)) {
        // A File entry without secondary entries opens no set, and the set
        // before it takes nothing more: what follows belongs to no file.
        AState.SetOpen = false;
        if (e[kFileSecondaryCount] == 0) return true;
        AState.Pending.emplace_back();
        AState.SetOpen = true;
        // Name entries add nothing until a Stream Extension entry has supplied the name length.
        AState.NameLeft = 0;
        TFileInfo& f = AState.Pending.back().Info;
        TFiles::ClearInfo(f, -1);
        // Everything inside a deleted folder counts as deleted, even where the entry's own in-use
        // bit is still set.
        f.blnDeleted = DirDeleted || type == (kTypeFile & ~kInUseBit);
        const auto attr = static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kFileAttributes, 2));
        f.Atributes.blnReadOnly = (attr & kAttrReadOnly) != 0;
        f.Atributes.blnHidden = (attr & kAttrHidden) != 0;
        f.Atributes.blnSystem = (attr & kAttrSystem) != 0;
        f.blnFolder = (attr & kAttrDirectory) != 0;
        f.Atributes.blnArchive = (attr & kAttrArchive) != 0;
        auto stamp = [e](std::size_t AOffset) { return static_cast<std::uint32_t>(ReadLE(e, kEntryBytes, AOffset, 4)); };
        f.TimeStamp.dtCreated = ExFATTimeToDateTime(stamp(kFileCreated), e[kFileCreated10ms], e[kFileCreatedZone]);
        f.TimeStamp.dtModified = ExFATTimeToDateTime(stamp(kFileModified), e[kFileModified10ms], e[kFileModifiedZone]);
        f.TimeStamp.dtAccessed = ExFATTimeToDateTime(stamp(kFileAccessed), 0, e[kFileAccessedZone]);
        return true;
    }
    if (IsType(type, kTypeStream)) {
        if (!AState.Pending.empty() && AState.SetOpen) {
            TFileInfo& f = AState.Pending.back().Info;
            // The length counts UTF-16 units over the whole name; the File Name entries that
            // follow use it up.
            AState.NameLeft = e[kStreamNameLength];
            // With the no-chain flag set, the clusters lie one after another and the table is not
            // consulted for them.
            f.blnFragmented = (e[kStreamFlags] & kStreamNoChain) == 0;
            f.FirstCluster = static_cast<std::int64_t>(ReadLE(e, kEntryBytes, kStreamFirstCluster, 4));
            const std::uint64_t length = ReadLE(e, kEntryBytes, kStreamDataLength, 8);
            // The length on disk is unsigned; without the cut, a damaged value above INT64_MAX
            // would become a negative size.
            f.aSize = static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX));
            f.DefaultSize = f.aSize;
        }
        // A stream entry outside an open set is still reported as recognised, so it resets the
        // caller's count of unknown entries although nothing is stored.
        return true;
    }
    if (IsType(type, kTypeName)) {
        if (!AState.Pending.empty() && AState.SetOpen && AState.NameLeft > 0) {
            // An entry carries at most fifteen units, so a name of 20 takes 15 from the first
            // entry and 5 from the second; the padding after them is left out.
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(AState.NameLeft), kNameUnitsPerEntry);
            AState.Pending.back().Name += UnitsAt(e, kNameUnits, take);
            AState.NameLeft -= static_cast<std::int32_t>(take);
        }
        return true;
    }
    return false;
}

// ---- The walk ----

void TexFAT::DoBeforeAnalyse()
{
    FAnalysedClusters.clear();
    FWaitingClusters.clear();
    // The head is an index into FWaitingClusters and must go back to 0 whenever that list is
    // cleared, or the next walk would skip its first folders.
    FWaitingHead = 0;
    FAnalysedSet.clear();
    FWaitingSet.clear();
}

void TexFAT::DoAfterAnalyse() { DoBeforeAnalyse(); }

void TexFAT::AddWaitingCluster(const TWaitingCluster& AWaiting)
{
    // Each first cluster is queued once, so a damaged folder entry that points back to one of its
    // parents cannot make the walk endless. If two entries name the same cluster, the first one
    // queued decides its deleted flag, chain flag and length.
    if (FAnalysedSet.count(AWaiting.Cluster) || FWaitingSet.count(AWaiting.Cluster)) return;
    FWaitingClusters.push_back(AWaiting);
    FWaitingSet.insert(AWaiting.Cluster);
}

void TexFAT::MarkClusterAnalysed(std::uint32_t c)
{
    FWaitingSet.erase(c);
    // The set answers the lookups; the list grows only on a first insertion and so holds no
    // duplicates.
    if (FAnalysedSet.insert(c).second) FAnalysedClusters.push_back(c);
}

// A walk ends when its sink refuses an entry or when Analysing goes false. Analysing must
// therefore be true before a walk starts, also for GetFiles.
bool TexFAT::IsStopped(const TWalk& AWalk) const { return AWalk.Stopped || !Analysing; }

void TexFAT::FlushEntrySet(TWalk& AWalk, TExFATPendingSet& ASet, std::int64_t AParent)
{
    // The directory reader still flushes its pending sets after a stop; this keeps a sink that has
    // returned false from being called again.
    if (AWalk.Stopped) return;
    ASet.Info.strName = TrimText(Utf16ToUtf8(ASet.Name));
    // A set without a usable name is dropped altogether: it is not reported, and if it is a folder
    // it is not queued either.
    if (ASet.Info.strName.empty()) return;
    ASet.Info.aDriveNumber = AWalk.DriveNumber;
    if (!AWalk.Sink(ASet.Info, AParent)) {
        AWalk.Stopped = true;
        return;
    }
    // A folder whose first cluster lies outside the heap has nothing to read.
    if (AWalk.AddWaiting && ASet.Info.blnFolder && IsDataCluster(AWalk.Drive, ASet.Info.FirstCluster))
        AddWaitingCluster(TWaitingCluster{static_cast<std::uint32_t>(ASet.Info.FirstCluster), ASet.Info.blnFragmented,
                                          ASet.Info.blnDeleted, static_cast<std::uint64_t>(ASet.Info.aSize)});
}

// Reads one directory, starting from the bytes the caller has already loaded and then cluster by
// cluster, and queues its sub-folders through FlushEntrySet. A negative ASector means the walk was
// led here by the volume's own entries; otherwise it is the sector where the scan met something
// that looks like a directory.
void TexFAT::AnalyseDirectoryClusters(TWalk& AWalk, const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset,
                                      std::int64_t ASector, std::uint32_t AFirstCluster, bool DirDeleted,
                                      bool DirFragmented, std::uint64_t ADataLength)
{
    PDriveInfo d = AWalk.Drive;
    if (!d || !buf || AOffset > ALength) return;
    const std::uint8_t* given = buf + AOffset;
    const std::size_t givenLength = ALength - AOffset;
    bool root = AFirstCluster != 0 && AFirstCluster == d->exFATInfo.RootDirFirstCluster;
    // A folder the volume's own entries lead to (its root, or a sub-folder
    // an entry set names) is read whatever its first entries are: one
    // damaged entry must not hide it. Only where a position merely looks
    // like a directory (the scan, a root the scan inferred) do its first
    // entries decide, and a run of unknown entries ends it.
    const bool known = ASector < 0 && !(root && IsPartRecAnalyse());
    // The full analysis knows a root by its first entries while the drive
    // has no root position yet.
    if (IsPartRecAnalyse() && ASector >= 0 && d->exFATInfo.RootDirFirstSector == 0 &&
        IsDirectoryStart(given, givenLength, 0, true) &&
        std::all_of(given + kEntryBytes + 8, given + kEntryBytes + 20, [](std::uint8_t v) { return v == 0; }) &&
        ASector <= UINT32_MAX) {
        TexFATInfo& xi = d->exFATInfo;
        // The up-case entry may be the second or the third; its position and length are stored
        // before ResolveFoundRoot, which works the root cluster out from them.
        for (const std::size_t at : {kEntryBytes, 2 * kEntryBytes})
            if (given[at] == kTypeUpCase) {
                xi.UpCaseFirstCluster = static_cast<std::uint32_t>(ReadLE(given + at, kEntryBytes, kSystemFirstCluster, 4));
                xi.UpCaseLength = ReadLE(given + at, kEntryBytes, kSystemDataLength, 8);
                break;
            }
        xi.RootDirFirstSector = static_cast<std::uint32_t>(ASector);
        ResolveFoundRoot(*d);
        root = true;
        // While the cluster size is unknown the root cluster cannot be worked out, so the caller's
        // number stays.
        if (xi.SectorsPerCluster > 0) AFirstCluster = xi.RootDirFirstCluster;
    } else if (!known && !IsDirectoryStart(given, givenLength, 0, root)) {
        return;
    }
    // Taken before InferClusterSize, which may set SectorsPerCluster; read afterwards, it could
    // not tell a size just learnt from one already known.
    const bool sizeKnown = d->exFATInfo.SectorsPerCluster > 0;
    if (!InferClusterSize(AWalk, given, givenLength, ASector, root)) return;
    // A size learnt just now re-read every directory met so far, this one too.
    if (!sizeKnown) return;
    d = AWalk.Drive;
    const std::int64_t clusterBytes = ClusterBytes(d);
    if (clusterBytes <= 0) return;

    // Entries are tied to their folder by its first cluster number, except in the root, which has
    // a marker of its own.
    const std::int64_t parent = root ? FileMarkers::Root : static_cast<std::int64_t>(AFirstCluster);
    TExFATByteArray cluster(static_cast<std::size_t>(clusterBytes), 0);
    const std::size_t have = std::min<std::size_t>(givenLength, cluster.size());
    std::memcpy(cluster.data(), given, have);
    // The scan may pass less than a cluster. The first cluster is then read from the drive in full
    // before its entries are parsed.
    const bool whole = have == cluster.size();
    // A folder's data length bounds it: a folder without a chain in the
    // table must not read on into the clusters after its own.
    std::uint64_t maxClusters = kMaxDirectoryClusters;
    // Rounded up: 5000 bytes in clusters of 4096 give 2. A length of 0 means unknown and leaves
    // only the general limit.
    if (ADataLength > 0)
        maxClusters = std::min<std::uint64_t>(maxClusters, (ADataLength + clusterBytes - 1) / clusterBytes);
    // Kept outside the cluster loop because an entry set may begin in one cluster and end in the
    // next.
    TExFATEntryState state;
    std::unordered_set<std::uint32_t> chain{AFirstCluster};
    std::uint32_t c = AFirstCluster;
    const std::size_t entries = cluster.size() / kEntryBytes;
    for (std::uint64_t n = 0; n < maxClusters; ++n) {
        if ((n > 0 || !whole) && !ReadClusters(d, c, 1, cluster.data())) break;
        std::int32_t unrecognised = 0;
        bool ended = false;
        // Separates a stray empty entry from the real end. With 32-byte entries and used at 100,
        // an empty entry 2 ends at 96 and is passed over in a known folder, while entry 4 ends at
        // 160 and closes the directory.
        const std::size_t used = UsedEnd(cluster);
        for (std::size_t i = 0; i < entries && !ended; ++i) {
            bool allZero = false;
            if (ParseEntry(cluster.data(), cluster.size(), i * kEntryBytes, DirDeleted, allZero, state)) {
                unrecognised = 0;
                // A set is complete once the next File entry has begun.
                while (state.Pending.size() > 1) {
                    FlushEntrySet(AWalk, state.Pending.front(), parent);
                    state.Pending.erase(state.Pending.begin());
                }
            } else if (allZero && known && (i + 1) * kEntryBytes < used) {
                // An end-of-directory entry with entries in use after it is
                // damage (the format leaves only ends after the first).
            } else if (allZero || (++unrecognised > kMaxUnrecognisedEntries && !known)) {
                // Reached by an empty entry with nothing in use after it, or by any empty entry
                // where the directory is only presumed; there a long run of unknown entries ends
                // it too.
                ended = true;
            }
            ProcessMessages();
            if (IsStopped(AWalk)) ended = true;
        }
        if (ended) break;
        std::uint32_t next = 0;
        if (DirFragmented) {
            // Gives 0 at the end of the chain, for a bad cluster or when the table cannot be read,
            // which ends the directory below.
            next = GetNextCluster(d, c);
        } else if (IsDataCluster(d, static_cast<std::int64_t>(c) + 1)) {
            next = c + 1;
        }
        // A chain that comes back to one of its clusters ends there.
        if (next == 0 || !chain.insert(next).second) break;
        c = next;
    }
    // A set is otherwise flushed only when the next File entry begins, so the last one is still
    // pending here, also when a failed read ended the loop.
    for (TExFATPendingSet& set : state.Pending) FlushEntrySet(AWalk, set, parent);
}

void TexFAT::AnalyseRootCluster(TWalk& AWalk)
{
    PDriveInfo d = AWalk.Drive;
    const std::uint32_t rootCluster = d->exFATInfo.RootDirFirstCluster;
    const std::int64_t clusterBytes = ClusterBytes(d);
    if (clusterBytes > 0 && IsDataCluster(d, rootCluster)) {
        TExFATByteArray buf(static_cast<std::size_t>(clusterBytes));
        if (ReadClusters(d, rootCluster, 1, buf.data()))
            AnalyseDirectoryClusters(AWalk, buf.data(), buf.size(), 0, -1, rootCluster, false, true, 0);
    }
    // Marked even if the read failed. An entry in the root that names the root itself may have
    // been queued meanwhile; the check in AnalyseWaitingClusters then skips it.
    if (AWalk.AddWaiting) MarkClusterAnalysed(rootCluster);
}

void TexFAT::AnalyseWaitingClusters(TWalk& AWalk, bool AReportProgress)
{
    double p = 0;
    PDriveInfo d = AWalk.Drive;
    const std::int64_t clusterBytes = ClusterBytes(d);
    TExFATByteArray buf(static_cast<std::size_t>(std::max<std::int64_t>(clusterBytes, 0)));
    while (FWaitingHead < FWaitingClusters.size() && !IsStopped(AWalk)) {
        // Copied, not referenced: reading this folder may append sub-folders to FWaitingClusters
        // and move its storage.
        const TWaitingCluster w = FWaitingClusters[FWaitingHead++];
        if (!FAnalysedSet.count(w.Cluster) && !buf.empty() && ReadClusters(d, w.Cluster, 1, buf.data()))
            AnalyseDirectoryClusters(AWalk, buf.data(), buf.size(), 0, -1, w.Cluster, w.Deleted, w.Fragmented, w.Length);
        // Marked only after the read; until then FWaitingSet still holds the cluster, so a folder
        // that lists itself is not queued again.
        MarkClusterAnalysed(w.Cluster);
        const std::size_t waiting = FWaitingClusters.size() - FWaitingHead;
        // Each folder takes its share of what remains: from 0 with 4 waiting, p becomes 0.25.
        // Newly found folders slow the progress but never turn it back.
        p = waiting == 0 ? 1.0 : p + (1.0 - p) / static_cast<double>(waiting);
        if (AReportProgress) ReportAnalyseProgress(p);
        ProcessMessages();
    }
}

void TexFAT::AnalyseDrive(PDriveInfo d, std::int32_t ADriveNumber,
                          const std::function<void(const TFileInfo&, std::int64_t)>& AOnEntry)
{
    try {
        ReportAnalyseProgress(0.0);
        if (!d) return;
        // Stays partial if the boot sector is unusable, the walk is stopped or an exception ends
        // it; only a completed walk sets aiFull.
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        DoBeforeAnalyse();
        TWalk walk;
        walk.Drive = d;
        walk.DriveNumber = ADriveNumber;
        walk.Sink = [&AOnEntry](TFileInfo& AInfo, std::int64_t AParent) {
            AOnEntry(AInfo, AParent);
            return true;
        };
        AnalyseRootCluster(walk);
        if (!IsStopped(walk)) AnalyseWaitingClusters(walk, true);
        DoAfterAnalyse();
        if (IsStopped(walk)) return;
        d->Analysed = TAnalyseInformation::aiFull;
        ReportAnalyseProgress(1.0);
    } catch (...) {
        DoAfterAnalyse();
    }
}

void TexFAT::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d || !GetDriveInfo(d)) return;
        DoBeforeAnalyse();
        TWalk walk;
        walk.Drive = d;
        // For the root alone nothing is queued, so sub-folders are listed as entries but not
        // opened.
        walk.AddWaiting = !ARootDirOnly;
        walk.Sink = [&](TFileInfo& AInfo, std::int64_t AParent) {
            TFile f;
            f.ParentCluster = AParent;
            f.FileInfo = AInfo;
            // Added before the callback runs, so the entry at which the caller breaks off is still
            // in the result.
            AResult.push_back(f);
            bool canBreak = false;
            if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
            return !canBreak;
        };
        const std::uint32_t rootCluster = d->exFATInfo.RootDirFirstCluster;
        const std::int64_t clusterBytes = ClusterBytes(d);
        if (clusterBytes > 0 && IsDataCluster(d, rootCluster)) {
            TExFATByteArray buf(static_cast<std::size_t>(clusterBytes));
            if (ReadClusters(d, rootCluster, 1, buf.data()))
                AnalyseDirectoryClusters(walk, buf.data(), buf.size(), 0, -1, rootCluster, false, true, 0);
        }
        if (!ARootDirOnly && !IsStopped(walk)) {
            MarkClusterAnalysed(rootCluster);
            AnalyseWaitingClusters(walk, false);
        }
    } catch (...) {
    }
    // Reached after an exception too, with the entries gathered so far kept in AResult; the early
    // return above leaves before the lists are touched.
    DoAfterAnalyse();
}
