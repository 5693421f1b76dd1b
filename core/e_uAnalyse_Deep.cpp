// The scans that read a whole drive in order: the signature search alone
// and the full analysis, with the lost-partition protocol table through
// which the analysers take part in the latter.
#include <algorithm>
#include <map>

#include "e_uAnalyse.h"
#include "e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uPaths.h"
#include "e_uPartRec.h"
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
            for (std::int64_t done = 0; done < total;) {
                const std::int64_t count = std::min(kSignatureBlockSectors, total - done);
                const TDriveInfo* drive = Drives->Get(ADriveNumber);
                if (!drive)
                    return;
                ReadScanBlock(drive, first + done, count, buf);
                for (std::int64_t i = 0; i < count; ++i) {
                    search.DeepAnalyseSystem(buf.data(), buf.size(), i * kSectorBytes, done + i);
                    last = done + i;
                    ProcessMessages();
                    if (!Analysing)
                        return;
                }
                done += count;
                ReportAnalyseProgress(Fraction(done, total));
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

void DeepAnalyseDrive(std::int32_t n)
{
    if (!Drives || !Files || Drives->IsWrongNumber(n))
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
        Drives->PartRecClearInfo(n);
        Drives->Get(n)->DeepAnalysed = TAnalyseInformation::aiPartial;
        const std::int64_t blockSectors = Drives->IsVMware(n) ? kVMwareBlockSectors : kFullBlockSectors;
        // Positions count 512-byte sectors from the drive's start, whatever
        // its own sector size: the whole drive is scanned.
        std::int64_t driveFirst = 0, total = 0;
        ScanRange512(Drives->Get(n), driveFirst, total);

        if (deep)
            search.DoBeforeDeepAnalyse(n);
        if (PartRecChosen(TPartRecAnalyseType::atFAT))
            Drives->PartRecAddSubdrive(n, Drives->PartRecInfo.DefaultFATSystem);
        if (PartRecChosen(TPartRecAnalyseType::atExFAT))
            Drives->PartRecAddSubdrive(n, TFileSystem::fsExFAT);
        if (PartRecChosen(TPartRecAnalyseType::atNTFS))
            Drives->PartRecAddSubdrive(n, TFileSystem::fsNTFS);
        ForEachChosenAnalyser([](TPartRecAnalyseType, const TPartRecOps& ops) {
            if (ops.PartRecDoBeforeAnalyse)
                ops.PartRecDoBeforeAnalyse();
        });

        std::vector<TChosenOps> forNewDrive;
        ForEachChosenAnalyser([&](TPartRecAnalyseType AKind, const TPartRecOps& ops) {
            if (ops.PartRecAnalyseForNewDrive)
                forNewDrive.push_back({AKind, &ops});
        });

        std::vector<std::uint8_t> buf;
        // Every sector is scanned, the last chunk shorter when the drive is
        // not a whole number of chunks (and a drive smaller than one chunk
        // is one short chunk).
        for (std::int64_t chunk = 0; Analysing && chunk * blockSectors < total; ++chunk) {
            const std::int64_t chunkFirst = chunk * blockSectors;
            const std::int64_t count = std::min(blockSectors, total - chunkFirst);
            const TDriveInfo* drive = Drives->Get(n);
            if (!drive)
                break;
            ReadScanBlock(drive, driveFirst + chunkFirst, count, buf);
            ForEachChosenAnalyser([&](TPartRecAnalyseType, const TPartRecOps& ops) {
                if (ops.PartRecAnalyseSectors)
                    ops.PartRecAnalyseSectors(buf, n, driveFirst + chunkFirst);
            });
            for (std::int64_t inChunk = 0; inChunk < count && Analysing; ++inChunk) {
                const std::int64_t s = chunkFirst + inChunk;
                const auto at = static_cast<std::int32_t>(inChunk * kSectorBytes);
                last = s;
                if (volumeChecks) {
                    Drives->PartRecCheckForExistPartition(n, s, buf, at);
                    Drives->PartRecCheckForNewPartition(n, s, buf, at);
                    Drives->PartRecCheckSubDrivesForEnd(s, false);
                }
                for (const TChosenOps& chosen : forNewDrive)
                    chosen.Ops->PartRecAnalyseForNewDrive(buf, at, n, s);
                if (deep)
                    search.DeepAnalyseSystem(buf.data(), buf.size(), at, s);
                // The open sub-drives take what lies in this sector.
                // (The list is read afresh at each step: an analyser may add
                // sub-drives; one added here waits for the next position.)
                std::uint32_t kindsSeen = 0;
                const std::size_t subCount = Drives->Get(n) ? Drives->Get(n)->SubDrives.size() : 0;
                for (std::size_t k = 0; k < subCount; ++k) {
                    const TDriveInfo* main = Drives->Get(n);
                    if (!main || k >= main->SubDrives.size())
                        break;
                    const std::int32_t sub = main->SubDrives[k];
                    const TDriveInfo* d = Drives->Get(sub);
                    TPartRecAnalyseType kind{};
                    if (!d || !d->IsSubDrive || !d->CanBeAnalysed || !PartRecTypeOf(d->FileSystem, kind) ||
                        !PartRecChosen(kind))
                        continue;
                    const TPartRecOps* ops = PartRecOpsOf(kind);
                    if (!ops || !ops->PartRecAnalyseSector)
                        continue;
                    // The sub-drive takes the position in its own sectors,
                    // each at its first 512 bytes.
                    const std::int64_t inSub512 = driveFirst + s - FirstSector512(*d);
                    const std::int64_t units = Units512Of(*d);
                    if (inSub512 < 0 || inSub512 % units != 0)
                        continue;
                    const std::uint32_t bit = 1u << static_cast<unsigned>(kind);
                    const bool firstOfKind = (kindsSeen & bit) == 0;
                    kindsSeen |= bit;
                    ops->PartRecAnalyseSector(buf, at, sub, inSub512 / units, firstOfKind);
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
            if (TDriveInfo* drive = Drives->Get(n))
                drive->DeepAnalysed = TAnalyseInformation::aiFull;
    } catch (...) {
    }
    // The end steps run however the loop ended.
    try {
        ReportAnalyseProgress(1);
        if (deep)
            search.DoAfterDeepAnalyse(n, last);
    } catch (...) {
    }
    try {
        Drives->PartRecDoAfterAnalyse(n);
        Drives->UpdateSubDrivesCaptions(n);
    } catch (...) {
    }
}
