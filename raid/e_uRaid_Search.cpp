// The layout search: candidate layouts over the given members, each scored
// by whether the files of the volumes seen through it read as what their
// names say.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "fs/windows/e_uSignatures.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;

// Orders of members the search tries at most.
constexpr std::int64_t DiskOrdersLimit = 1000000;
// Files sampled per candidate: up to 2 × this many over its volumes.
constexpr int SampleFiles = 200;
// A sample is two sectors: bytes 512 to 1023 hold the start of the file, bytes 0 to 511 the sector
// before it. Files shorter than this are not sampled.
constexpr std::size_t SampleBytes = 1024;

// The block orders of a family in ordinal order; a family without any
// (types without block orders) has the one order rboNone.
std::vector<O> FamilyBlockOrders(const TRaidVendorType& AFamily)
{
    std::vector<O> r;
    for (int o = static_cast<int>(O::rboNone); o <= static_cast<int>(O::rboHP); ++o)
        if (AFamily.BlockOrders.Has(static_cast<O>(o)))
            r.push_back(static_cast<O>(o));
    // An empty list would give the family no candidate, since FindRaids loops over it and
    // CountVariants multiplies by its length.
    if (r.empty())
        r.push_back(O::rboNone);
    return r;
}

// A positive ADisksInGroup fixes the group size for the family; otherwise the sizes come from the
// type and the number of members.
std::vector<int> FamilyGroupSizes(const TRaidVendorType& AFamily, int ADisks, int ADisksInGroup)
{
    if (ADisksInGroup > 0)
        return {ADisksInGroup};
    return TRaid::GetDisksInGroup(AFamily.RaidType, ADisks);
}

// The single false keeps the innermost loop of FindRaids running once for types or families that
// have no such choice.
std::vector<bool> FamilyParityGroupOffsets(const TRaidVendorType& AFamily)
{
    if (!TRaid::HasParityGroupOffset(AFamily.RaidType) || AFamily.ParityGroupOffsets.empty())
        return {false};
    return AFamily.ParityGroupOffsets;
}

std::int64_t SaturatingMul(std::int64_t a, std::int64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    // Tested by division before multiplying, because a signed overflow would be undefined. The
    // test holds for factors that are not negative, which counts are.
    if (a > std::numeric_limits<std::int64_t>::max() / b)
        return std::numeric_limits<std::int64_t>::max();
    return a * b;
}

bool AllZero(const std::uint8_t* p, std::size_t n)
{
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The search goes on while Analysing is raised and no stop was asked from
// another thread (the wizard runs the search on a worker thread and asks
// it to stop through the atomic flag only).
bool SearchGoing() { return Analysing && !RaidSearchStop.load(std::memory_order_relaxed); }

}  // namespace

// FindRaids reads this flag but does not lower it, so while it stays true a new search ends
// without trying a candidate.
std::atomic<bool> RaidSearchStop{false};

// ---- Member orders ----
//
// The orders are those of the recursive generation that takes the remaining
// members from the last to the first and puts each in front: read from
// their end, they run in descending lexicographic order. So the generator
// keeps the reversed order and steps it with std::prev_permutation. Of the
// orders that differ only by exchanged placeholders the first is kept:
// that is the one whose placeholders stand in descending index order in
// the reversed form (any other exchange of them comes later).

TRaidDiskOrders::TRaidDiskOrders(const TRaidDisks& ADisks, bool ADetect, std::int64_t ALimit)
    : FDetect(ADetect), FLimit(ALimit)
{
    const int n = static_cast<int>(ADisks.size());
    // Starts at the greatest permutation, so that std::prev_permutation reaches all the others and
    // the first order given is the members as passed in.
    for (int i = n - 1; i >= 0; --i)
        FReversed.push_back(i);
    for (const TRaidDisk& d : ADisks)
        FPlaceholder.push_back(d.DriveNumber < 0);
}

