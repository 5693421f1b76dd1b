// FAT directory entries and the breadth-first walk of a volume's folders.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uFAT.h"
#include "core/e_uFormat.h"
#include "e_uFAT_Layout.h"

using namespace FATLayout;

namespace {

// Valid UTF-8 holding at least one character beyond ASCII: names that some
// devices store as UTF-8 bytes in place of the OEM code page.
bool IsMultiByteUtf8(const std::uint8_t* b, std::size_t n)
{
    // Walks the bytes one character at a time. A false result also covers plain ASCII, so such a
    // name goes through the OEM conversion like any other.
    bool multi = false;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = b[i];
        // Length from the lead byte; 0 marks a byte that cannot start a character, such as a stray
        // continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // C0 and C1 could only start overlong forms of ASCII. A character cut off by the end of
        // the field fails as well, which keeps the next loop inside the buffer.
        if (len == 0 || (len == 2 && c < 0xC2) || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        multi = multi || len > 1;
        i += len;
    }
    return multi;
}

// ASCII and Latin-1 capitals in lower case (the letters a short name's
// code page can hold in both cases).
std::string LowerCaseLatin(std::string s)
{
    // Works on UTF-8 bytes: C3 80 to C3 9E are the Latin-1 capitals, and adding 0x20 to the second
    // byte gives the small letter, so C3 89 becomes C3 A9. C3 97 is the multiplication sign and
    // has no small form.
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char& c = reinterpret_cast<unsigned char&>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < s.size()) {
            unsigned char& n = reinterpret_cast<unsigned char&>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9E && n != 0x97) n = static_cast<unsigned char>(n + 0x20);
            ++i;
        }
    }
    return s;
}

std::string TrimText(const std::string& s)
{
    // The unsigned comparison matters: as signed chars, bytes from 0x80 up would be negative and
    // be cut off as if they were blanks.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

std::string NameBytesToText(const std::uint8_t* b, std::size_t n)
{
    return IsMultiByteUtf8(b, n) ? std::string(reinterpret_cast<const char*>(b), n) : OemToUtf8(b, n);
}

std::string Utf16ToUtf8(const std::vector<std::uint16_t>& u)
{
    // The leading :: picks the global converter; without it the name would find this function
    // itself, which takes a vector.
    return ::Utf16ToUtf8(std::u16string(u.begin(), u.end()));
}

std::uint32_t EntryFirstCluster(const std::uint8_t* e)
{
    // The two halves lie apart in the entry: high 0x0002 and low 0x0005 give cluster 0x20005.
    return static_cast<std::uint32_t>(ReadLE(e, kEntryBytes, kEntryClusterLow, 2) |
                                      (ReadLE(e, kEntryBytes, kEntryClusterHigh, 2) << 16));
}

}  // namespace

// ---- Pure decoders ----

std::string TFAT::DecodeShortName(const std::uint8_t* ABytes, std::int32_t ACount)
{
    if (!ABytes || ACount <= 0) return std::string();
    const std::size_t n = static_cast<std::size_t>(ACount);
    if (ABytes[0] == kDeletedMark || ABytes[0] == 0x00) {
        // The deleted mark replaced the first byte; a UTF-8 name may have
        // lost the lead byte of its first character, whose continuation
        // bytes then go too.
        std::size_t from = 1;
        while (from < n && (ABytes[from] & 0xC0) == 0x80 && IsMultiByteUtf8(ABytes + from + 1, n - from - 1)) ++from;
        // The "?" stands for the lost first character. With 89 C3 89 after the mark, the 89 is
        // dropped and the name reads "?É"; with 89 54 45 it stays and is read as an OEM letter,
        // because a plain ASCII rest is no sign of UTF-8.
        return TrimText("?" + NameBytesToText(ABytes + from, n - from));
    }
    return TrimText(NameBytesToText(ABytes, n));
}

