// The scans that read a whole drive in order: the signature search alone
// and the full analysis, with the lost-partition protocol table through
// which the analysers take part in the latter.
#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include "e_uAnalyse.h"
#include "e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uPaths.h"
#include "e_uAnalyse_Deep.h"
#include "e_uScanBlocks.h"
#include "e_uSignatureBlocks.h"

const TPartRecAnalyseType PartRecAnalyserKinds[10] = {
    TPartRecAnalyseType::atFAT,  TPartRecAnalyseType::atExFAT,    TPartRecAnalyseType::atNTFS,
    TPartRecAnalyseType::atReFS, TPartRecAnalyseType::atAPFS,     TPartRecAnalyseType::atHFS,
    TPartRecAnalyseType::atExtX, TPartRecAnalyseType::atReiserFS, TPartRecAnalyseType::atXFS,
    TPartRecAnalyseType::atUFS};

namespace {

constexpr std::int64_t kSectorBytes = 512;
// The signature search alone reads 256 sectors at a time; the full analysis
// 512, or one VMware grain (128) so that a read never crosses a grain run.
constexpr std::int64_t kSignatureBlockSectors = 256;
constexpr std::int64_t kFullBlockSectors = 512;
constexpr std::int64_t kVMwareBlockSectors = 128;
// Threads that read the scans' blocks and work out their facts ahead of the
// scan: three, fewer on a machine with fewer processors beside the scan's.
unsigned ScanThreads()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 3u);
}
constexpr std::size_t kFactWords = 4;

std::map<TPartRecAnalyseType, std::shared_ptr<const TPartRecOps>>& PartRecOverrides()
{
    static std::map<TPartRecAnalyseType, std::shared_ptr<const TPartRecOps>> map;
    return map;
}

// Fraction done, never above 1.
double Fraction(std::int64_t ADone, std::int64_t ATotal)
{
    if (ATotal <= 0)
        return 1;
    return std::min(1.0, double(ADone) / double(ATotal));
}

template <typename F>
void ForEachChosenAnalyser(F&& AAction)
{
    for (const TPartRecAnalyseType kind : PartRecAnalyserKinds)
        if (PartRecChosen(kind))
            if (const TPartRecOps* ops = PartRecOpsOf(kind))
                AAction(kind, *ops);
}

// The chosen kinds that offer an operation, looked up once per scan: the
// scan asks for them at every position.
struct TChosenOps {
    TPartRecAnalyseType Kind;
    const TPartRecOps* Ops;
};

}  // namespace

// ---- The protocol table --------------------------------------------------------

const TPartRecOps* PartRecOpsOf(TPartRecAnalyseType AType)
{
    const auto& overrides = PartRecOverrides();
    if (!overrides.empty()) {
        const auto it = overrides.find(AType);
        if (it != overrides.end())
            return it->second.get();
    }
    const TAnalyserRow* row = AnalyserRowOfKind(AType);
    return row && row->Built() ? &row->PartRec : nullptr;
}

bool PartRecTypeOf(TFileSystem AFileSystem, TPartRecAnalyseType& AType)
{
    if (AFileSystem == TFileSystem::fsUnknown)
        return false;
    AType = AnalyserRowOf(AFileSystem).Kind;
    return true;
}

void SetPartRecOverride(TPartRecAnalyseType AType, std::shared_ptr<const TPartRecOps> AOps)
{
    if (AOps)
        PartRecOverrides()[AType] = std::move(AOps);
    else
        PartRecOverrides().erase(AType);
}

bool PartRecChosen(TPartRecAnalyseType AType)
{
    return PartRecAnalyseInfo.AnalyseTypes.Has(AType);
}

// ---- The signature search alone --------------------------------------------------