// Fills AOrder with indexes into the member list given to the constructor, and leaves it alone
// when it returns false. Three real members start reversed as 2 1 0, given as 0 1 2; the next step
// makes 2 0 1, given as 1 0 2.
bool TRaidDiskOrders::Next(std::vector<int>& AOrder)
{
    if (FDone || FGiven >= FLimit)
        return false;
    if (!FStarted) {
        FStarted = true;
    } else {
        // Without detection the order passed in is the sole candidate.
        if (!FDetect) {
            FDone = true;
            return false;
        }
        for (;;) {
            // After the last permutation std::prev_permutation wraps round to the greatest and
            // returns false, so FDone has to be set or the orders would start again. The stop is
            // tested here too, as many exchanges of placeholders may be skipped before an order is
            // given.
            if (!std::prev_permutation(FReversed.begin(), FReversed.end()) || !SearchGoing()) {
                FDone = true;
                return false;
            }
            // Placeholders in descending index order, else an exchange of
            // placeholders of an earlier order.
            int last = std::numeric_limits<int>::max();
            bool first = true;
            // With member 0 real and 1 and 2 placeholders, the reversed forms 2 1 0, 2 0 1 and 0 2
            // 1 pass, while 1 2 0, 1 0 2 and 0 1 2 are skipped: three orders, which is 3! / 2!.
            for (const int i : FReversed) {
                if (!FPlaceholder[static_cast<std::size_t>(i)])
                    continue;
                if (i > last) {
                    first = false;
                    break;
                }
                last = i;
            }
            if (first)
                break;
        }
    }
    AOrder.assign(FReversed.rbegin(), FReversed.rend());
    ++FGiven;
    return true;
}

// Has to agree with the number of orders Next gives, because the progress of the search is
// measured against it. An empty member list counts as one order, as Next gives one empty order for
// it.
std::int64_t TRaidDiskOrders::Count(const TRaidDisks& ADisks, bool ADetect, std::int64_t ALimit)
{
    if (!ADetect || ADisks.size() <= 1)
        return std::min<std::int64_t>(1, ALimit);
    const std::int64_t n = static_cast<std::int64_t>(ADisks.size());
    const std::int64_t p = std::count_if(ADisks.begin(), ADisks.end(), [](const TRaidDisk& d) { return d.DriveNumber < 0; });
    // n! / p!: the orders in which placeholders are told apart only by place.
    std::int64_t r = 1;
    // Starting above p divides p! out without a division: five members with two placeholders give
    // 3 × 4 × 5 = 60. The product only grows, so reaching the limit early settles the result; ten
    // real members (3628800 orders) stop at a limit of 1000000.
    for (std::int64_t k = std::max<std::int64_t>(p, 1) + 1; k <= n; ++k) {
        r = SaturatingMul(r, k);
        if (r >= ALimit)
            return ALimit;
    }
    return std::min(r, ALimit);
}

// Holds all the orders in memory at once; FindRaids steps a TRaidDiskOrders instead and keeps one
// order at a time.
void TRaid::GetDiskOrders(const TRaidDisks& ADisks, bool ADetect, TDiskNumbers& AOrders, std::int64_t ALimit)
{
    AOrders.clear();
    TRaidDiskOrders orders(ADisks, ADetect, ALimit);
    std::vector<int> o;
    while (orders.Next(o))
        AOrders.push_back(o);
}

// ---- Families and counts ----

TRaidTypes TRaid::FindRaidsGetRaidVariants(TRaidType ARaidType, const TRaidDisks& ADisks)
{
    // A type asked for by name is returned even when there are fewer members than its minimum.
    if (ARaidType != T::rtAuto)
        return {ARaidType};
    const int n = static_cast<int>(ADisks.size());
    TRaidTypes r;
    // The sequence of this list is the sequence in which the automatic families are searched.
    // Candidates that tie in the ranking stay in the order they were offered, so it also decides
    // which of them is reported first.
    for (const T t : {T::rt5, T::rt1, T::rt0, T::rt10, T::rt50, T::rt6, T::rt1e, T::rt5ee, T::rtJbod, T::rt01,
                      T::rt60, T::rt4, T::rt5e}) {
        if (GetMinimumDisks(t) > n)
            continue;
        if (t == T::rt1 && n > 3)
            continue;
        r.push_back(t);
    }
    return r;
}