// Returns 0 for a missing or impossible date. Time 0x6C2F splits into hour 13, minute 33 and
// second field 15, thus 13:33:30; a tenths count of 150 makes it 13:33:31.
TDateTime TFAT::FATDateTimeToDateTime(std::uint16_t ADate, std::uint16_t ATime, std::uint8_t ATenths)
{
    if (ADate == 0) return 0;
    const int day = ADate & 0x1F, month = (ADate >> 5) & 0x0F, year = 1980 + (ADate >> 9);
    const int sec = (ATime & 0x1F) * 2, min = (ATime >> 5) & 0x3F, hour = ATime >> 11;
    // Two-second units: a tenths count of 100 or more adds the odd second.
    TDateTime result = 0;
    // Second fields 30 and 31 would mean 60 and 62 and are refused before the odd second is added;
    // the largest accepted value, 58, becomes 59 at most.
    if (sec > 59 || !TryEncodeDateTime(year, month, day, hour, min, sec + (ATenths >= 100 ? 1 : 0), 0, result))
        return 0;
    return result;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256, over all eleven name bytes
// with their padding. For "AB" the sum is 0x41 after the first byte, then 0x80 + 0x20 + 0x42 =
// 0xE2.
std::uint8_t TFAT::ShortNameCheckSum(const std::uint8_t* AName11)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kEntryNameBytes; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + AName11[i]);
    return sum;
}

// Tells the caller what stands at AOffset through the flags: AllZero for the end, not Valid for an
// entry to pass over, IsLongName for a name piece, and Valid without Decoded for a label met in
// file mode or a file met in label mode. AInfo is written only for a decoded entry, so the caller
// must clear it beforehand.
TFATParsedEntry TFAT::ParseDirectoryEntry(const TDriveInfo* d, const std::uint8_t* buf, std::size_t ALength,
                                          std::size_t AOffset, bool ALabelMode, TFileInfo& AInfo)
{
    TFATParsedEntry r;
    // The offset is compared first, as the unsigned subtraction would wrap round if it lay beyond
    // the buffer.
    if (!buf || AOffset > ALength || ALength - AOffset < kEntryBytes) {
        r.AllZero = true;  // nothing more to read
        return r;
    }
    const std::uint8_t* e = buf + AOffset;
    r.AllZero = std::all_of(e, e + kEntryBytes, [](std::uint8_t b) { return b == 0; });
    // Covers ".", ".." and a name of blanks only. These are not Valid but not AllZero either,
    // which is how the walk tells them from the end of a folder.
    const bool dot = (e[0] == '.' || e[0] == ' ') && (e[1] == '.' || e[1] == ' ') &&
                     std::all_of(e + 2, e + kEntryNameBytes, [](std::uint8_t b) { return b == ' '; });
    r.Valid = !dot && !r.AllZero;
    if (!r.Valid) return r;

    const std::uint8_t attr = e[kEntryAttributes];
    // The whole attribute byte is compared, and before the label test: a long-name piece carries
    // the volume-label bit too and would otherwise be taken for a label.
    if (attr == kLongNameAttributes) {
        r.IsLongName = true;
        std::vector<std::uint16_t> units;
        for (const TUnitRun& run : kLongNameRuns)
            for (std::size_t k = 0; k < run.Units; ++k) {
                const auto u = static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, run.Offset + 2 * k, 2));
                // Zero ends a name within the piece and 0xFFFF pads the units after it; neither
                // belongs to the text.
                if (u != 0x0000 && u != 0xFFFF) units.push_back(u);
            }
        r.Piece.Name = Utf16ToUtf8(units);
        r.Piece.CheckSum = e[kLongNameCheckSum];
        return r;
    }
    const bool isLabel = (attr & kAttrVolumeLabel) != 0;
    if (isLabel != ALabelMode) return r;  // passed over, the directory goes on

    r.Decoded = true;
    // A first byte of zero counts as deleted here, since an entry that is zero throughout has
    // already returned above.
    r.MarkedDeleted = e[0] == kDeletedMark || e[0] == 0x00;
    r.ShortNameCheckSum = ShortNameCheckSum(e);
    AInfo.blnFolder = (attr & kAttrDirectory) != 0;
    AInfo.blnDeleted = r.MarkedDeleted;
    AInfo.Atributes.blnReadOnly = (attr & kAttrReadOnly) != 0;
    AInfo.Atributes.blnHidden = (attr & kAttrHidden) != 0;
    AInfo.Atributes.blnSystem = (attr & kAttrSystem) != 0;
    AInfo.Atributes.blnArchive = (attr & kAttrArchive) != 0;
    AInfo.aSize = static_cast<std::int64_t>(ReadLE(e, kEntryBytes, kEntrySize, 4));
    AInfo.DefaultSize = AInfo.aSize;
    AInfo.FirstCluster = EntryFirstCluster(e);
    // A live file whose first cluster the table shows free no longer owns
    // its data. Without a table (a volume found without its boot sector)
    // nothing says so.
    if (!AInfo.blnDeleted && AInfo.aSize > 0 && d && !d->FATInfo.FATTable.empty() &&
        IsClusterFree(d, static_cast<std::uint32_t>(AInfo.FirstCluster)))
        AInfo.blnDeleted = true;

    // A label uses the eleven bytes as one text, while a file name is split into base and
    // extension with a dot put between them.
    if (ALabelMode) {
        AInfo.strName = DecodeShortName(e, static_cast<std::int32_t>(kEntryNameBytes));
    } else {
        std::string name = DecodeShortName(e, static_cast<std::int32_t>(kEntryBaseBytes));
        // Case flags: a base stored upper case but meant lower case (names
        // such as "readme.txt" that fit 8.3 get no long name).
        if (e[kEntryCaseFlags] & kCaseLowerBase) name = LowerCaseLatin(name);
        // The extension is put in lower case whatever the case flags say, unlike the base: "README
        // TXT" gives "README.txt", or "readme.txt" when the base flag is set.
        std::string ext = OemToUtf8(e + kEntryExtension, 3);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        ext = TrimText(ext);
        if (!ext.empty()) name += "." + ext;
        AInfo.strName = name;
    }
    // An entry can be Decoded and yet not Valid when nothing is left of its name after trimming;
    // the walk then passes over it.
    r.Valid = !AInfo.strName.empty();

    AInfo.TimeStamp.dtCreated = FATDateTimeToDateTime(
        static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kEntryCreatedDate, 2)),
        static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kEntryCreatedTime, 2)), e[kEntryCreatedTenths]);
    AInfo.TimeStamp.dtModified = FATDateTimeToDateTime(
        static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kEntryModifiedDate, 2)),
        static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kEntryModifiedTime, 2)), 0);
    // The entry holds a day but no time for the last access, so the time part is midnight.
    AInfo.TimeStamp.dtAccessed =
        FATDateTimeToDateTime(static_cast<std::uint16_t>(ReadLE(e, kEntryBytes, kEntryAccessedDate, 2)), 0, 0);
    return r;
}

