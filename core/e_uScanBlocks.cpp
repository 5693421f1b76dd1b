#include "e_uScanBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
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

    std::mutex Lock;
    // Each side sleeps only when it must, and is woken only when it sleeps:
    // the thread stops at kAhead blocks ready and starts again at kResume,
    // and a scan that has caught up waits for kWakeScan blocks (or the
    // last), so that either is woken once per several blocks, not for each
    // (on a busy machine a woken thread may wait long for a processor).
    std::condition_variable ReaderWake, ScanWake;
    bool ReaderWaiting = false, ScanWaiting = false;
    // Blocks read and not yet taken, in order; storage the scan gave back.
    std::deque<std::vector<std::uint8_t>> Ready;
    std::vector<std::vector<std::uint8_t>> Spare;
    std::int64_t ReadUpTo = 0;   // sectors read by the thread (relative)
    std::int64_t TakenUpTo = 0;  // sectors handed to the scan
    bool Stop = false;
    std::thread Worker;

    static constexpr std::size_t kAhead = 16, kResume = 8, kWakeScan = 4;

    // What a waiting scan waits for (with Lock held).
    bool ScanMayGo() const
    {
        return Stop || Ready.size() >= kWakeScan || (!Ready.empty() && ReadUpTo >= Total);
    }

    std::int64_t CountAt(std::int64_t ARelative) const { return std::min(BlockSectors, Total - ARelative); }

    void Run()
    {
        try {
            for (;;) {
                std::vector<std::uint8_t> block;
                std::int64_t at = 0;
                {
                    std::unique_lock guard(Lock);
                    if (!Stop && Ready.size() >= kAhead) {
                        ReaderWaiting = true;
                        ReaderWake.wait(guard, [&] { return Stop || Ready.size() <= kResume; });
                        ReaderWaiting = false;
                    }
                    if (Stop || ReadUpTo >= Total)
                        return;
                    at = ReadUpTo;
                    if (!Spare.empty()) {
                        block = std::move(Spare.back());
                        Spare.pop_back();
                    }
                }
                const std::int64_t count = CountAt(at);
                ReadBlockWith(
                    [&](std::int64_t AFrom, std::int64_t ASectors, std::uint8_t* ATo) {
                        return ReadDetachedSectors(Drive, AFrom, ASectors, ATo, kScanSectorBytes);
                    },
                    &Drive, First + at, count, block);
                bool wake = false;
                {
                    std::lock_guard guard(Lock);
                    Ready.push_back(std::move(block));
                    ReadUpTo = at + count;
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
    }
};

TScanBlockReader::TScanBlockReader(const TDriveInfo& ADrive, std::int64_t AFirst, std::int64_t ATotal,
                                   std::int64_t ABlockSectors)
    : FState(std::make_unique<TState>())
{
    FState->Drive = ADrive;
    FState->First = AFirst;
    FState->Total = std::max<std::int64_t>(ATotal, 0);
    FState->BlockSectors = std::max<std::int64_t>(ABlockSectors, 1);
    // A drive whose reads need the drive list (a RAID set, a VMware image)
    // is read in Next, on the list's own thread.
    FState->Stop = true;
    try {
        if (PrepareDetachedReads(FState->Drive)) {
            FState->Stop = false;
            FState->Worker = std::thread([State = FState.get()] { State->Run(); });
        }
    } catch (...) {
        FState->Stop = true;
    }
}

TScanBlockReader::~TScanBlockReader()
{
    {
        std::lock_guard guard(FState->Lock);
        FState->Stop = true;
    }
    FState->ReaderWake.notify_one();
    if (FState->Worker.joinable())
        FState->Worker.join();
}

bool TScanBlockReader::Next(std::vector<std::uint8_t>& ABuffer, std::int64_t& ARelativeFirst, std::int64_t& ACount)
{
    TState& st = *FState;
    std::unique_lock guard(st.Lock);
    if (st.TakenUpTo >= st.Total)
        return false;
    ARelativeFirst = st.TakenUpTo;
    ACount = st.CountAt(ARelativeFirst);
    if (st.Ready.empty() && !st.Stop) {
        st.ScanWaiting = true;
        st.ScanWake.wait(guard, [&] { return st.ScanMayGo(); });
        st.ScanWaiting = false;
    }
    bool wake = false;
    if (!st.Ready.empty()) {
        std::swap(ABuffer, st.Ready.front());
        st.Spare.push_back(std::move(st.Ready.front()));
        st.Ready.pop_front();
        wake = st.ReaderWaiting && st.Ready.size() <= TState::kResume;
    } else {
        // The thread is gone (or never ran): this block is read here.
        guard.unlock();
        ReadScanBlock(&st.Drive, st.First + ARelativeFirst, ACount, ABuffer);
        guard.lock();
        st.ReadUpTo = std::max(st.ReadUpTo, ARelativeFirst + ACount);
    }
    st.TakenUpTo = ARelativeFirst + ACount;
    guard.unlock();
    if (wake)
        st.ReaderWake.notify_one();
    return true;
}