// Turns each type that fits the number of members into one family carrying the block orders, sizes
// and parity offsets to try, in the form FindRaids and CountVariants take.
TRaidVendorTypes TRaid::GetAutoFamilies(const TRaidDisks& ADisks)
{
    TRaidVendorTypes r;
    for (const T t : FindRaidsGetRaidVariants(T::rtAuto, ADisks)) {
        TRaidVendorType f;
        f.RaidType = t;
        f.BlockOrders = HasBlockOrders(t) ? GetBlockOrders(t, false) : TRaidBlockOrders{};
        for (const int s : GetAllBlockSizes(t, false, 0))
            f.BlockSizes.push_back(s);
        // A type without block sizes still needs one pass of the size loop. FindRaids turns the -1
        // into a block size of 0.
        if (f.BlockSizes.empty())
            f.BlockSizes.push_back(-1);
        f.ParityGroupOffsets = GetAllParityGroupOffsets(t);
        r.push_back(std::move(f));
    }
    return r;
}

std::int64_t TRaid::CountVariants(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, bool ADetect,
                                  int ADisksInGroup)
{
    // The factors below mirror the nested loops of FindRaids, so a loop added there needs its
    // factor here. Four block orders, five sizes, 24 member orders, one group size and one offset
    // make 480 candidates.
    const std::int64_t orders = TRaidDiskOrders::Count(ADisks, ADetect, DiskOrdersLimit);
    std::int64_t total = 0;
    for (const TRaidVendorType& f : ARaids) {
        std::int64_t c = static_cast<std::int64_t>(FamilyBlockOrders(f).size());
        c = SaturatingMul(c, static_cast<std::int64_t>(f.BlockSizes.size()));
        c = SaturatingMul(c, orders);
        c = SaturatingMul(c, static_cast<std::int64_t>(
                                 FamilyGroupSizes(f, static_cast<int>(ADisks.size()), ADisksInGroup).size()));
        c = SaturatingMul(c, static_cast<std::int64_t>(FamilyParityGroupOffsets(f).size()));
        // The sum is held at the maximum as well, tested by subtraction so that the addition
        // itself cannot overflow.
        total = c > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                     : total + c;
    }
    return total;
}

// ---- Scoring ----

double TRaid::GetRecoverability(const TFindRaids& c)
{
    // ST > GT / 5 in real division is 5 × ST > GT.
    if (5LL * c.FilesSignaturesTotal > c.FilesGeneralTotal) {
        // With 200 files sampled, 50 known signatures decide alone (250 > 200), and 5 failures
        // among them give 0.9. With 40 the test is 200 > 200, and the counters of all files below
        // are used.
        if (c.FilesSignaturesTotal > 0)
            return 1.0 - static_cast<double>(c.FilesSignaturesFailed) / c.FilesSignaturesTotal;
        return 0;
    }
    if (c.FilesGeneralTotal > 0)
        return 1.0 - static_cast<double>(c.FilesGeneralFailed) / c.FilesGeneralTotal;
    // Nothing sampled scores 0, which ScoreRaidVariant turns into a rejected candidate.
    return 0;
}

// Picks between signature and general counters by the same test as GetRecoverability; the two have
// to change together, or a candidate would be judged by other files than its score shows.
bool TRaid::IsBrokenScore(const TFindRaids& c)
{
    // Recoverability below 0.65 is 1 − F/T < 65/100, that is F × 100 > 35 × T;
    // in integers so that exactly 0.65 is not broken.
    if (5LL * c.FilesSignaturesTotal > c.FilesGeneralTotal && c.FilesSignaturesTotal > 0)
        return 100LL * c.FilesSignaturesFailed > 35LL * c.FilesSignaturesTotal;
    // Of 200 files, 70 failures give 7000 > 7000 and the layout holds; 71 make it broken.
    if (c.FilesGeneralTotal > 0)
        return 100LL * c.FilesGeneralFailed > 35LL * c.FilesGeneralTotal;
    return true;
}