// Guards the walk against reading file data as entries. Two whole entries must fit, because both
// forms of the test look at the first two.
bool TFAT::IsDirectoryStart(const TDriveInfo* d, const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset,
                            bool ARoot)
{
    if (!buf || AOffset > ALength || ALength - AOffset < 2 * kEntryBytes) return false;
    const std::uint8_t* e = buf + AOffset;
    if (ARoot) {
        if (!d || d->FATInfo.SectorsPerCluster == 0) return false;
        // A root has no "." and ".." to look for, so its first two entries must point to plausible
        // clusters. The whole volume divided into clusters is a generous upper bound, and an empty
        // root passes because cluster 0 is within it.
        const std::int64_t clusters = d->SectorsCount / d->FATInfo.SectorsPerCluster;
        // Long-name pieces are left out, as name text stands where a short entry keeps the high
        // half of its cluster.
        for (const std::uint8_t* x : {e, e + kEntryBytes})
            if (x[kEntryAttributes] != kLongNameAttributes && EntryFirstCluster(x) > clusters) return false;
        return true;
    }
    auto spaces = [](const std::uint8_t* from, std::size_t n) {
        return std::all_of(from, from + n, [](std::uint8_t b) { return b == ' '; });
    };
    return e[0] == '.' && spaces(e + 1, 10) && e[32] == '.' && e[33] == '.' && spaces(e + 34, 9);
}

// ---- The walk ----

void TFAT::ClearClusterLists()
{
    // The lists, the head index and the sets describe one queue and must be reset together; a
    // stale set would keep folders of the next walk from being queued.
    FAnalysedClusters.clear();
    FWaitingClusters.clear();
    FWaitingHead = 0;
    FAnalysedSet.clear();
    FWaitingSet.clear();
}

void TFAT::AddWaitingCluster(std::uint32_t c)
{
    // Keeps a cluster from being queued twice, which also ends the walk on a damaged volume whose
    // folders contain each other.
    if (FAnalysedSet.count(c) || FWaitingSet.count(c)) return;
    FWaitingClusters.push_back(c);
    FWaitingSet.insert(c);
}

void TFAT::MarkClusterAnalysed(std::uint32_t c)
{
    // Only the set forgets the cluster; its place in the waiting list stays and lies behind
    // FWaitingHead.
    FWaitingSet.erase(c);
    if (FAnalysedSet.insert(c).second) FAnalysedClusters.push_back(c);
}

