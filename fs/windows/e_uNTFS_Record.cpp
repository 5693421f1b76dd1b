// The MFT record parser: one record (and the extension records its
// attribute list names) into one found-file entry per name.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// Turns one MFT record into file entries. The record is copied out of the caller's buffer,
// repaired with its fixups and walked attribute by attribute, filling one shared info block and a
// list of names. An attribute list puts extension records in a queue, and they go through the same
// walk, adding to the same info and names. Entries are appended after the queue is done, so a
// return on the way adds none. For a directory whose number is unknown, the keys of its own index
// are searched for the parent number they carry.
std::uint32_t U32(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint32_t>(ReadLE(b, n, o, 4)); }
std::uint16_t U16(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint16_t>(ReadLE(b, n, o, 2)); }

// Ranks the name forms so that one file's long and short names can be merged into one entry.
// AnalyseMFTRecord lets a higher rank replace a lower one and treats equal ranks as separate
// names. It also tests for rank 1 directly, so DOS must keep that value.
std::uint8_t NamespacePriority(std::uint8_t ANamespace)
{
    switch (ANamespace) {
    case 0: return 2;  // POSIX
    case 1: return 4;  // Win32
    case 2: return 1;  // DOS
    case 3: return 3;  // Win32 and DOS
    default: return 0;
    }
}

// A Windows FILETIME (100 ns since 1601, UTC) as a local date-time; 0 for 0.
TDateTime FileTimeToLocal(std::uint64_t AFileTime)
{
    // Zero means no time is set; converted, it would come out as day -109205.
    if (AFileTime == 0) return 0;
    // 109205 days lie between 1601-01-01 and 1899-12-30.
    const double days = static_cast<double>(AFileTime) / 864000000000.0 - 109205.0;
    // A day has 864000000000 ticks, so 94353120000000000 gives 109205 - 109205 = 0, which is
    // 1899-12-30 in UTC before the shift to local time.
    return UtcToLocalTime(days);
}

// AOffset counts bytes but AUnits counts UTF-16 units: 5 units at offset 90 are read from bytes 90
// to 99.
std::string DecodeName(const std::uint8_t* b, std::size_t ALength, std::size_t AOffset, std::size_t AUnits)
{
    std::u16string units;
    units.reserve(AUnits);
    for (std::size_t i = 0; i < AUnits; ++i) units.push_back(static_cast<char16_t>(U16(b, ALength, AOffset + 2 * i)));
    return Utf16ToUtf8(units);
}

}  // namespace