// Returning false makes CheckFilesData pass over the file without counting it, so an unreadable
// sample neither helps nor harms the candidate. A SampleReader, when set, replaces the whole
// method and has to deliver the same two-sector layout.
bool TRaid::ReadSample(PDriveInfo ADriveInfo, const TFile& AFile, std::vector<std::uint8_t>& ABytes)
{
    if (SampleReader)
        return SampleReader(ADriveInfo, AFile, ABytes);
    ABytes.assign(SampleBytes, 0);
    const TAnalyserRow& row = AnalyserRowOf(ADriveInfo->FileSystem);
    if (!row.Built() || !row.Files.GetFileData)
        return false;
    // The file's first 512 bytes through its file system's reader.
    TFileData data;
    TFileReadContext context;
    TFile file = AFile;
    // Lowered before the read so that the test after it speaks of this file alone.
    FLastDriveNil = false;
    row.Files.GetFileData(ADriveInfo, data, file, 0, 512, -1, context);
    if (FLastDriveNil || data.size() < 512)
        return false;
    std::memcpy(ABytes.data() + 512, data.data(), 512);
    // The sector before the data, where the entry tells where its data
    // starts; else it stays zero.
    const std::int64_t start = AFile.FileInfo.DataStartingSector;
    // The start counts from the beginning of the volume, hence FirstSector is added to reach the
    // sector on the array. A start of 0 or less names no sector before the data within the volume.
    if (start > 0 && ADriveInfo->DriveTypes.Has(TDriveType::dtRaid)) {
        TRaidReadContext rc;
        const std::uint32_t got =
            ReadSectors(ADriveInfo->RaidInfo, ADriveInfo->FirstSector + start - 1, 1, ABytes.data(), rc);
        if (got < 512 || rc.Incomplete)
            return false;
    }
    return true;
}

