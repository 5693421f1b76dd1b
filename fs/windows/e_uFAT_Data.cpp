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

bool TFATVisited::Contains(std::uint32_t AC) const
{
    auto it = Runs.upper_bound(AC);
    if (it == Runs.begin()) return false;
    --it;
    return AC <= it->second;
}

void TFATVisited::Add(std::uint32_t AC)
{
    if (Contains(AC)) return;
    const auto last = Runs.find(LastFirst);
    if (last != Runs.end() && last->second + 1 == AC) {
        last->second = AC;
        return;
    }
    Runs[AC] = AC;
    LastFirst = AC;
}

namespace {

// Scans longer than this build the free-cluster index instead.
constexpr std::uint32_t kPlainFreeScan = 4096;

// The first cluster in [AFrom, ATo] that counts as free: a zero entry, or
// beyond the table.
std::int64_t FirstFreeIn(const TFATFreeIndex& AIndex, std::size_t ATableSize, std::int64_t AFrom, std::int64_t ATo)
{
    if (AFrom > ATo) return -1;
    const auto it = std::lower_bound(AIndex.Free.begin(), AIndex.Free.end(), static_cast<std::uint32_t>(AFrom));
    if (it != AIndex.Free.end() && *it <= ATo) return *it;
    const std::int64_t beyond = std::max<std::int64_t>(AFrom, static_cast<std::int64_t>(ATableSize));
    return beyond <= ATo ? beyond : -1;
}

}  // namespace

std::uint32_t TFAT::GetNextRecoveryCluster(PDriveInfo d, std::uint32_t n, TFATFreeIndex* AFreeIndex)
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
        const std::uint32_t plain = AFreeIndex ? std::min(clusters, kPlainFreeScan) : clusters;
        for (std::uint32_t step = 0; step < plain; ++step) {
            c = c >= last ? 2 : c + 1;
            if (t.empty() || c >= t.size() || t[c] == 0) return c;
            if ((step & 0xFFF) == 0) ProcessMessages();
            // Outside an analysis or a recovery (a preview) a deleted file
            // simply continues with the next cluster.
            if (!Analysing && !Recovering) return c;
            if (c + 1 == n || c == n) return c;
        }
        if (plain == clusters) return c;
        // A long scan (a full volume): the same answer from the ordered
        // free clusters, built once for the table. The answer is the first
        // free cluster after n going round, or n - 1 (then n) when none
        // comes first.
        TFATFreeIndex& index = *AFreeIndex;
        if (!index.Built || index.Table != t.data() || index.TableSize != t.size()) {
            index.Free.clear();
            const std::size_t end = std::min<std::size_t>(t.size(), std::size_t(last) + 1);
            for (std::size_t k = 2; k < end; ++k)
                if (t[k] == 0) index.Free.push_back(static_cast<std::uint32_t>(k));
            index.Table = t.data();
            index.TableSize = t.size();
            index.Built = true;
            ProcessMessages();
        }
        const std::int64_t ahead = n >= last ? -1 : FirstFreeIn(index, t.size(), std::int64_t(n) + 1, last);
        if (ahead >= 0) return static_cast<std::uint32_t>(ahead);
        const std::int64_t round = FirstFreeIn(index, t.size(), 2, std::int64_t(n) - 2);
        if (round >= 0) return static_cast<std::uint32_t>(round);
        return n >= 3 ? n - 1 : n;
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
        std::int64_t count = (size + b - 1) / b;
        // A deleted file has no more data than the clusters from its first
        // one to the end of the data area; a larger size is damage, and the
        // rest is a short read, never clusters read round again.
        const bool deleted = AFile.FileInfo.blnDeleted;
        if (deleted && IsDataCluster(d, AFile.FileInfo.FirstCluster))
            count = std::min<std::int64_t>(count, LastClusterNumber(d) - AFile.FileInfo.FirstCluster + 1);
        const std::int64_t want = std::min(ASize, std::min(size, count * b) - AStart);
        if (want <= 0) return;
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
            key.Visited = last.Visited;
            key.FreeIndex = last.FreeIndex;
        }
        if (!key.Visited) key.Visited = std::make_shared<TFATVisited>();
        if (!key.FreeIndex) key.FreeIndex = std::make_shared<TFATFreeIndex>();
        TFATVisited& visited = *key.Visited;
        TFATReadPosition reached = key;
        for (; i <= count && !failed; ++i) {
            reached.Index = i;
            reached.Cluster = c;
            reached.Offset = p;
            const std::int64_t length = std::min(b, size - p);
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
            visited.Add(c);
            // A live file's data is its chain: where the chain ends early the
            // read is short, not continued into free clusters.
            const std::uint32_t next = deleted ? GetNextRecoveryCluster(d, c, key.FreeIndex.get()) : GetNextCluster(d, c);
            // A chain that comes back to a cluster already read loops: the
            // file ends before it.
            if (next == 0 || visited.Contains(next)) break;
            c = next;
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
        const std::int64_t b = ClusterBytes(d);
        const std::int64_t size = AFile.FileInfo.aSize;
        if (size <= 0 || b <= 0) return;
        // The clusters the read takes, by its rules: a live file's chain to
        // its end, a deleted one's clusters to the end of the data area,
        // neither round a loop.
        std::int64_t count = (size + b - 1) / b;
        const bool deleted = AFile.FileInfo.blnDeleted;
        if (deleted && IsDataCluster(d, AFile.FileInfo.FirstCluster))
            count = std::min<std::int64_t>(count, LastClusterNumber(d) - AFile.FileInfo.FirstCluster + 1);
        const std::int64_t v = (std::min(size, count * b) + d->BytesPerSector - 1) / d->BytesPerSector;
        TFATVisited visited;
        TFATFreeIndex free;
        std::int64_t done = 0;
        std::uint32_t c = static_cast<std::uint32_t>(std::clamp<std::int64_t>(AFile.FileInfo.FirstCluster, 0, UINT32_MAX));
        std::int64_t previous = -1;
        for (std::int64_t i = 1; i <= count && done < v; ++i) {
            if (!IsDataCluster(d, c)) return;
            if (AResult.empty() || c != previous + 1)
                AResult.push_back(TFileFragment{d->FATInfo.DataFirstSector + (std::int64_t{c} - 2) * spc, done, 0});
            const std::int64_t take = std::min(spc, v - done);
            AResult.back().SectorCount += take;
            done += take;
            if (done >= v || i == count) return;
            visited.Add(c);
            previous = c;
            const std::uint32_t next = deleted ? GetNextRecoveryCluster(d, c, &free) : GetNextCluster(d, c);
            if (next == 0 || visited.Contains(next)) return;
            c = next;
            if ((i & 0xFFF) == 0) ProcessMessages();
        }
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