void SignatureAnalyseDrive(std::int32_t ADriveNumber)
{
    try {
        [&] {
            const TSignatureSearchOps& search = SignatureSearch();
            if (!Files || !Drives || !search.Exists() || Drives->IsWrongNumber(ADriveNumber))
                return;
            Files->ClearDeep(ADriveNumber);
            if (!search.DoBeforeDeepAnalyse(ADriveNumber))
                return;
            PartRecAnalyseInfo.FullAnalyse = false;
            std::int64_t first = 0, total = 0;
            ScanRange512(Drives->Get(ADriveNumber), first, total);
            std::vector<std::uint8_t> buf;
            std::int64_t last = -1;
            // The last block ends at the drive's end: nothing past it is scanned.
            // The signatures' pre-test runs on the reading threads, with the read.
            const TSignatureBlockOps& blocks = SignatureBlockSearch();
            const TSignatureFacts preTest = blocks.MakeFacts ? blocks.MakeFacts() : TSignatureFacts{};
            const TScanBlockPrepare prepare =
                preTest ? TScanBlockPrepare([&preTest](const std::vector<std::uint8_t>& ABlock, std::int64_t ACount,
                                                       std::vector<std::uint32_t>& AFacts) {
                    AFacts.resize(static_cast<std::size_t>(std::max<std::int64_t>(ACount, 0)));
                    preTest(ABlock.data(), ABlock.size(), AFacts.size(), AFacts.data());
                })
                        : TScanBlockPrepare{};
            TScanBlockReader reader(*Drives->Get(ADriveNumber), first, total, kSignatureBlockSectors, prepare,
                                    ScanThreads());
            std::vector<std::uint32_t> facts;
            std::int64_t done = 0, count = 0;
            while (reader.Next(buf, facts, done, count)) {
                if (!Drives->Get(ADriveNumber))
                    return;
                const bool withFacts = prepare && facts.size() == static_cast<std::size_t>(count);
                for (std::int64_t i = 0; i < count; ++i) {
                    if (withFacts)
                        blocks.DeepAnalyseSystem(buf.data(), buf.size(), i * kSectorBytes, done + i,
                                                 facts[static_cast<std::size_t>(i)]);
                    else
                        search.DeepAnalyseSystem(buf.data(), buf.size(), i * kSectorBytes, done + i);
                    last = done + i;
                    ProcessMessages();
                    if (!Analysing)
                        return;
                }
                ReportAnalyseProgress(Fraction(done + count, total));
            }
            search.DoAfterDeepAnalyse(ADriveNumber, last);
            if (Analysing)
                if (TDriveInfo* drive = Drives->Get(ADriveNumber))
                    drive->DeepAnalysed = TAnalyseInformation::aiFull;
        }();
    } catch (...) {
    }
    try {
        WarnAboutRights(ADriveNumber);
    } catch (...) {
    }
    ReportAnalyseProgress(0);
}

// ---- The full analysis ---------------------------------------------------------------

namespace {

// One bit per full-analysis kind, in the order of the enumeration.
constexpr std::size_t kKindBits = static_cast<std::size_t>(TPartRecAnalyseType::atDeep) + 1;
constexpr std::uint32_t KindBit(TPartRecAnalyseType AKind)
{
    return std::uint32_t{1} << static_cast<unsigned>(AKind);
}

// The per-sector operation of each file system's kind while that kind is
// chosen, looked up once per scan: the scan asks for it for every open
// sub-drive at every position.
class TSectorOpsOfSystems {
public:
    TSectorOpsOfSystems()
    {
        for (std::size_t k = 0; k < FOps.size(); ++k) {
            TPartRecAnalyseType kind{};
            const auto system = static_cast<TFileSystem>(k);
            if (!PartRecTypeOf(system, kind) || !PartRecChosen(kind))
                continue;
            const TPartRecOps* ops = PartRecOpsOf(kind);
            if (ops && ops->PartRecAnalyseSector)
                FOps[k] = {ops, KindBit(kind)};
        }
    }
    struct TEntry {
        const TPartRecOps* Ops = nullptr;
        std::uint32_t KindBit = 0;
    };
    TEntry Of(TFileSystem ASystem) const
    {
        const auto k = static_cast<std::size_t>(ASystem);
        return k < FOps.size() ? FOps[k] : TEntry{};
    }

private:
    std::array<TEntry, static_cast<std::size_t>(TFileSystem::fsUFS2) + 1> FOps{};
};

// The rows whose found volumes a chosen kind takes, in recognition order: a
// start can become a volume only where one of their marks holds (where only
// other rows' marks hold, whatever is recognised is not taken).
std::vector<const TAnalyserRow*> ChosenDescribers()
{
    std::vector<const TAnalyserRow*> rows;
    for (const TAnalyserRow* row : AnalyserRecognitionOrder())
        if (row->DescribeFoundVolume && PartRecChosen(row->Kind))
            rows.push_back(row);
    return rows;
}

}  // namespace

