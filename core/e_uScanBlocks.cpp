#include "e_uScanBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "e_uSectors.h"

namespace {
constexpr std::int64_t kScanSectorBytes = 512;
}

namespace {

// ReadScanBlock through either read path.
template <typename R>
std::int64_t ReadBlockWith(R&& ARead, const TDriveInfo* ADrive, std::int64_t AStart, std::int64_t ACount,
                           std::vector<std::uint8_t>& ABuffer)
{
    try {
        ACount = std::max<std::int64_t>(ACount, 0);
        ABuffer.resize(static_cast<std::size_t>(ACount * kScanSectorBytes));
        if (!ADrive || ACount == 0 || AStart < 0) {
            std::fill(ABuffer.begin(), ABuffer.end(), 0);
            return 0;
        }
        const std::uint32_t got = ARead(AStart, ACount, ABuffer.data());
        std::int64_t whole = std::min<std::int64_t>(got / kScanSectorBytes, ACount);
        if (whole == ACount)
            return ACount;
        std::int64_t delivered = whole;
        for (std::int64_t i = whole; i < ACount; ++i) {
            std::uint8_t* at = ABuffer.data() + i * kScanSectorBytes;
            if (ARead(AStart + i, 1, at) >= kScanSectorBytes)
                ++delivered;
            else
                std::memset(at, 0, kScanSectorBytes);
        }
        return delivered;
    } catch (...) {
        std::fill(ABuffer.begin(), ABuffer.end(), 0);
        return 0;
    }
}

}  // namespace

std::int64_t ReadScanBlock(const TDriveInfo* ADrive, std::int64_t AStart, std::int64_t ACount,
                           std::vector<std::uint8_t>& ABuffer)
{
    return ReadBlockWith(
        [&](std::int64_t AFrom, std::int64_t ASectors, std::uint8_t* ATo) {
            return ReadSectors(ADrive, AFrom, ASectors, ATo, kScanSectorBytes);
        },
        ADrive, AStart, ACount, ABuffer);
}

void ScanRange512(const TDriveInfo* ADrive, std::int64_t& AFirstSector, std::int64_t& ASectorsCount)
{
    AFirstSector = 0;
    ASectorsCount = 0;
    if (!ADrive)
        return;
    std::int64_t k = 1;
    if (ADrive->BytesPerSector > kScanSectorBytes && ADrive->BytesPerSector % kScanSectorBytes == 0)
        k = ADrive->BytesPerSector / kScanSectorBytes;
    AFirstSector = std::max<std::int64_t>(ADrive->FirstSector, 0) * k;
    ASectorsCount = std::max<std::int64_t>(ADrive->SectorsCount, 0) * k;
}

// ---- The read-ahead ----

struct TScanBlockReader::TState {
    TDriveInfo Drive;
    std::int64_t First = 0, Total = 0, BlockSectors = 1;
    TScanBlockPrepare Prepare;

    struct TBlock {
        std::vector<std::uint8_t> Bytes;
        std::vector<std::uint32_t> Facts;
    };

    std::mutex Lock;
    // Each side sleeps only when it must, and is woken only when it sleeps:
    // the threads stop with kAhead blocks claimed ahead of the scan and
    // start again at kResume, and a scan that has caught up waits for
    // kWakeScan blocks (or the last), so that either side is woken once per
    // several blocks, not for each (on a busy machine a woken thread may
    // wait long for a processor).
    std::condition_variable ReaderWake, ScanWake;
    std::size_t ReadersWaiting = 0;
    bool ScanWaiting = false;
    // Blocks done and not yet taken, by their first sector (the threads may
    // finish them out of order); storage the scan gave back.
    std::map<std::int64_t, TBlock> Ready;
    std::vector<TBlock> Spare;
    std::int64_t ClaimedUpTo = 0;  // sectors handed to the threads (relative)
    std::int64_t TakenUpTo = 0;    // sectors handed to the scan
    bool Stop = false;
    std::vector<std::thread> Workers;

    static constexpr std::int64_t kAhead = 16, kResume = 8;
    static constexpr std::size_t kWakeScan = 4;

    std::int64_t BlocksAhead() const { return (ClaimedUpTo - TakenUpTo + BlockSectors - 1) / BlockSectors; }

    // What a waiting scan waits for (with Lock held): its block, and a few
    // more or the last ones.
    bool ScanMayGo() const
    {
        if (Stop)
            return true;
        if (Ready.find(TakenUpTo) == Ready.end())
            return false;
        return Ready.size() >= kWakeScan || ClaimedUpTo >= Total;
    }

    std::int64_t CountAt(std::int64_t ARelative) const { return std::min(BlockSectors, Total - ARelative); }

    void Fill(TBlock& ABlock, std::int64_t AAt, bool ADetached)
    {
        const std::int64_t count = CountAt(AAt);
        if (ADetached)
            ReadBlockWith(
                [&](std::int64_t AFrom, std::int64_t ASectors, std::uint8_t* ATo) {
                    return ReadDetachedSectors(Drive, AFrom, ASectors, ATo, kScanSectorBytes);
                },
                &Drive, First + AAt, count, ABlock.Bytes);
        else
            ReadScanBlock(&Drive, First + AAt, count, ABlock.Bytes);
        ABlock.Facts.clear();
        if (Prepare)
            Prepare(ABlock.Bytes, count, ABlock.Facts);
    }

