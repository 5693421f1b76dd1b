// Block devices plugged in while the program runs: where the news comes
// from (the udev daemon's events, else the kernel's, else a look at
// /sys/block every two seconds) and when the drive list is read again.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

// When to read the drive list again after devices arrived: one second after
// the first arrival of a burst, never during an analysis (then about a
// second after it ended). Removals are not counted. Times are milliseconds
// of any steady clock the caller chooses, so that tests can give their own.
class TDeviceArrivalRule {
public:
    // A device arrived at ANowMs.
    void Arrival(std::int64_t ANowMs, bool AAnalysing);
    // Runs the waits due by ANowMs; True when the drive list is to be read
    // again now.
    bool Tick(std::int64_t ANowMs, bool AAnalysing);
    // The next time Tick has something to do; -1 when nothing waits.
    std::int64_t NextDueMs() const;
    bool Waiting() const { return FPollDueMs >= 0 || FRescanDueMs >= 0; }

    static constexpr std::int64_t PollMs = 100;     // while an analysis runs
    static constexpr std::int64_t RescanMs = 1000;  // after the last wait

private:
    void StartPoll(std::int64_t ANowMs);
    void StartRescan(std::int64_t ANowMs);
    std::int64_t FPollDueMs = -1;
    std::int64_t FRescanDueMs = -1;
};

// The source of arrival news. Read-only towards the devices: it only
// listens.
class TBlockDeviceMonitor {
public:
    enum class TSource { None, Udev, Kernel, SysBlockPoll };

    TBlockDeviceMonitor();
    ~TBlockDeviceMonitor();
    TBlockDeviceMonitor(const TBlockDeviceMonitor&) = delete;
    TBlockDeviceMonitor& operator=(const TBlockDeviceMonitor&) = delete;

    // Opens the first source that works; False when none does.
    bool Open();
    TSource Source() const { return FSource; }
    static const char* SourceName(TSource ASource);
    // The descriptor to wait on for the event sources; -1 for the poll.
    int Descriptor() const;
    // Reads what is waiting (for the poll: looks at /sys/block when two
    // seconds have passed since the last look) and answers how many block
    // devices arrived. Never blocks.
    int ReadArrivals(std::int64_t ANowMs);
    // The names under ASysBlock (disks and their partitions).
    static std::set<std::string> ListSysBlock(const std::string& ASysBlock = "/sys/block");

private:
    struct TUdev;
    std::unique_ptr<TUdev> FUdev;
    TSource FSource = TSource::None;
    std::set<std::string> FKnown;
    std::int64_t FLastLookMs = -1;
};