// Infers a directory's record number from its index node. Each entry's key is a copy of a child's
// file name attribute, and the parent stored there is the directory itself. The first plausible
// parent is put in FirstCluster and gives true. FirstCluster must be negative on entry, otherwise
// the walk can end only in false.
bool TNTFS::FindDirectoryNumber(const TDriveInfo* d, const std::uint8_t* buf, std::size_t ALength,
                                std::int64_t& FirstCluster, std::int64_t AIndexBlockSize, std::int64_t ANodeHeaderStart)
{
    if (!d || !buf || ANodeHeaderStart < 0 || static_cast<std::size_t>(ANodeHeaderStart) + 16 > ALength) return false;
    const auto nh = static_cast<std::size_t>(ANodeHeaderStart);
    // Offsets in the node header count from the header itself, not from the start of the buffer.
    std::size_t e = nh + U32(buf, ALength, nh + kInFirstEntry);
    const std::size_t end = std::min<std::size_t>(nh + U32(buf, ALength, nh + kInAllocatedSize), ALength);
    // The block size comes from disk, so it is capped at 16 MiB before it is added; without a
    // positive size the node's own end is the limit.
    const std::size_t blockEnd = AIndexBlockSize > 0 ? nh + static_cast<std::size_t>(std::min<std::int64_t>(AIndexBlockSize, 1 << 24)) : end;
    // Index entries define two flag bits, 1 for a subnode and 2 for the last entry, so a value
    // above 3 shows that this is not an entry.
    if (e + 16 > ALength || U32(buf, ALength, e + kIeFlags) > 3) return false;
    // Upper limit for a believable record number: 2097152 sectors of 512 bytes with 1024-byte
    // records give 1048576. An unknown record size gives 0, and then no parent is accepted.
    const std::int64_t records =
        d->NTFSInfo.MFTRecordSize > 0 ? d->SectorsCount * d->BytesPerSector / d->NTFSInfo.MFTRecordSize : 0;
    for (int k = 0; k < kMaxAttributes; ++k) {
        const std::size_t key = e + kIeKey;
        const std::size_t nameUnits = key + kFnNameLength < ALength ? buf[key + kFnNameLength] : 0;
        const std::uint8_t ns = key + kFnNamespace < ALength ? buf[key + kFnNamespace] : 0;
        if (nameUnits > 0 && ns != 2) {
            if (key + kFnName + 2 * nameUnits > ALength) return false;
            // A zero unit inside a name means the bytes are not a real key, so the whole node is
            // given up rather than trusting its parent field.
            for (std::size_t i = 0; i < nameUnits; ++i)
                if (U16(buf, ALength, key + kFnName + 2 * i) == 0) return false;
        }
        // The closing entry of a node has no key, so its parent field must not be read as one.
        if (FirstCluster < 0 && U16(buf, ALength, e + kIeKeyLength) > 0) {
            // A file reference holds the record number in its low 6 bytes and a sequence number in
            // the upper 2: 0x0003000000000005 is record 5.
            const auto parent = static_cast<std::int64_t>(ReadLE(buf, ALength, key + kFnParent, 6));
            if (parent > 0 && parent < records) {
                FirstCluster = parent;
                return true;
            }
        }
        const std::size_t len = U16(buf, ALength, e + kIeLength);
        // A zero length would keep the walk on the same entry.
        if (len == 0) return false;
        e += len;
        if (e >= end || e > blockEnd) return false;
    }
    return false;
}