// Analysing must already be set when a walk begins: with it false the walk returns after the first
// entry it reads, before the sink sees it.
bool TFAT::IsStopped(const TWalk& AWalk) const { return AWalk.Stopped || !Analysing; }

// Looks for the lost high half of a deleted folder's first cluster. True means the cluster can be
// used, either because there was nothing to repair or because a candidate was found; on false
// AInfo keeps the stored value.
bool TFAT::RepairFolderFirstCluster(PDriveInfo d, TFileInfo& AInfo)
{
    if (d->FileSystem != TFileSystem::fsFAT32 || !AInfo.blnDeleted || !AInfo.blnFolder || AInfo.FirstCluster > 0xFFFF)
        return true;
    const std::int64_t bps = d->BytesPerSector;
    TFATByteArray sector(static_cast<std::size_t>(bps));
    const std::int64_t last = LastClusterNumber(d);
    for (std::uint32_t i = 0; i < kRepairCandidates; ++i) {
        // The stored value itself is tried first, then steps of 65536: a stored 5 gives 5, 65541,
        // 131077 and so on.
        const std::int64_t candidate = AInfo.FirstCluster + static_cast<std::int64_t>(i) * 65536;
        if (!IsDataCluster(d, candidate)) return false;
        // Data clusters count from 2, so with 8 sectors per cluster, cluster 5 begins 24 sectors
        // into the data area.
        const std::int64_t s = d->FirstSector + d->FATInfo.DataFirstSector + (candidate - 2) * d->FATInfo.SectorsPerCluster;
        if (ReadSectors(d, s, 1, sector.data(), d->BytesPerSector) != bps) return false;
        if (IsDirectoryStart(d, sector.data(), sector.size(), 0, false)) {
            AInfo.FirstCluster = candidate;
            return true;
        }
        if (candidate + 65536 > last) return false;
        ProcessMessages();
        if (!Analysing) return false;
    }
    return false;
}

// Handles one entry and carries long-name pieces from call to call in APieces, so entries must be
// passed in disk order. The result is true for pieces and labels too; the caller knows them by
// their empty name.
bool TFAT::ReadDirectoryEntry(TWalk& AWalk, const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset,
                              bool& AllZero, TLFNs& APieces, TFileInfo& AInfo)
{
    // The caller uses one AInfo for the whole folder; without clearing, a long-name piece would
    // come back with the name of the file before it and be reported again.
    TFiles::ClearInfo(AInfo, -1);
    const TFATParsedEntry r = ParseDirectoryEntry(AWalk.Drive, buf, ALength, AOffset, false, AInfo);
    AllZero = r.AllZero;
    if (r.Valid && r.IsLongName) {
        APieces.push_back(r.Piece);
        return true;
    }
    if (!APieces.empty()) {
        // Pieces stand on disk from the end of the name backwards; those of
        // the last piece's checksum form the name. The checksum is not held
        // against the short entry: a deleted entry lost the first byte it is
        // computed over, and readers take a live entry's pieces as its name
        // even when their checksum differs.
        const std::int32_t sum = APieces.back().CheckSum;
        // Pieces "name.txt" and then "a long file " on disk give "a long file name.txt". If the
        // joined text is blank, the short name stays.
        if (r.Decoded) {
            std::string name;
            for (auto it = APieces.rbegin(); it != APieces.rend(); ++it)
                if (it->CheckSum == sum) name += it->Name;
            name = TrimText(name);
            if (!name.empty()) AInfo.strName = name;
        }
        // Dropped even when this entry was not decoded, so that old pieces cannot attach
        // themselves to a later file.
        APieces.clear();
    }
    const bool valid = r.Valid && r.Decoded;
    // The order of the tests matters: the repair runs even when nothing is queued, so a listing of
    // the root alone also reports the corrected cluster. A folder whose repair fails is still
    // reported, just not entered.
    if (valid && AInfo.blnFolder && RepairFolderFirstCluster(AWalk.Drive, AInfo) && AWalk.AddWaiting &&
        IsDataCluster(AWalk.Drive, AInfo.FirstCluster))
        AddWaitingCluster(static_cast<std::uint32_t>(AInfo.FirstCluster));
    ProcessMessages();
    return r.Valid;
}