namespace {

// An open sub-drive with a per-sector step, as the scan offers it positions.
struct TOpenSubDrive {
    std::int32_t Sub = -1;
    std::uint32_t KindBit = 0;
    const TPartRecOps* Ops = nullptr;
    std::int64_t First512 = 0, Units = 1;
    bool EveryPosition = false;  // its step sees every position, marks or not
};

// The scanned drive's open sub-drives, read once and kept while nothing that
// may change them has run: the scan asks for them at every position, and
// at nearly all of them no analyser is called. Stale is set by the scan
// after every call into the drive list or an analyser; the list's sizes are
// checked at every position too.
struct TOpenSubDrives {
    std::vector<TOpenSubDrive> List;
    bool Stale = true;
    bool AnyEveryPosition = false;
    std::int64_t FirstEnd512 = 0;  // the earliest end of an open sub-drive (512-byte units)
    std::size_t ListCount = 0, SubCount = 0;

    static bool Resolve(std::int32_t ASub, const TSectorOpsOfSystems& AOps, TOpenSubDrive& AOpen)
    {
        const TDriveInfo* d = Drives->Get(ASub);
        if (!d || !d->IsSubDrive || !d->CanBeAnalysed)
            return false;
        const TSectorOpsOfSystems::TEntry entry = AOps.Of(d->FileSystem);
        if (!entry.Ops)
            return false;
        AOpen.Sub = ASub;
        AOpen.KindBit = entry.KindBit;
        AOpen.Ops = entry.Ops;
        AOpen.Units = Units512Of(*d);
        AOpen.First512 = d->FirstSector * AOpen.Units;
        AOpen.EveryPosition =
            entry.Ops->SectorMarks.empty() || (entry.Ops->PartRecEveryPosition && entry.Ops->PartRecEveryPosition(*d));
        return true;
    }

    // The drive list or the drive's sub-drives grew or shrank since the
    // list was read.
    bool Resized(std::int32_t ADriveNumber) const
    {
        const TDriveInfo* parent = Drives->Get(ADriveNumber);
        return !parent || ListCount != Drives->List.size() || SubCount != parent->SubDrives.size();
    }

    void Refresh(std::int32_t ADriveNumber, const TSectorOpsOfSystems& AOps)
    {
        if (!Stale && !Resized(ADriveNumber))
            return;
        const TDriveInfo* parent = Drives->Get(ADriveNumber);
        List.clear();
        AnyEveryPosition = false;
        FirstEnd512 = INT64_MAX;
        ListCount = Drives->List.size();
        SubCount = parent ? parent->SubDrives.size() : 0;
        Stale = false;
        if (!parent)
            return;
        for (const std::int32_t sub : parent->SubDrives) {
            if (const TDriveInfo* d = Drives->Get(sub); d && d->CanBeAnalysed)
                FirstEnd512 = std::min(FirstEnd512, (d->FirstSector + d->SectorsCount) * Units512Of(*d));
            TOpenSubDrive open;
            if (!Resolve(sub, AOps, open))
                continue;
            AnyEveryPosition = AnyEveryPosition || open.EveryPosition;
            List.push_back(open);
        }
    }
};

}  // namespace