// MFTNumber is negative when the record was found by its sector; AChainNumber is then the inferred
// number, or negative too. HaveMainRecord comes back true for an extension record, which yields no
// entries. A caller that passes ADeclined gets true there, and no entries, as soon as the record
// would need an extension record, a non-resident attribute list or the cluster size worked out.
// Exceptions end the parse quietly.
void TNTFS::AnalyseMFTRecord(PDriveInfo d, const TNTFSByteArray& buf, std::int32_t iStart, bool CanCheckForAnalysing,
                             TFileArray& AFiles, bool& HaveMainRecord, std::string& sVolumeName, std::int64_t MFTNumber,
                             std::int64_t SectorNumber, bool RootDirFastScan, std::int64_t AChainNumber,
                             bool* ADeclined)
{
    HaveMainRecord = false;
    if (ADeclined) *ADeclined = false;
    sVolumeName.clear();
    try {
        if (!d || iStart < 0) return;
        const std::int64_t rs = d->NTFSInfo.MFTRecordSize;
        if (rs <= 0 || static_cast<std::size_t>(iStart) + static_cast<std::size_t>(rs) > buf.size() ||
            !IsMFT(buf, iStart))
            return;
        TNTFSByteArray rec(buf.begin() + iStart, buf.begin() + iStart + rs);
        // Must come before any field is read: on disk the last two bytes of each protected stride
        // hold a check value instead of the data.
        ApplyFixups(rec.data(), rec.size(), 0, rec.size());
        HaveMainRecord = ReadLE(rec.data(), rec.size(), kRecBaseRecord, 8) != 0;
        if (HaveMainRecord) return;  // its attributes belong to its base record's entries

        TFileInfo info;
        TFiles::ClearInfo(info, -1);
        const std::uint16_t flags = U16(rec.data(), rec.size(), kRecFlags);
        info.blnFolder = (flags & kRecDirectory) != 0;
        info.blnDeleted = (flags & kRecInUse) == 0;
        // For NTFS this field carries the MFT record number, not a cluster. If negative, the index
        // root may still supply it below.
        info.FirstCluster = MFTNumber;
        if (MFTNumber < 0) info.FirstSector = SectorNumber;

        TNTFSFileNames names;
        // The number whose extension records the attribute list names: a
        // record found by the full scan follows them only when its own
        // number could be inferred (else its own attributes make its entries).
        const std::int64_t own = MFTNumber >= 0 ? MFTNumber : AChainNumber;
        // The front of pending is the record being walked, starting with the base record itself.
        // With own 40, a list naming 40, 57, 57 and 61 leaves 40, 57, 61.
        TInt64DynArray pending{own}, done;
        std::int64_t indexBlockSize = 0;
        // Kept outside the record loop so that one main data attribute counts for the whole chain.
        bool mainDataSeen = false;
        for (int r = 0; r < kMaxChainRecords && !pending.empty(); ++r) {
            const std::uint8_t* b = rec.data();
            const std::size_t n = rec.size();
            bool walk = true;
            if (r > 0) {
                if (ADeclined) {
                    *ADeclined = true;
                    return;
                }
                if (!ReadMFTRecord(d, pending.front(), rec)) {
                    // An extension that cannot be placed: the volume analysis
                    // drops the file; the full scan keeps what the base gave.
                    if (MFTNumber >= 0) return;
                    MoveToAnalysedRecords(pending, done);
                    continue;
                }
                b = rec.data();
                // A record may have been reused for another file since the list was written. Its
                // attributes are then skipped, but it still leaves the queue at the end of the
                // pass.
                if (own > 0 && static_cast<std::int64_t>(ReadLE(b, n, kRecBaseRecord, 6)) != own) walk = false;
            }
            std::size_t p = U16(b, n, kRecFirstAttribute);
            for (int k = 0; walk && k < kMaxAttributes && p + 8 <= n; ++k) {
                const std::uint32_t type = U32(b, n, p + kAtrType);
                const std::uint32_t len = U32(b, n, p + kAtrLength);
                // The minimum of 16 also rules out zero, so p always advances, and the limit n - p
                // keeps the attribute inside the record.
                if (type == kTypeEnd || len < 16 || len > n - p) break;
                const bool nonResident = b[p + kAtrNonResident] == 1;
                const std::size_t vl = U32(b, n, p + kAtrValueLength);
                const std::size_t vo = U16(b, n, p + kAtrValueOffset);
                // Comparing vo first keeps len - vo from wrapping. With len 96 and vo 24, a value
                // of 72 bytes fits and one of 73 does not.
                const bool valueOK = !nonResident && vo <= len && vl <= len - vo;
                const std::size_t v = p + vo;
                switch (type) {
                case kTypeStandardInformation:
                    // The 36 bytes cover four 8-byte times and the 4-byte flags after them.
                    if (RootDirFastScan || !valueOK || vl < 36) break;
                    {
                        // The three times are often one: converted once then.
                        const std::uint64_t created = ReadLE(b, n, v + kSiCreated, 8);
                        const std::uint64_t modified = ReadLE(b, n, v + kSiModified, 8);
                        const std::uint64_t accessed = ReadLE(b, n, v + kSiAccessed, 8);
                        info.TimeStamp.dtCreated = FileTimeToLocal(created);
                        info.TimeStamp.dtModified =
                            modified == created ? info.TimeStamp.dtCreated : FileTimeToLocal(modified);
                        info.TimeStamp.dtAccessed = accessed == modified ? info.TimeStamp.dtModified
                                                    : accessed == created ? info.TimeStamp.dtCreated
                                                                          : FileTimeToLocal(accessed);
                    }
                    {
                        const std::uint32_t fa = U32(b, n, v + kSiFlags);
                        info.Atributes.blnReadOnly = fa & 0x1;
                        info.Atributes.blnHidden = fa & 0x2;
                        info.Atributes.blnSystem = fa & 0x4;
                        info.Atributes.blnArchive = fa & 0x20;
                        // This and the encrypted flag are set again from the main data attribute
                        // if one is found.
                        info.Atributes.blnCompressed = fa & 0x800;
                        info.Atributes.blnEncrypted = fa & 0x4000;
                    }
                    break;
                case kTypeAttributeList: {
                    // Extensions are checked against the base number, so without one the list is
                    // not followed. The fast root scan stays with the base record.
                    if (RootDirFastScan || own < 0) break;
                    TNTFSByteArray value;
                    if (valueOK) {
                        value.assign(b + v, b + v + vl);
                    } else if (nonResident) {
                        if (ADeclined) {
                            *ADeclined = true;
                            return;
                        }
                        ReadNonResidentValue(d, b, n, p, value);
                    }
                    std::size_t q = 0;
                    for (int e = 0; e < kMaxListEntries && q + kAleMinBytes <= value.size(); ++e) {
                        const std::size_t el = U16(value.data(), value.size(), q + kAleLength);
                        if (el == 0) break;
                        const auto rn = static_cast<std::int64_t>(ReadLE(value.data(), value.size(), q + kAleRecord, 6));
                        // A list has one entry per attribute, so the same record number often
                        // repeats. Looking in both queues keeps a record from being walked twice
                        // and its names from being added twice.
                        if (std::find(pending.begin(), pending.end(), rn) == pending.end() &&
                            std::find(done.begin(), done.end(), rn) == done.end() && rn != own)
                            pending.push_back(rn);
                        q += el;
                    }
                    break;
                }
                case kTypeFileName: {
                    if (!valueOK || vl < kFnName) break;
                    const auto parent = static_cast<std::int64_t>(ReadLE(b, n, v + kFnParent, 6));
                    // Leaves the whole function, so names already collected from this record are
                    // dropped as well.
                    if (RootDirFastScan && parent != kRecordRoot) return;
                    // The size in a file name attribute is a stand-by, real size first and
                    // allocated size second; the main data attribute below overrides it when it
                    // has a size.
                    if (info.aSize == 0) {
                        info.aSize = static_cast<std::int64_t>(ReadLE(b, n, v + kFnRealSize, 8));
                        if (info.aSize == 0) info.aSize = static_cast<std::int64_t>(ReadLE(b, n, v + kFnAllocatedSize, 8));
                        if (info.aSize < 0) info.aSize = 0;
                        info.DefaultSize = info.aSize;
                    }
                    const std::size_t units = b[v + kFnNameLength];
                    if (units == 0 || kFnName + 2 * units > vl) break;
                    TNTFSFileName name{parent, NamespacePriority(b[v + kFnNamespace]), DecodeName(b, n, v + kFnName, units)};
                    if (name.Name.empty()) break;
                    if (names.empty() || names.back().ParentCluster != parent) {
                        // The DOS form of a name met before in the same
                        // directory (links in other directories between them)
                        // does not make a further entry.
                        auto same = std::find_if(names.begin(), names.end(),
                                                 [parent](const TNTFSFileName& x) { return x.ParentCluster == parent; });
                        // Entries merge here only if one of the two is a DOS name. Two long names
                        // in one directory are separate hard links and both stay.
                        if (same != names.end() && (same->NamespacePriority == 1 || name.NamespacePriority == 1)) {
                            if (name.NamespacePriority > same->NamespacePriority) *same = name;
                        } else {
                            names.push_back(std::move(name));
                        }
                    } else if (name.NamespacePriority == names.back().NamespacePriority) {
                        // Equal rank in the same directory means another hard link, so it gets its
                        // own entry.
                        names.push_back(std::move(name));
                    } else if (name.NamespacePriority > names.back().NamespacePriority) {
                        // A DOS name (1) followed by its Win32 name (4) becomes one entry with the
                        // long name. In the reverse order the DOS name matches no branch and is
                        // dropped.
                        names.back().NamespacePriority = name.NamespacePriority;
                        names.back().Name = std::move(name.Name);
                    }
                    break;
                }
                case kTypeVolumeName:
                    if (IsPartRecAnalyse() && valueOK && vl > 0)
                        sVolumeName = DecodeName(b, n, v, (vl + 1) / 2);
                    break;
                case kTypeData: {
                    if (!IsMainDataAttribute(b, n, p)) break;
                    // Only the first piece of the stream (VCN 0) describes it.
                    if (nonResident && ReadLE(b, n, p + kAtrFirstVCN, 8) != 0) break;
                    if (mainDataSeen) break;
                    mainDataSeen = true;
                    const std::uint16_t af = U16(b, n, p + kAtrFlags);
                    info.Atributes.blnCompressed = (af & kAtrCompressed) != 0;
                    info.Atributes.blnEncrypted = (af & kAtrEncrypted) != 0;
                    if (nonResident) {
                        const auto real = static_cast<std::int64_t>(ReadLE(b, n, p + kAtrRealSize, 8));
                        // A real size of zero or less leaves the size taken from the file name in
                        // place.
                        if (real > 0) info.aSize = real;
                        if (info.aSize == 0) info.aSize = static_cast<std::int64_t>(ReadLE(b, n, p + kAtrAllocatedSize, 8));
                        if (info.aSize < 0) info.aSize = 0;
                        info.DefaultSize = info.aSize;
                        // The start sector is worked out just for deleted files and for records
                        // without a number.
                        if (!info.blnFolder && info.aSize > 0 && (info.blnDeleted || MFTNumber < 0)) {
                            TNTFSRuns runs;
                            DecodeDataRuns(VolumeClusters(d), runs, b, n, p);
                            for (const auto& run : runs)
                                if (run.LCN >= 0) {
                                    // Runs with a negative LCN have no place on disk, so the first
                                    // one that has gives the start: LCN 1000 with 8 sectors per
                                    // cluster is sector 8000.
                                    info.DataStartingSector = run.LCN * GetSectorsPerCluster(d);
                                    break;
                                }
                        }
                    } else if (valueOK && vl > 0) {
                        info.aSize = static_cast<std::int64_t>(vl);
                        info.DefaultSize = info.aSize;
                    }
                    break;
                }
                case kTypeIndexRoot:
                    // The 32 bytes are the 16-byte index root header and the 16-byte node header
                    // after it.
                    if (!info.blnFolder || !valueOK || vl < 32) break;
                    if (U32(b, n, v + kIrIndexedType) == kTypeFileName) {
                        // Kept for the index allocation case, which needs it; attributes are
                        // stored in type order, so the root comes first.
                        indexBlockSize = U32(b, n, v + kIrBlockSize);
                        if (info.FirstCluster < 0)
                            FindDirectoryNumber(d, b, std::min(n, v + vl), info.FirstCluster, indexBlockSize,
                                                static_cast<std::int64_t>(v + kIrNodeHeader));
                    }
                    break;
                case kTypeIndexAllocation:
                    // Applies while the cluster size is still unknown: the first run of the
                    // directory's index and the block size are what it is worked out from.
                    if (info.blnFolder && indexBlockSize > 0 && nonResident && d->NTFSInfo.SectorsPerCluster <= 0) {
                        if (ADeclined) {
                            *ADeclined = true;
                            return;
                        }
                        TNTFSRuns runs;
                        DecodeDataRuns(0, runs, b, n, p);
                        if (!runs.empty() && runs.front().LCN >= 0)
                            GetSectorsPerClusterByIndex(d, d->NTFSInfo.SectorsPerCluster, runs.front().LCN);
                    }
                    break;
                default: break;
                }
                // Lets a cancelled analysis stop between attributes; the names found so far are
                // discarded.
                if (CanCheckForAnalysing && !Analysing) return;
                p += len;
            }
            MoveToAnalysedRecords(pending, done);
        }
        // Each name gets its own copy of the finished info, so a file with three hard links yields
        // three entries with the same size, times and record number but their own parent.
        for (auto& name : names) {
            TFile f;
            f.ParentCluster = name.ParentCluster;
            f.FileInfo = info;
            f.FileInfo.strName = std::move(name.Name);
            AFiles.push_back(std::move(f));
        }
    } catch (...) {
    }
}