// Reads one folder along its chain and hands its entries to the sink; subfolders are queued by
// ReadDirectoryEntry, not entered here. A first cluster that does not look like a folder yields
// nothing.
void TFAT::AnalyseDirectoryClusters(TWalk& AWalk, std::uint32_t AFirstCluster)
{
    PDriveInfo d = AWalk.Drive;
    const bool root = AFirstCluster != 0 && AFirstCluster == d->FATInfo.RootDirFirstCluster;
    const std::int64_t clusterBytes = ClusterBytes(d);
    if (clusterBytes <= 0 || !IsDataCluster(d, AFirstCluster)) return;
    TFATByteArray buf(static_cast<std::size_t>(clusterBytes));
    if (!ReadClusters(d, AFirstCluster, 1, buf.data())) return;
    if (!IsDirectoryStart(d, buf.data(), buf.size(), 0, root)) return;

    const std::int64_t parent = root ? FileMarkers::Root : static_cast<std::int64_t>(AFirstCluster);
    const std::size_t bps = static_cast<std::size_t>(d->BytesPerSector);
    const std::size_t sectors = static_cast<std::size_t>(d->FATInfo.SectorsPerCluster);
    // Declared outside the loops because the pieces of a long name may end one cluster while their
    // short entry begins the next.
    TLFNs pieces;
    TFileInfo info;
    std::unordered_set<std::uint32_t> chain{AFirstCluster};
    std::uint32_t c = AFirstCluster;
    for (std::uint32_t n = 0; n < kMaxDirectoryClusters; ++n) {
        // The first cluster is already in the buffer from the check above. A read error later ends
        // the folder, but the entries already handed over stay.
        if (n > 0 && !ReadClusters(d, c, 1, buf.data())) return;
        bool ended = false;
        for (std::size_t s = 0; s < sectors && !ended; ++s)
            for (std::size_t e = 0; e < bps / kEntryBytes; ++e) {
                bool allZero = false;
                const bool valid = ReadDirectoryEntry(AWalk, buf.data(), buf.size(), s * bps + e * kEntryBytes, allZero,
                                                      pieces, info);
                if (IsStopped(AWalk)) return;
                if (!valid) {
                    // A "." or ".." or blank name elsewhere is damage: it is
                    // passed over, so the entries after it are still read.
                    // 32 zero bytes end the folder.
                    if (!allZero) continue;
                    ended = true;
                    break;
                }
                if (info.strName.empty()) continue;  // a long-name piece or a label
                info.aDriveNumber = AWalk.DriveNumber;
                if (!AWalk.Sink(info, parent)) {
                    AWalk.Stopped = true;
                    return;
                }
            }
        if (ended) return;
        // A chain that comes back to one of its clusters ends there.
        const std::uint32_t next = GetNextCluster(d, c);
        // Unlike the data of deleted files, a folder is not continued into free clusters: without
        // a live successor the reading ends.
        if (next == 0 || !chain.insert(next).second) return;
        c = next;
    }
}

void TFAT::AnalyseFixedRoot(TWalk& AWalk)
{
    PDriveInfo d = AWalk.Drive;
    const TFATInfo& fi = d->FATInfo;
    if (fi.RootDirMaxFiles == 0 || d->BytesPerSector <= 0) return;
    const std::int64_t bps = d->BytesPerSector;
    // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes.
    const std::int64_t sectors = (static_cast<std::int64_t>(fi.RootDirMaxFiles) * 32 + bps - 1) / bps;
    if (fi.RootDirFirstSector + sectors > d->SectorsCount) return;
    TFATByteArray buf(static_cast<std::size_t>(sectors * bps));
    if (ReadSectors(d, d->FirstSector + fi.RootDirFirstSector, sectors, buf.data(), d->BytesPerSector) != buf.size())
        return;
    if (!IsDirectoryStart(d, buf.data(), buf.size(), 0, true)) return;
    TLFNs pieces;
    TFileInfo info;
    // Never more than the entries the buffer was sized for, so the offsets below stay inside it.
    const std::uint32_t entries = std::min<std::uint32_t>(fi.RootDirMaxFiles, kMaxRootEntries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        bool allZero = false;
        const bool valid = ReadDirectoryEntry(AWalk, buf.data(), buf.size(), i * kEntryBytes, allZero, pieces, info);
        if (IsStopped(AWalk) || (!valid && allZero)) return;
        if (!valid) continue;  // a "." or ".." or blank name: passed over
        if (info.strName.empty()) continue;  // a long-name piece or a label
        info.aDriveNumber = AWalk.DriveNumber;
        if (!AWalk.Sink(info, FileMarkers::Root)) {
            AWalk.Stopped = true;
            return;
        }
    }
}