// Runs as the listing callback of ScoreRaidVariant and adds to the counters in FFindRaids, which
// run on over batches and volumes of one candidate. Setting CanBreak tells the listing that enough
// files were seen.
void TRaid::CheckFilesData(PDriveInfo ADriveInfo, const TFileArray& AFiles, bool& CanBreak)
{
    TFindRaids& c = FFindRaids;
    std::vector<std::uint8_t> bytes;
    // Counts the whole batch before any file is filtered out, since the number of entries is the
    // second criterion of the ranking.
    c.EntriesListed += static_cast<std::int64_t>(AFiles.size());
    try {
        for (const TFile& f : AFiles) {
            if (!SearchGoing())
                return;
            const TFileInfo& fi = f.FileInfo;
            if (fi.aSize < static_cast<std::int64_t>(SampleBytes) || fi.blnDeleted ||
                (!fi.strName.empty() && fi.strName[0] == '$'))
                continue;
            if (!ReadSample(ADriveInfo, f, bytes) || bytes.size() < SampleBytes)
                continue;
            ++c.FilesGeneralTotal;
            std::string ext;
            const std::size_t dot = fi.strName.rfind('.');
            if (dot != std::string::npos) {
                ext = fi.strName.substr(dot);
                std::transform(ext.begin(), ext.end(), ext.begin(),
                               [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            }
            bool found = false, same = false;
            if (FileSignatures && !ext.empty())
                FileSignatures->CheckSignatureByFileExt(ext, bytes, 512, found, same);
            if (found) {
                // A failed signature raises both failure counters, so it still weighs when too few
                // signatures are known and GetRecoverability falls back on the general ones.
                ++c.FilesSignaturesTotal;
                if (!same) {
                    ++c.FilesSignaturesFailed;
                    ++c.FilesGeneralFailed;
                }
            } else if (!same) {
                // Without a signature to test, the file fails when its first ten bytes are zero,
                // or when the last ten bytes of the sector before it are not, as if the data began
                // earlier. When the start is unknown that sector is zero, and the first condition
                // decides alone.
                if (AllZero(bytes.data() + 512, 10) || !AllZero(bytes.data() + 502, 10))
                    ++c.FilesGeneralFailed;
            }
            // Moves the progress within a candidate: 50 files into the candidate with
            // CurrentVariant 3 of 10 give (0.25 + 3) / 10 = 0.325.
            if (FFindRaidsOnProgressChanged && c.TotalVariants > 0)
                FFindRaidsOnProgressChanged((c.FilesGeneralTotal / 200.0 + c.CurrentVariant) / c.TotalVariants);
            if (!SearchGoing())
                return;
            // 200 files per volume, counted over all volumes of the candidate.
            const double x = (c.DriveCurrent + 1) * static_cast<double>(SampleFiles) / std::max(1, c.DrivesTotal);
            // DriveCurrent is already 1 for the first volume. A single volume may thus bring 400
            // files; of four volumes the first stops at a total of 100 and the last at 250, so
            // what one volume leaves unused passes to the next.
            if (c.FilesSignaturesTotal >= x || c.FilesGeneralTotal >= x) {
                CanBreak = true;
                return;
            }
        }
    } catch (...) {
        // A file that cannot be sampled ends this pass, not the listing.
    }
}

// Leaves its counters in FFindRaids, where FindRaids passes them to IsBrokenScore straight
// afterwards; no other candidate may be scored in between.
bool TRaid::ScoreRaidVariant(TRaidFound& ARaidFound)
{
    ARaidFound.Recoverability = 0;
    TFindRaids& c = FFindRaids;
    c.DrivesTotal = static_cast<std::int32_t>(
        std::count_if(ARaidFound.Drives.begin(), ARaidFound.Drives.end(),
                      [](const TDriveInfo& d) { return d.FileSystem != TFileSystem::fsUnknown; }));
    c.DriveCurrent = 0;
    // These counters belong to one candidate, while TotalVariants and CurrentVariant in the same
    // structure span the search and must not be reset here.
    c.FilesSignaturesTotal = c.FilesSignaturesFailed = c.FilesGeneralTotal = c.FilesGeneralFailed = 0;
    c.EntriesListed = 0;
    ARaidFound.FilesSampled = ARaidFound.FilesPassed = 0;
    ARaidFound.EntriesListed = 0;
    for (TDriveInfo& d : ARaidFound.Drives) {
        if (d.FileSystem == TFileSystem::fsUnknown)
            continue;
        // Raised before the listing, as CheckFilesData derives its file limit from it.
        ++c.DriveCurrent;
        try {
            // A volume found on a candidate has no file-system facts yet.
            if (Drives != nullptr)
                Drives->GetInfo(&d, false, true, false);
            TFileArray files;
            GetDriveFiles(&d, files, false,
                          [this](PDriveInfo ADrive, const TFileArray& AFiles, bool& CanBreak) {
                              CheckFilesData(ADrive, AFiles, CanBreak);
                          });
        } catch (...) {
            // A volume that cannot be listed adds no file.
        }
        // A stopped candidate has partial counts, so it is rejected rather than ranked by them.
        if (!SearchGoing())
            return false;
    }
    ARaidFound.Recoverability = GetRecoverability(c);
    ARaidFound.FilesSampled = c.FilesGeneralTotal;
    ARaidFound.FilesPassed = c.FilesGeneralTotal - c.FilesGeneralFailed;
    ARaidFound.EntriesListed = c.EntriesListed;
    return ARaidFound.Recoverability > 0;
}

// ---- Ranking by what a layout shows ----

int TRaidYieldRanking::Compare(const TRaidFound& A, const TRaidFound& B)
{
    // Absolute numbers are compared, not the ratio: 190 files passed of 200 rank above 50 of 50.
    // Entries count only when the files tie, and redundancy only when both do.
    if (A.FilesPassed != B.FilesPassed)
        return A.FilesPassed < B.FilesPassed ? -1 : 1;
    if (A.EntriesListed != B.EntriesListed)
        return A.EntriesListed < B.EntriesListed ? -1 : 1;
    if (A.RedundancyAgrees != B.RedundancyAgrees)
        return A.RedundancyAgrees < B.RedundancyAgrees ? -1 : 1;
    return 0;
}

// Reads the start of the first volume directly, then again with members taken away, and compares.
// Returns 2 when some rebuild gave the same bytes and none differed, 0 as soon as one differs, and
// 1 when nothing could be told.
std::int32_t TRaid::CheckRedundancy(const TRaidFound& ARaidFound)
{
    const TRaidInfo& info = ARaidFound.Info;
    const TRaidType t = info.RaidType;
    if (t == T::rt0 || t == T::rtJbod || ARaidFound.Drives.empty() || GetStatus(info) != TRaidStatus::rsGood)
        return 1;
    const std::int64_t first = ARaidFound.Drives.front().FirstSector;
    // At most 2048 sectors, which is 1 MiB, as the range is read again for each loss tried.
    const std::int64_t count = std::min<std::int64_t>(2048, ARaidFound.Drives.front().SectorsCount);
    if (first < 0 || count <= 0)
        return 1;
    std::vector<std::uint8_t> direct(static_cast<std::size_t>(count * 512)), rebuilt(direct.size());
    {
        TRaidReadContext rc;
        if (ReadSectors(info, first, count, direct.data(), rc) < direct.size() || rc.Incomplete)
            return 1;
    }
    const int n = static_cast<int>(info.Disks.size());
    // Pairs of losses are tried for the types with two parities; 16 members already make 120 pairs
    // besides the 16 single losses.
    const bool two = (t == T::rt6 || t == T::rt60) && n <= 16;
    // Rebuilt with the members of AMissing taken away: 1 same, 0 differs,
    // -1 the layout cannot rebuild that loss.
    const auto rebuild = [&](std::initializer_list<int> AMissing) {
        // Works on a copy, where a drive number of -1 marks the member as missing, so the
        // candidate's own layout stays whole.
        TRaidInfo without = info;
        for (const int k : AMissing)
            without.Disks[static_cast<std::size_t>(k)].DriveNumber = -1;
        // The rebuild by XOR adds into its buffer, so bytes of the loss tried before must not
        // remain.
        std::fill(rebuilt.begin(), rebuilt.end(), 0);
        TRaidReadContext rc;
        if (ReadSectors(without, first, count, rebuilt.data(), rc) < rebuilt.size() || rc.Incomplete)
            return -1;
        return rebuilt == direct ? 1 : 0;
    };
    bool checked = false;
    for (int k = 0; k < n; ++k) {
        if (!SearchGoing())
            return 1;
        const int r = rebuild({k});
        // A single contradiction decides, whatever the other losses gave.
        if (r == 0)
            return 0;
        checked = checked || r == 1;
        if (two)
            for (int j = k + 1; j < n; ++j) {
                const int r2 = rebuild({k, j});
                if (r2 == 0)
                    return 0;
                checked = checked || r2 == 1;
            }
    }
    return checked ? 2 : 1;
}

// The candidates in FBest all tie with one another, so comparing with the first is enough. FTags
// runs parallel to it and has to change with it. Whatever loses, now or later, goes to ADropped
// with its own tag.
void TRaidYieldRanking::Offer(const TRaidFound& ACandidate, int ATag, const TDropped& ADropped)
{
    const int c = FBest.empty() ? 1 : Compare(ACandidate, FBest.front());
    if (c < 0) {
        if (ADropped)
            ADropped(ACandidate, ATag);
        return;
    }
    // A better candidate displaces the whole list, and the displaced ones are handed over before
    // it is cleared.
    if (c > 0) {
        for (std::size_t i = 0; i < FBest.size(); ++i)
            if (ADropped)
                ADropped(FBest[i], FTags[i]);
        FBest.clear();
        FTags.clear();
    }
    FBest.push_back(ACandidate);
    FTags.push_back(ATag);
}

// ---- The member cache ----

std::int64_t TRaidMemberCache::Read(std::int32_t ADrive, std::int64_t AFirst, std::int64_t ACount,
                                    std::uint8_t* ATo, const TReader& AReader)
{
    // An empty or negative range goes straight to the reader and leaves no piece behind.
    if (AFirst < 0 || ACount <= 0)
        return AReader(ATo, AFirst, ACount);
    std::int64_t placed = 0;
    std::int64_t at = AFirst;
    const std::int64_t end = AFirst + ACount;
    while (at < end) {
        // Reads are widened to whole pieces. With pieces of 128 sectors, sector 300 lies in piece
        // 2, which starts at sector 256, so copying begins 44 × 512 = 22528 bytes into it.
        const std::int64_t piece = at / PieceSectors;
        const auto key = std::make_pair(ADrive, piece);
        auto it = FPieces.find(key);
        if (it == FPieces.end()) {
            TPiece p;
            p.Bytes.resize(static_cast<std::size_t>(PieceSectors * 512));
            const std::int64_t got = AReader(p.Bytes.data(), piece * PieceSectors, PieceSectors);
            FBytesFromMembers += std::max<std::int64_t>(got, 0);
            // Cut to what was really read, so a short piece remembers where the member ends. A
            // failed read is kept as an empty piece and is not tried again until that piece is
            // evicted.
            p.Bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(got, 0, PieceSectors * 512)));
            // The piece put in first goes first; a hit does not renew its age. Evicting before the
            // insertion keeps the new piece out of reach, and FPieces and FAge must hold the same
            // keys.
            while (FPieces.size() >= FMaxPieces && !FAge.empty()) {
                FPieces.erase(FAge.front());
                FAge.pop_front();
            }
            it = FPieces.emplace(key, std::move(p)).first;
            FAge.push_back(key);
        }
        const std::int64_t inPiece = (at - piece * PieceSectors) * 512;
        const std::int64_t take = std::min<std::int64_t>((end - at) * 512, PieceSectors * 512 - inPiece);
        const std::int64_t have = std::clamp<std::int64_t>(static_cast<std::int64_t>(it->second.Bytes.size()) - inPiece, 0, take);
        if (have > 0)
            std::memcpy(ATo + placed, it->second.Bytes.data() + inPiece, static_cast<std::size_t>(have));
        placed += have;
        if (have < take)
            break;  // the member ends (or failed) here
        // take is a whole number of sectors, because both the range and the piece are counted in
        // sectors.
        at += take / 512;
    }
    return placed;
}