    void Run()
    {
        try {
            for (;;) {
                TBlock block;
                std::int64_t at = 0;
                {
                    std::unique_lock guard(Lock);
                    if (!Stop && ClaimedUpTo < Total && BlocksAhead() >= kAhead) {
                        ++ReadersWaiting;
                        ReaderWake.wait(guard, [&] { return Stop || BlocksAhead() <= kResume; });
                        --ReadersWaiting;
                    }
                    if (Stop || ClaimedUpTo >= Total)
                        return;
                    at = ClaimedUpTo;
                    ClaimedUpTo += CountAt(at);
                    if (!Spare.empty()) {
                        block = std::move(Spare.back());
                        Spare.pop_back();
                    }
                }
                Fill(block, at, true);
                bool wake = false;
                {
                    std::lock_guard guard(Lock);
                    if (at >= TakenUpTo)
                        Ready.emplace(at, std::move(block));
                    wake = ScanWaiting && ScanMayGo();
                }
                if (wake)
                    ScanWake.notify_one();
            }
        } catch (...) {
        }
        // A failed thread leaves the rest to Next.
        {
            std::lock_guard guard(Lock);
            Stop = true;
        }
        ScanWake.notify_one();
        ReaderWake.notify_all();
    }
};

TScanBlockReader::TScanBlockReader(const TDriveInfo& ADrive, std::int64_t AFirst, std::int64_t ATotal,
                                   std::int64_t ABlockSectors, TScanBlockPrepare APrepare, unsigned AThreads)
    : FState(std::make_unique<TState>())
{
    FState->Drive = ADrive;
    FState->First = AFirst;
    FState->Total = std::max<std::int64_t>(ATotal, 0);
    FState->BlockSectors = std::max<std::int64_t>(ABlockSectors, 1);
    FState->Prepare = std::move(APrepare);
    // A drive whose reads need the drive list (a RAID set, a VMware image)
    // is read in Next, on the list's own thread.
    FState->Stop = true;
    try {
        if (PrepareDetachedReads(FState->Drive)) {
            FState->Stop = false;
            // The chunk cache of a compressed image is the reading thread's.
            const unsigned threads = FState->Drive.DiskImage.Compressed ? 1u : std::clamp(AThreads, 1u, 8u);
            for (unsigned k = 0; k < threads; ++k)
                FState->Workers.emplace_back([State = FState.get()] { State->Run(); });
        }
    } catch (...) {
        // The threads made so far read on; the destructor stops them.
        std::lock_guard guard(FState->Lock);
        FState->Stop = FState->Workers.empty();
    }
}

TScanBlockReader::~TScanBlockReader()
{
    {
        std::lock_guard guard(FState->Lock);
        FState->Stop = true;
    }
    FState->ReaderWake.notify_all();
    for (std::thread& worker : FState->Workers)
        if (worker.joinable())
            worker.join();
}

bool TScanBlockReader::Next(std::vector<std::uint8_t>& ABuffer, std::int64_t& ARelativeFirst, std::int64_t& ACount)
{
    std::vector<std::uint32_t> facts;
    return Next(ABuffer, facts, ARelativeFirst, ACount);
}

bool TScanBlockReader::Next(std::vector<std::uint8_t>& ABuffer, std::vector<std::uint32_t>& AFacts,
                            std::int64_t& ARelativeFirst, std::int64_t& ACount)
{
    TState& st = *FState;
    std::unique_lock guard(st.Lock);
    if (st.TakenUpTo >= st.Total)
        return false;
    ARelativeFirst = st.TakenUpTo;
    ACount = st.CountAt(ARelativeFirst);
    if (!st.Stop && st.Ready.find(ARelativeFirst) == st.Ready.end()) {
        st.ScanWaiting = true;
        st.ScanWake.wait(guard, [&] { return st.ScanMayGo(); });
        st.ScanWaiting = false;
    }
    bool wake = false;
    TState::TBlock given;
    given.Bytes.swap(ABuffer);
    given.Facts.swap(AFacts);
    if (const auto it = st.Ready.find(ARelativeFirst); it != st.Ready.end()) {
        ABuffer.swap(it->second.Bytes);
        AFacts.swap(it->second.Facts);
        st.Ready.erase(it);
        st.Spare.push_back(std::move(given));
        st.TakenUpTo = ARelativeFirst + ACount;
        wake = st.ReadersWaiting > 0 && st.BlocksAhead() <= TState::kResume;
    } else {
        // The threads are gone (or never ran): this block is read here.
        st.TakenUpTo = ARelativeFirst + ACount;
        st.ClaimedUpTo = std::max(st.ClaimedUpTo, st.TakenUpTo);
        guard.unlock();
        st.Fill(given, ARelativeFirst, false);
        ABuffer.swap(given.Bytes);
        AFacts.swap(given.Facts);
        guard.lock();
    }
    // Blocks a stopped thread finished behind the scan are dropped.
    while (!st.Ready.empty() && st.Ready.begin()->first < st.TakenUpTo)
        st.Ready.erase(st.Ready.begin());
    guard.unlock();
    if (wake)
        st.ReaderWake.notify_all();
    return true;
}