void TFAT::AnalyseRootCluster(TWalk& AWalk)
{
    AnalyseDirectoryClusters(AWalk, AWalk.Drive->FATInfo.RootDirFirstCluster);
    // The root was never queued, so an entry pointing back to it can queue it while it is being
    // read. Marking it now makes the queue loop skip it.
    if (AWalk.AddWaiting) MarkClusterAnalysed(AWalk.Drive->FATInfo.RootDirFirstCluster);
}

void TFAT::AnalyseWaitingClusters(TWalk& AWalk, bool AReportProgress)
{
    double p = 0;
    // Breadth first: reading a folder appends its subfolders to the list being worked through. It
    // is addressed by index because growth may move the elements.
    while (FWaitingHead < FWaitingClusters.size() && !IsStopped(AWalk)) {
        const std::uint32_t c = FWaitingClusters[FWaitingHead++];
        if (FAnalysedSet.count(c)) continue;  // read already (queued again while it was read)
        AnalyseDirectoryClusters(AWalk, c);
        MarkClusterAnalysed(c);
        const std::size_t waiting = FWaitingClusters.size() - FWaitingHead;
        // Each folder takes its share of what is left: from 0 with 4 waiting p becomes 0.25, then
        // with 3 waiting 0.5. New folders slow the progress but never turn it back.
        p = waiting == 0 ? 1.0 : p + (1.0 - p) / static_cast<double>(waiting);
        if (AReportProgress) ReportAnalyseProgress(p);
        ProcessMessages();
    }
}

void TFAT::AnalyseDrive(PDriveInfo d, std::int32_t ADriveNumber,
                        const std::function<void(const TFileInfo&, std::int64_t)>& AOnEntry)
{
    try {
        ReportAnalyseProgress(0.0);
        if (!d) return;
        // Set before any reading, so that a stop, a failure or an exception leaves the drive
        // marked partial; only a walk that reaches its end sets aiFull.
        d->Analysed = TAnalyseInformation::aiPartial;
        ClearClusterLists();
        if (!GetDriveInfo(d, true)) return;
        TWalk walk;
        walk.Drive = d;
        walk.DriveNumber = ADriveNumber;
        // This sink never refuses an entry, so only Analysing can stop this walk.
        walk.Sink = [&AOnEntry](TFileInfo& AInfo, std::int64_t AParent) {
            AOnEntry(AInfo, AParent);
            return true;
        };
        if (d->FileSystem == TFileSystem::fsFAT32)
            AnalyseRootCluster(walk);
        else
            AnalyseFixedRoot(walk);
        if (IsStopped(walk)) return;
        AnalyseWaitingClusters(walk, true);
        if (IsStopped(walk)) return;
        d->Analysed = TAnalyseInformation::aiFull;
        ReportAnalyseProgress(1.0);
    } catch (...) {
        // What was found stays in the file model.
    }
}

// Appends to AResult without clearing it. With ARootDirOnly the subfolders are listed but neither
// queued nor read.
void TFAT::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        ClearClusterLists();
        if (!d || !GetDriveInfo(d, !ARootDirOnly)) return;
        TWalk walk;
        walk.Drive = d;
        walk.AddWaiting = !ARootDirOnly;
        walk.Sink = [&](TFileInfo& AInfo, std::int64_t AParent) {
            TFile f;
            f.ParentCluster = AParent;
            f.FileInfo = AInfo;
            // No table is loaded for a root-only listing: nothing can be
            // told deleted.
            if (ARootDirOnly) f.FileInfo.blnDeleted = false;
            // Stored before the callback is asked, so the file at which the caller breaks off is
            // still in the result.
            AResult.push_back(f);
            bool canBreak = false;
            if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
            return !canBreak;
        };
        if (d->FileSystem == TFileSystem::fsFAT32)
            AnalyseDirectoryClusters(walk, d->FATInfo.RootDirFirstCluster);
        else
            AnalyseFixedRoot(walk);
        if (ARootDirOnly || IsStopped(walk)) return;
        if (d->FileSystem == TFileSystem::fsFAT32) MarkClusterAnalysed(d->FATInfo.RootDirFirstCluster);
        AnalyseWaitingClusters(walk, false);
    } catch (...) {
    }
}
