// FAT file data: live files follow their chain, deleted files continue
// from their first cluster into free clusters; sector runs for the hex
// viewer; raw cluster runs; the first-cluster repair of deleted FAT32 files.
#include <algorithm>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uFAT.h"
#include "e_uFAT_Layout.h"
#include "e_uSignatures.h"

using namespace FATLayout;

namespace {

// Clusters read with one request at most while reading file data.
constexpr std::int64_t kReadRunClusters = 256;

std::string LowerExtension(const std::string& AName)
{
    const std::size_t dot = AName.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string ext = AName.substr(dot);
    std::size_t b = 0, e = ext.size();
    while (b < e && static_cast<unsigned char>(ext[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(ext[e - 1]) <= ' ') --e;
    ext = ext.substr(b, e - b);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "." ? std::string() : ext;
}

const TSignature* FirstSignatureOf(const std::string& AExt)
{
    if (AExt.empty()) return nullptr;
    for (const TSignature& s : Signatures)
        if (s.Ext == AExt) return &s;
    return nullptr;
}

}  // namespace

std::uint32_t TFAT::GetNextRecoveryCluster(PDriveInfo d, std::uint32_t n)
{
    try {
        if (const std::uint32_t s = GetNextCluster(d, n)) return s;
        // No live successor: the data goes on in the next free cluster,
        // round the data area (never past its last cluster).
        const std::uint32_t clusters = DataClusterCount(d);
        if (clusters == 0) return 0;
        const std::uint32_t last = clusters + 1;
        const TLongWordDynArray& t = d->FATInfo.FATTable;
        std::uint32_t c = n;
        for (std::uint32_t step = 0; step < clusters; ++step) {
            c = c >= last ? 2 : c + 1;
            if (t.empty() || c >= t.size() || t[c] == 0) return c;
            if ((step & 0xFFF) == 0) ProcessMessages();
            // Outside an analysis or a recovery (a preview) a deleted file
            // simply continues with the next cluster.
            if (!Analysing && !Recovering) return c;
            if (c + 1 == n || c == n) return c;
        }
        return c;
    } catch (...) {
        return 0;
    }
}

void TFAT::GetFileData(PDriveInfo d, TFATByteArray& AResult, TFile& AFile, std::int64_t AStart, std::int64_t ASize,
                       std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        if (!d) return;
        ChangeFileFirstCluster(d, AFile.FileInfo);
        const std::int64_t size = AFile.FileInfo.aSize;
        const std::int64_t b = ClusterBytes(d);
        if (size <= 0 || ASize <= 0 || AStart < 0 || AStart >= size || b <= 0) return;
        const std::int64_t count = (size + b - 1) / b;
        const std::int64_t want = std::min(ASize, size - AStart);
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(want, 16 << 20)));

        // Clusters to read, gathered into runs of adjacent clusters; a run
        // is read with one request. A cluster that cannot be read ends the
        // data there: what follows it is never taken from an old buffer.
        struct TPiece {
            std::int64_t From, Length;
        };
        std::int64_t runFirst = 0;
        std::vector<TPiece> run;
        TFATByteArray buf;
        bool failed = false;
        auto flush = [&]() {
            if (run.empty() || failed) return;
            const std::int64_t n = static_cast<std::int64_t>(run.size());
            buf.resize(static_cast<std::size_t>(n * b));
            if (!ReadClusters(d, runFirst, n, buf.data(), IncDataSector)) {
                // Take the clusters before the one that fails.
                std::int64_t ok = 0;
                while (ok < n && ReadClusters(d, runFirst + ok, 1, buf.data() + ok * b, IncDataSector)) ++ok;
                run.resize(static_cast<std::size_t>(ok));
                failed = true;
            }
            for (std::size_t i = 0; i < run.size(); ++i) {
                const std::uint8_t* at = buf.data() + static_cast<std::int64_t>(i) * b;
                AResult.insert(AResult.end(), at + run[i].From, at + run[i].Length);
            }
            run.clear();
        };

        std::int64_t p = 0, gathered = 0;  // gathered: bytes taken or waiting in the run
        std::uint32_t c = static_cast<std::uint32_t>(std::clamp<std::int64_t>(AFile.FileInfo.FirstCluster, 0, UINT32_MAX));
        std::int64_t i = 1;
        // The chain a deleted file continues on depends on the busy flags;
        // a position is reused only for the same file, table and flags.
        TFATReadPosition key;
        key.Drive = d;
        key.Table = d->FATInfo.FATTable.data();
        key.TableSize = d->FATInfo.FATTable.size();
        key.FirstCluster = AFile.FileInfo.FirstCluster;
        key.Size = size;
        key.Analysing = Analysing;
        key.Recovering = Recovering;
        TFATReadPosition unkept;
        TFATReadPosition& last = AContext ? AContext->Get<TFATReadPosition>() : unkept;
        if (last.Drive == key.Drive && last.Table == key.Table && last.TableSize == key.TableSize &&
            last.FirstCluster == key.FirstCluster && last.Size == key.Size && last.Analysing == key.Analysing &&
            last.Recovering == key.Recovering && last.Offset <= AStart && last.Index >= 1) {
            i = last.Index;
            c = last.Cluster;
            p = last.Offset;
        }
        TFATReadPosition reached = key;
        for (; i <= count && !failed; ++i) {
            reached.Index = i;
            reached.Cluster = c;
            reached.Offset = p;
            const std::int64_t length = (i == count && size % b != 0) ? size % b : b;
            if (AStart < p + length) {
                if (!IsDataCluster(d, c)) break;
                if (!run.empty() && (c != runFirst + static_cast<std::int64_t>(run.size()) ||
                                     static_cast<std::int64_t>(run.size()) >= kReadRunClusters))
                    flush();
                if (run.empty()) runFirst = c;
                const std::int64_t from = std::max<std::int64_t>(0, AStart - p);
                run.push_back(TPiece{from, length});
                gathered += length - from;
                if (gathered >= want) break;
            }
            p += length;
            if (i == count) break;
            c = GetNextRecoveryCluster(d, c);
            if (c == 0) break;
        }
        flush();
        if (static_cast<std::int64_t>(AResult.size()) > want) AResult.resize(static_cast<std::size_t>(want));
        last = failed ? TFATReadPosition{} : reached;
    } catch (...) {
        // The bytes gathered so far stay.
    }
}