// ---- The search ----

void TRaid::FindRaids(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, int ADisksInGroup,
                      bool ADetectDisksOrder, const TOnRaidFound& OnRaidFound,
                      const TProgressOnProgressChanged& OnProgressChanged)
{
    // Kept in a member so that CheckFilesData can report progress from within a candidate; it is
    // cleared again at the end.
    FFindRaidsOnProgressChanged = OnProgressChanged;
    FFindRaids = TFindRaids{};
    const std::int64_t total = CountVariants(ARaids, ADisks, ADetectDisksOrder, ADisksInGroup);
    FFindRaids.TotalVariants =
        static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
    const int n = static_cast<int>(ADisks.size());
    // 512 pieces of 64 KiB: 32 MiB at most.
    TRaidMemberCache cache(512);
    // Points to a local object, so it has to be reset before this method returns; the exceptions
    // caught below lead to that reset too.
    FMemberCache = &cache;
    // Candidates that hold are ranked over the whole search and reported at
    // its end, the best first; those that show less than the best are
    // broken. Per family, the best broken candidate is reported when the
    // family reported nothing.
    TRaidYieldRanking ranking;
    std::vector<TRaidFound> broken(ARaids.size());
    std::size_t finished = 0;
    const auto dropped = [&broken](const TRaidFound& ACandidate, int AFamily) {
        TRaidFound& b = broken[static_cast<std::size_t>(AFamily)];
        // Only a strictly higher score replaces the kept one, so of equal broken candidates the
        // earliest stays.
        if (ACandidate.Recoverability > b.Recoverability) {
            b = ACandidate;
            b.Info.Status = TRaidStatus::rsBroken;
        }
    };
    try {
        for (std::size_t familyIndex = 0; familyIndex < ARaids.size(); ++familyIndex) {
            const TRaidVendorType& family = ARaids[familyIndex];
            if (!SearchGoing())
                break;
            TRaidFound C;
            C.Info.RaidType = family.RaidType;
            C.Info.RotateFirstParity = family.RotateFirstParity;
            const std::vector<int> groups = FamilyGroupSizes(family, n, ADisksInGroup);
            const std::vector<bool> offsets = FamilyParityGroupOffsets(family);
            const bool onlyHP = family.BlockOrders == TRaidBlockOrders{O::rboHP};
            for (const O order : FamilyBlockOrders(family)) {
                C.Info.BlockOrder = order;
                // The rotation of 16 applies to the HP order when the family lists other orders
                // beside it; a family of HP alone brings its own value.
                C.Info.RotateParity = order == O::rboHP && !onlyHP ? 16 : family.RotateParity;
                for (const std::int32_t size : family.BlockSizes) {
                    C.Info.BlockSize = std::max(0, size);
                    // A generator runs through its orders once, so each block size needs a fresh
                    // one.
                    TRaidDiskOrders orders(ADisks, ADetectDisksOrder, DiskOrdersLimit);
                    std::vector<int> o;
                    while (SearchGoing() && orders.Next(o)) {
                        for (const int g : groups) {
                            for (const bool offset : offsets) {
                                C.Info.Disks.clear();
                                for (const int i : o)
                                    C.Info.Disks.push_back(ADisks[static_cast<std::size_t>(i)]);
                                C.Info.DisksInGroup = g;
                                C.Info.ParityGroupOffset = offset;
                                // Comes after the members, group size and offset are set and
                                // before GetSize, which works on the finished layout.
                                UpdateDisksCount(C.Info);
                                C.Info.Status = TRaidStatus::rsUnknown;
                                C.Info.Size = GetSize(C.Info);
                                C.Recoverability = 0;
                                // A layout on which the volume search throws counts as one without
                                // volumes, and the search goes on with the next.
                                try {
                                    C.Drives = FindDrives(C.Info, false);
                                } catch (...) {
                                    C.Drives.clear();
                                }
                                if (!C.Drives.empty() && ScoreRaidVariant(C)) {
                                    if (IsBrokenScore(FFindRaids)) {
                                        C.Info.Status = TRaidStatus::rsBroken;
                                        dropped(C, static_cast<int>(familyIndex));
                                    } else {
                                        C.Info.Status = GetStatus(C.Info) == TRaidStatus::rsGood
                                                            ? TRaidStatus::rsGood
                                                            : TRaidStatus::rsRecoverable;
                                        // Checked only when the data could rank it
                                        // among the best (as if it agreed).
                                        C.RedundancyAgrees = 2;
                                        // The check costs many reads. If the candidate loses even
                                        // with the best possible value of 2, a lower value cannot
                                        // change that, so it is skipped.
                                        if (ranking.Best().empty() ||
                                            TRaidYieldRanking::Compare(C, ranking.Best().front()) >= 0)
                                            C.RedundancyAgrees = CheckRedundancy(C);
                                        else
                                            C.RedundancyAgrees = 0;
                                        ranking.Offer(C, static_cast<int>(familyIndex), dropped);
                                    }
                                }
                                // Counts candidates without volumes or score as well, to stay in
                                // step with CountVariants.
                                ++FFindRaids.CurrentVariant;
                                if (OnProgressChanged && FFindRaids.TotalVariants > 0)
                                    OnProgressChanged(static_cast<double>(FFindRaids.CurrentVariant) /
                                                      FFindRaids.TotalVariants);
                                if (!SearchGoing())
                                    break;
                            }
                            if (!SearchGoing())
                                break;
                        }
                    }
                    if (!SearchGoing())
                        break;
                }
                if (!SearchGoing())
                    break;
            }
            // Stopped: the family under way reports no broken candidate.
            if (!SearchGoing())
                break;
            // Reached when all layouts of the family were tried, so finished counts the families
            // whose best broken candidate may be reported.
            ++finished;
        }
    } catch (...) {
        // An error of the loop itself ends the search.
    }
    // What was found is reported also when the search was stopped.
    try {
        std::vector<bool> reported(ARaids.size(), false);
        for (std::size_t i = 0; i < ranking.Best().size(); ++i) {
            reported[static_cast<std::size_t>(ranking.BestTags()[i])] = true;
            if (OnRaidFound)
                OnRaidFound(ranking.Best()[i]);
        }
        // A family with a layout among the best reports no broken one. The others show their best
        // broken candidate, which may be one that held but was outranked.
        for (std::size_t f = 0; f < finished && f < ARaids.size(); ++f)
            if (!reported[f] && broken[f].Recoverability > 0 && OnRaidFound)
                OnRaidFound(broken[f]);
    } catch (...) {
    }
    FMemberCache = nullptr;
    FLastSearchMemberBytes = cache.BytesFromMembers();
    FFindRaidsOnProgressChanged = nullptr;
}
