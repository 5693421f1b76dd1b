// The scans that read a whole drive in order: the signature search alone
// and the full analysis, with the lost-partition protocol table through
// which the analysers take part in the latter.
#include <algorithm>
#include <array>
#include <map>

#include "e_uAnalyse.h"
#include "e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uPaths.h"
#include "e_uAnalyse_Deep.h"
#include "e_uScanBlocks.h"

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
            TScanBlockReader reader(*Drives->Get(ADriveNumber), first, total, kSignatureBlockSectors);
            std::int64_t done = 0, count = 0;
            while (reader.Next(buf, done, count)) {
                if (!Drives->Get(ADriveNumber))
                    return;
                for (std::int64_t i = 0; i < count; ++i) {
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

// The start marks of the rows whose found starts could become volumes of a
// chosen kind; empty when there are none (then recognition is never asked).
// Only where one of these holds can recognition end in a volume: a row whose
// marks fail never recognises, and the other rows' starts are not taken.
std::vector<const std::vector<TStartMark>*> ChosenDescriberMarks()
{
    std::vector<const std::vector<TStartMark>*> lists;
    for (const TAnalyserRow* row : AnalyserRecognitionOrder())
        if (row->DescribeFoundVolume && PartRecChosen(row->Kind))
            lists.push_back(&row->StartMarks);
    return lists;
}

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
        // only when a chosen kind can take what it finds.
        const TStartMarkTest startMarks(AnalyserRecognitionOrder());
        const std::vector<const std::vector<TStartMark>*> describerMarkLists = ChosenDescriberMarks();
        const TStartMarkTest describerMarks(describerMarkLists);
        const bool recognise = volumeChecks && !describerMarkLists.empty();
        // The starts of the volumes the drive's tables list, in positions
        // of this scan, in order: only there can a known volume begin.
        std::vector<std::int64_t> knownStarts;
        if (const TDriveInfo* drive = Drives->Get(ADriveNumber))
            for (const std::int32_t v : Drives->PartRecInfo.Volumes)
                if (const TDriveInfo* e = Drives->Get(v))
                    knownStarts.push_back(FirstSector512(*e) - FirstSector512(*drive));
        std::sort(knownStarts.begin(), knownStarts.end());
        std::size_t nextKnown = 0;

        TScanBlockReader reader(*Drives->Get(ADriveNumber), driveFirst, total, blockSectors);
        std::vector<std::uint8_t> buf;
        std::int64_t chunkFirst = 0, count = 0;
        // Every sector is scanned, the last chunk shorter when the drive is
        // not a whole number of chunks (and a drive smaller than one chunk
        // is one short chunk).
        while (Analysing && reader.Next(buf, chunkFirst, count)) {
            if (!Drives->Get(ADriveNumber))
                break;
            ForEachChosenAnalyser([&](TPartRecAnalyseType, const TPartRecOps& ops) {
                if (ops.PartRecAnalyseSectors)
                    ops.PartRecAnalyseSectors(buf, ADriveNumber, driveFirst + chunkFirst);
            });
            for (std::int64_t inChunk = 0; inChunk < count && Analysing; ++inChunk) {
                const std::int64_t position = chunkFirst + inChunk;
                const auto at = static_cast<std::int32_t>(inChunk * kSectorBytes);
                last = position;
                if (volumeChecks) {
                    while (nextKnown < knownStarts.size() && knownStarts[nextKnown] < position)
                        ++nextKnown;
                    if (nextKnown < knownStarts.size() && knownStarts[nextKnown] == position)
                        Drives->PartRecCheckForExistPartition(ADriveNumber, position, buf, at);
                    if (recognise && describerMarks.RowsAt(buf.data(), buf.size(), static_cast<std::size_t>(at)))
                        if (const std::uint32_t rows =
                                startMarks.RowsAt(buf.data(), buf.size(), static_cast<std::size_t>(at)))
                            Drives->PartRecCheckForNewPartition(ADriveNumber, position, buf, at, rows);
                    Drives->PartRecCheckSubDrivesForEnd(position, false);
                }
                if (newDriveKinds != 0)
                    if (const std::uint32_t kinds =
                            newDriveMarks.RowsAt(buf.data(), buf.size(), static_cast<std::size_t>(at)) &
                            newDriveKinds)
                        for (const TChosenOps& chosen : forNewDrive)
                            if (kinds & KindBit(chosen.Kind))
                                chosen.Ops->PartRecAnalyseForNewDrive(buf, at, ADriveNumber, position);
                if (deep)
                    search.DeepAnalyseSystem(buf.data(), buf.size(), at, position);
                // The open sub-drives take what lies in this sector.
                // (The list is read afresh at each step: an analyser may add
                // sub-drives; one added here waits for the next position.)
                std::uint32_t kindsSeen = 0;
                const TDriveInfo* parent = Drives->Get(ADriveNumber);
                const std::uint32_t sectorKinds =
                    parent && !parent->SubDrives.empty() && sectorOpKinds != 0
                        ? sectorMarks.RowsAt(buf.data(), buf.size(), static_cast<std::size_t>(at)) & sectorOpKinds
                        : 0;
                const std::size_t subCount = sectorKinds != 0 ? parent->SubDrives.size() : 0;
                for (std::size_t k = 0; k < subCount; ++k) {
                    parent = Drives->Get(ADriveNumber);
                    if (!parent || k >= parent->SubDrives.size())
                        break;
                    const std::int32_t sub = parent->SubDrives[k];
                    const TDriveInfo* d = Drives->Get(sub);
                    if (!d || !d->IsSubDrive || !d->CanBeAnalysed)
                        continue;
                    const TSectorOpsOfSystems::TEntry entry = sectorOps.Of(d->FileSystem);
                    if (!entry.Ops || (sectorKinds & entry.KindBit) == 0)
                        continue;
                    // The sub-drive takes the position in its own sectors,
                    // each at its first 512 bytes.
                    const std::int64_t inSub512 = driveFirst + position - FirstSector512(*d);
                    const std::int64_t units = Units512Of(*d);
                    if (inSub512 < 0 || inSub512 % units != 0)
                        continue;
                    const bool firstOfKind = (kindsSeen & entry.KindBit) == 0;
                    kindsSeen |= entry.KindBit;
                    entry.Ops->PartRecAnalyseSector(buf, at, sub, inSub512 / units, firstOfKind);
                    ProcessMessages();
                    if (!Analysing)
                        break;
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