void TFAT::GetFileFragments(PDriveInfo d, TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || d->FATInfo.SectorsPerCluster <= 0) return;
        ChangeFileFirstCluster(d, AFile.FileInfo);
        const std::int64_t spc = d->FATInfo.SectorsPerCluster;
        const std::int64_t v = (std::max<std::int64_t>(AFile.FileInfo.aSize, 0) + d->BytesPerSector - 1) / d->BytesPerSector;
        std::int64_t done = 0;
        std::int64_t c = AFile.FileInfo.FirstCluster;
        std::int64_t previous = -1;
        do {
            if (v > 0 && !IsDataCluster(d, c)) return;
            if (AResult.empty() || c != previous + 1)
                AResult.push_back(TFileFragment{d->FATInfo.DataFirstSector + (c - 2) * spc, done, 0});
            if (done + spc >= v) {
                AResult.back().SectorCount += v - done;
                return;
            }
            AResult.back().SectorCount += spc;
            done += spc;
            previous = c;
            c = GetNextRecoveryCluster(d, static_cast<std::uint32_t>(c));
            ProcessMessages();
        } while (c != 0 && done < v);
    } catch (...) {
    }
}

TFATByteArray TFAT::GetClusterData(PDriveInfo d, std::int64_t AClusterNumber, std::int64_t ASizeInBytes)
{
    TFATByteArray result;
    try {
        const std::int64_t b = ClusterBytes(d);
        if (ASizeInBytes <= 0 || b <= 0) return result;
        const std::int64_t count = std::min<std::int64_t>((ASizeInBytes + b - 1) / b, DataClusterCount(d));
        result.assign(static_cast<std::size_t>(count * b), 0);
        std::int64_t c = AClusterNumber;
        for (std::int64_t i = 0; i < count; ++i) {
            // A cluster that cannot be read ends the result: its place is
            // not handed out as data.
            if (!ReadClusters(d, c, 1, result.data() + i * b)) {
                result.resize(static_cast<std::size_t>(i * b));
                return result;
            }
            c = GetNextRecoveryCluster(d, static_cast<std::uint32_t>(c));
            if (c == 0) break;
        }
    } catch (...) {
    }
    return result;
}

void TFAT::ChangeFileFirstCluster(PDriveInfo d, TFileInfo& AFileInfo)
{
    try {
        if (!d || d->FileSystem != TFileSystem::fsFAT32 || !AFileInfo.blnDeleted || AFileInfo.blnFolder ||
            AFileInfo.aDeepAnalyse || AFileInfo.aSize <= 0 || AFileInfo.FirstCluster > 0xFFFF ||
            AFileInfo.FirstClustersChanged)
            return;
        AFileInfo.FirstClusters.clear();
        AFileInfo.FirstClustersChanged = true;
        const std::int64_t b = ClusterBytes(d);
        if (b <= 0) return;
        const TSignature* signature = FirstSignatureOf(LowerExtension(AFileInfo.strName));
        const std::int64_t n = (AFileInfo.aSize + b - 1) / b;
        const std::int64_t last = LastClusterNumber(d);
        const TLongWordDynArray& t = d->FATInfo.FATTable;
        const std::int64_t tableSize = static_cast<std::int64_t>(t.size());
        const std::int64_t stored = AFileInfo.FirstCluster;
        TFATByteArray sector(static_cast<std::size_t>(d->BytesPerSector));
        for (std::uint32_t i = 0; i < kRepairCandidates; ++i) {
            const std::int64_t candidate = stored + static_cast<std::int64_t>(i) * 65536;
            if (candidate > last) break;
            if (!IsDataCluster(d, candidate)) continue;
            bool accepted = false;
            if (signature) {
                const std::int64_t s =
                    d->FirstSector + d->FATInfo.DataFirstSector + (candidate - 2) * d->FATInfo.SectorsPerCluster;
                if (ReadSectors(d, s, 1, sector.data(), d->BytesPerSector) != sector.size()) break;
                accepted = TFileSignatures::SignatureMatches(signature->Data, sector.data(), sector.size(), 0);
            } else {
                // Not the middle of another file's chain, and a free run as
                // long as the file.
                const std::int64_t before = candidate - 1;
                accepted = before < tableSize && (t[before] == 0 || t[before] >= kBad32);
                for (std::int64_t k = 0; accepted && k < n && candidate + k < tableSize; ++k)
                    accepted = t[candidate + k] == 0;
            }
            if (accepted) {
                AFileInfo.FirstClusters.push_back(candidate);
                AFileInfo.FirstCluster = AFileInfo.FirstClusters[0];
                if (!signature) break;
            }
            ProcessMessages();
        }
    } catch (...) {
    }
}