void DeepAnalyseDrive(std::int32_t ADriveNumber)
{
    if (!Drives || !Files || Drives->IsWrongNumber(ADriveNumber))
        return;
    const TSignatureSearchOps& search = SignatureSearch();
    const bool deep = PartRecChosen(TPartRecAnalyseType::atDeep) && search.Exists();
    bool volumeChecks = false;
    for (const TPartRecAnalyseType kind : PartRecAnalyserKinds)
        volumeChecks = volumeChecks || PartRecChosen(kind);
    std::int64_t last = -1;
    bool completed = false;
    try {
        ReportAnalyseProgress(0);
        Drives->PartRecClearInfo(ADriveNumber);
        Drives->Get(ADriveNumber)->DeepAnalysed = TAnalyseInformation::aiPartial;
        const std::int64_t blockSectors =
            Drives->IsVMware(ADriveNumber) ? kVMwareBlockSectors : kFullBlockSectors;
        // Positions count 512-byte sectors from the drive's start, whatever
        // its own sector size: the whole drive is scanned.
        std::int64_t driveFirst = 0, total = 0;
        ScanRange512(Drives->Get(ADriveNumber), driveFirst, total);

        if (deep)
            search.DoBeforeDeepAnalyse(ADriveNumber);
        if (PartRecChosen(TPartRecAnalyseType::atFAT))
            Drives->PartRecAddSubdrive(ADriveNumber, Drives->PartRecInfo.DefaultFATSystem);
        if (PartRecChosen(TPartRecAnalyseType::atExFAT))
            Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsExFAT);
        if (PartRecChosen(TPartRecAnalyseType::atNTFS))
            Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsNTFS);
        ForEachChosenAnalyser([](TPartRecAnalyseType, const TPartRecOps& ops) {
            if (ops.PartRecDoBeforeAnalyse)
                ops.PartRecDoBeforeAnalyse();
        });

        std::vector<TChosenOps> forNewDrive;
        ForEachChosenAnalyser([&](TPartRecAnalyseType AKind, const TPartRecOps& ops) {
            if (ops.PartRecAnalyseForNewDrive)
                forNewDrive.push_back({AKind, &ops});
        });
        const TSectorOpsOfSystems sectorOps;
        TOpenSubDrives openSubs;
        const std::int64_t drive512 = FirstSector512(*Drives->Get(ADriveNumber));
        // The per-sector operations' marks, one bit per kind: at most
        // positions no kind's operation is called.
        std::vector<const std::vector<TStartMark>*> newDriveMarkLists(kKindBits, nullptr),
            sectorMarkLists(kKindBits, nullptr);
        std::uint32_t newDriveKinds = 0, sectorOpKinds = 0;
        ForEachChosenAnalyser([&](TPartRecAnalyseType AKind, const TPartRecOps& ops) {
            newDriveMarkLists[static_cast<std::size_t>(AKind)] = &ops.NewDriveMarks;
            sectorMarkLists[static_cast<std::size_t>(AKind)] = &ops.SectorMarks;
            if (ops.PartRecAnalyseForNewDrive)
                newDriveKinds |= KindBit(AKind);
            if (ops.PartRecAnalyseSector)
                sectorOpKinds |= KindBit(AKind);
        });
        const TStartMarkTest newDriveMarks(newDriveMarkLists), sectorMarks(sectorMarkLists);
        // Recognition is asked only where some row's start marks hold, and
        // only when a chosen kind can take what it finds: a block is first
        // tested against the chosen rows' marks only (fewer probes), and the
        // few positions that pass against every row's, so that an earlier
        // row still wins the recognition.
        const std::vector<const TAnalyserRow*> chosenDescribers = ChosenDescribers();
        const TStartMarkTest startMarks(AnalyserRecognitionOrder()), chosenStartMarks(chosenDescribers);
        const bool recognise = volumeChecks && !chosenDescribers.empty();
        // The starts of the volumes the drive's tables list, in positions
        // of this scan, in order: only there can a known volume begin.
        std::vector<std::int64_t> knownStarts;
        if (const TDriveInfo* drive = Drives->Get(ADriveNumber))
            for (const std::int32_t v : Drives->PartRecInfo.Volumes)
                if (const TDriveInfo* e = Drives->Get(v))
                    knownStarts.push_back(FirstSector512(*e) - FirstSector512(*drive));
        std::sort(knownStarts.begin(), knownStarts.end());
        std::size_t nextKnown = 0;

        // The mark tests' answers for every position of a chunk depend on
        // its bytes alone: the reading threads work them out with the read
        // (the tests are not changed while the scan runs), four words per
        // position: the rows that may recognise a start, the kinds whose
        // new-drive step and whose per-sector step may act there, and the
        // signature search's facts.
        const TSignatureBlockOps& signatureBlocks = SignatureBlockSearch();
        const TSignatureFacts signatureFacts =
            deep && signatureBlocks.MakeFacts ? signatureBlocks.MakeFacts() : TSignatureFacts{};
        const auto prepare = [&startMarks, &chosenStartMarks, &newDriveMarks, &sectorMarks, &signatureFacts,
                              recognise, newDriveKinds, sectorOpKinds](const std::vector<std::uint8_t>& ABlock,
                                                                       std::int64_t ACount,
                                                                       std::vector<std::uint32_t>& AFacts) {
            const auto n = static_cast<std::size_t>(std::max<std::int64_t>(ACount, 0));
            AFacts.assign(kFactWords * n, ~std::uint32_t{0});
            std::fill(AFacts.begin(), AFacts.begin() + static_cast<std::ptrdiff_t>(3 * n), 0u);
            if (signatureFacts)
                signatureFacts(ABlock.data(), ABlock.size(), n, AFacts.data() + 3 * n);
            std::uint32_t* const rows = AFacts.data();
            if (recognise) {
                chosenStartMarks.RowsAtEach(ABlock.data(), ABlock.size(), kSectorBytes, n, rows);
                for (std::size_t k = 0; k < n; ++k)
                    if (rows[k] != 0)
                        rows[k] = startMarks.RowsAt(ABlock.data(), ABlock.size(), k * kSectorBytes);
            }
            if (newDriveKinds != 0)
                newDriveMarks.RowsAtEach(ABlock.data(), ABlock.size(), kSectorBytes, n, rows + n);
            if (sectorOpKinds != 0)
                sectorMarks.RowsAtEach(ABlock.data(), ABlock.size(), kSectorBytes, n, rows + 2 * n);
        };
        TScanBlockReader reader(*Drives->Get(ADriveNumber), driveFirst, total, blockSectors, prepare,
                                ScanThreads());
        std::vector<std::uint8_t> buf;
        std::vector<std::uint32_t> facts;
        std::int64_t chunkFirst = 0, count = 0;
        // Every sector is scanned, the last chunk shorter when the drive is
        // not a whole number of chunks (and a drive smaller than one chunk
        // is one short chunk).
        while (Analysing && reader.Next(buf, facts, chunkFirst, count)) {
            if (!Drives->Get(ADriveNumber))
                break;
            if (facts.size() != kFactWords * static_cast<std::size_t>(count))
                prepare(buf, count, facts);
            const std::uint32_t* const startRowsAt = facts.data();
            const std::uint32_t* const newDriveKindsAt = startRowsAt + count;
            const std::uint32_t* const sectorKindsAt = newDriveKindsAt + count;
            const std::uint32_t* const signatureFactsAt = sectorKindsAt + count;
            ForEachChosenAnalyser([&](TPartRecAnalyseType, const TPartRecOps& ops) {
                if (ops.PartRecAnalyseSectors)
                    ops.PartRecAnalyseSectors(buf, ADriveNumber, driveFirst + chunkFirst);
            });
            // A chunk's analysers may have changed the sub-drives.
            openSubs.Stale = true;
            for (std::int64_t inChunk = 0; inChunk < count && Analysing; ++inChunk) {
                const std::int64_t position = chunkFirst + inChunk;
                const auto at = static_cast<std::int32_t>(inChunk * kSectorBytes);
                last = position;
                if (volumeChecks) {
                    while (nextKnown < knownStarts.size() && knownStarts[nextKnown] < position)
                        ++nextKnown;
                    if (nextKnown < knownStarts.size() && knownStarts[nextKnown] == position) {
                        Drives->PartRecCheckForExistPartition(ADriveNumber, position, buf, at);
                        openSubs.Stale = true;
                    }
                    if (recognise)
                        if (const std::uint32_t rows = startRowsAt[static_cast<std::size_t>(inChunk)]) {
                            Drives->PartRecCheckForNewPartition(ADriveNumber, position, buf, at, rows);
                            openSubs.Stale = true;
                        }
                    // Only a position past an open sub-drive's end can close
                    // one (and only then can a placeholder go missing).
                    if (openSubs.Stale || drive512 + position > openSubs.FirstEnd512 || openSubs.Resized(ADriveNumber)) {
                        Drives->PartRecCheckSubDrivesForEnd(position, false);
                        openSubs.Stale = true;
                    }
                }
                if (newDriveKinds != 0)
                    if (const std::uint32_t kinds = newDriveKindsAt[static_cast<std::size_t>(inChunk)] & newDriveKinds)
                        for (const TChosenOps& chosen : forNewDrive)
                            if (kinds & KindBit(chosen.Kind)) {
                                chosen.Ops->PartRecAnalyseForNewDrive(buf, at, ADriveNumber, position);
                                // One called at every position only ever adds a
                                // sub-drive, which the list's size shows.
                                if (!chosen.Ops->NewDriveMarks.empty())
                                    openSubs.Stale = true;
                            }
                if (deep) {
                    if (signatureFacts)
                        signatureBlocks.DeepAnalyseSystem(buf.data(), buf.size(), at, position,
                                                          signatureFactsAt[static_cast<std::size_t>(inChunk)]);
                    else
                        search.DeepAnalyseSystem(buf.data(), buf.size(), at, position);
                }
                // The open sub-drives take what lies in this sector, in the
                // order of the drive's list as it stood at this position (one
                // added here waits for the next); after a call that may have
                // changed the list, each later one is read afresh.
                openSubs.Refresh(ADriveNumber, sectorOps);
                const std::uint32_t sectorKinds = sectorOpKinds != 0
                                                      ? sectorKindsAt[static_cast<std::size_t>(inChunk)] & sectorOpKinds
                                                      : 0;
                if (sectorKinds != 0 || openSubs.AnyEveryPosition) {
                    std::uint32_t kindsSeen = 0;
                    const std::size_t subCount = openSubs.List.size();
                    for (std::size_t k = 0; k < subCount && k < openSubs.List.size(); ++k) {
                        TOpenSubDrive open = openSubs.List[k];
                        if (openSubs.Stale && !openSubs.Resolve(open.Sub, sectorOps, open))
                            continue;
                        if (!open.EveryPosition && (sectorKinds & open.KindBit) == 0)
                            continue;
                        // The sub-drive takes the position in its own sectors,
                        // each at its first 512 bytes (no division for the
                        // common sub-drive of 512-byte sectors).
                        std::int64_t inSub = driveFirst + position - open.First512;
                        if (inSub < 0)
                            continue;
                        if (open.Units != 1) {
                            if (inSub % open.Units != 0)
                                continue;
                            inSub /= open.Units;
                        }
                        const bool firstOfKind = (kindsSeen & open.KindBit) == 0;
                        kindsSeen |= open.KindBit;
                        open.Ops->PartRecAnalyseSector(buf, at, open.Sub, inSub, firstOfKind);
                        openSubs.Stale = true;
                        ProcessMessages();
                        if (!Analysing)
                            break;
                    }
                }
                ProcessMessages();
            }
            ProcessMessages();
            if (!Analysing)
                break;
            ReportAnalyseProgress(Fraction(chunkFirst + count, total));
            completed = chunkFirst + count >= total;
        }
        if (total == 0)
            completed = true;
        if (completed && Analysing)
            if (TDriveInfo* drive = Drives->Get(ADriveNumber))
                drive->DeepAnalysed = TAnalyseInformation::aiFull;
    } catch (...) {
    }
    // The end steps run however the loop ended.
    try {
        ReportAnalyseProgress(1);
        if (deep)
            search.DoAfterDeepAnalyse(ADriveNumber, last);
    } catch (...) {
    }
    try {
        Drives->PartRecDoAfterAnalyse(ADriveNumber);
        Drives->UpdateSubDrivesCaptions(ADriveNumber);
    } catch (...) {
    }
}
