/*
 * Detects newly attached block devices and decides when the drive list has to be read again. The
 * monitor's Open settles on one source, and ReadArrivals then counts additions from it, either by
 * draining a netlink queue or by comparing directory listings. The rule knows nothing of the
 * monitor: its caller reports arrivals through Arrival and calls Tick until that returns true. Two
 * deadlines, each -1 when idle, hold all of the rule's state.
 */
#include "core/linux/e_uDeviceArrival.h"

#include <libudev.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// ---- The rule -----------------------------------------------------------------

void TDeviceArrivalRule::StartPoll(std::int64_t ANowMs)
{
    // A wait that runs already keeps its time.
    if (FPollDueMs < 0)
        FPollDueMs = ANowMs + PollMs;
}

// A running deadline is not pushed back, so arrivals at 0 and 900 ms share the rescan due at 1000,
// and a steady stream cannot postpone it forever.
void TDeviceArrivalRule::StartRescan(std::int64_t ANowMs)
{
    if (FRescanDueMs < 0)
        FRescanDueMs = ANowMs + RescanMs;
}

void TDeviceArrivalRule::Arrival(std::int64_t ANowMs, bool AAnalysing)
{
    if (AAnalysing)
        StartPoll(ANowMs);
    else
        StartRescan(ANowMs);
}

// An arrival at 0 during an analysis polls from 100 on. If the analysis has ended by the poll at
// 300, the rescan falls due at 1300 and that Tick returns true.
bool TDeviceArrivalRule::Tick(std::int64_t ANowMs, bool AAnalysing)
{
    if (FPollDueMs >= 0 && ANowMs >= FPollDueMs) {
        if (AAnalysing) {
            // Counted from now, not from the old deadline, so a late Tick causes no run of
            // catch-up polls.
            FPollDueMs = ANowMs + PollMs;
        } else {
            FPollDueMs = -1;
            StartRescan(ANowMs);
        }
    }
    if (FRescanDueMs >= 0 && ANowMs >= FRescanDueMs) {
        FRescanDueMs = -1;
        // An analysis began while the rescan was waiting. The request goes back to polling instead
        // of being dropped.
        if (AAnalysing) {
            StartPoll(ANowMs);
            return false;
        }
        return true;
    }
    return false;
}

std::int64_t TDeviceArrivalRule::NextDueMs() const
{
    // Idle is -1, which would win a plain minimum, so each idle wait is ruled out first. With both
    // idle this returns -1.
    if (FPollDueMs < 0)
        return FRescanDueMs;
    if (FRescanDueMs < 0)
        return FPollDueMs;
    return FPollDueMs < FRescanDueMs ? FPollDueMs : FRescanDueMs;
}

// ---- The sources ----------------------------------------------------------------

struct TBlockDeviceMonitor::TUdev {
    udev* Context = nullptr;
    udev_monitor* Monitor = nullptr;
    ~TUdev()
    {
        // The monitor was created from the context, so it is released first.
        if (Monitor)
            udev_monitor_unref(Monitor);
        if (Context)
            udev_unref(Context);
    }
};

// Defined here because the unique_ptr can destroy a TUdev only where that type is complete.
TBlockDeviceMonitor::TBlockDeviceMonitor() = default;
TBlockDeviceMonitor::~TBlockDeviceMonitor() = default;

const char* TBlockDeviceMonitor::SourceName(TSource ASource)
{
    switch (ASource) {
    case TSource::None:
        return "none";
    case TSource::Udev:
        return "udev";
    case TSource::Kernel:
        return "kernel";
    case TSource::SysBlockPoll:
        return "sysblock";
    }
    return "none";
}

bool TBlockDeviceMonitor::Open()
{
    FUdev.reset();
    FSource = TSource::None;
    auto U = std::make_unique<TUdev>();
    U->Context = udev_new();
    if (U->Context) {
        // The daemon's events come after it has made the device nodes; without
        // a daemon the kernel's own events are all there is.
        const bool Daemon = access("/run/udev/control", F_OK) == 0;
        for (const char* Name : {Daemon ? "udev" : "kernel", "kernel"}) {
            U->Monitor = udev_monitor_new_from_netlink(U->Context, Name);
            if (!U->Monitor)
                continue;
            // The filter goes in before receiving starts, so events of other subsystems do not
            // reach the queue.
            if (udev_monitor_filter_add_match_subsystem_devtype(U->Monitor, "block", nullptr) >= 0 &&
                udev_monitor_enable_receiving(U->Monitor) >= 0) {
                // ReadArrivals reads until nothing is left, so the descriptor must not block on an
                // empty queue.
                const int Fd = udev_monitor_get_fd(U->Monitor);
                const int Flags = fcntl(Fd, F_GETFL);
                if (Flags >= 0)
                    fcntl(Fd, F_SETFL, Flags | O_NONBLOCK);
                FSource = std::strcmp(Name, "udev") == 0 ? TSource::Udev : TSource::Kernel;
                FUdev = std::move(U);
                return true;
            }
            udev_monitor_unref(U->Monitor);
            U->Monitor = nullptr;
        }
    }
    struct stat St {};
    if (stat("/sys/block", &St) == 0 && S_ISDIR(St.st_mode)) {
        // Devices present at opening form the baseline and are not counted. The -1 lets the first
        // ReadArrivals look at once.
        FKnown = ListSysBlock();
        FLastLookMs = -1;
        FSource = TSource::SysBlockPoll;
        return true;
    }
    return false;
}

int TBlockDeviceMonitor::Descriptor() const
{
    return FUdev && FUdev->Monitor ? udev_monitor_get_fd(FUdev->Monitor) : -1;
}

int TBlockDeviceMonitor::ReadArrivals(std::int64_t ANowMs)
{
    int Count = 0;
    if (FSource == TSource::Udev || FSource == TSource::Kernel) {
        // Bounded: a flood of events is read over several calls.
        for (int i = 0; i < 4096; ++i) {
            udev_device* D = udev_monitor_receive_device(FUdev->Monitor);
            if (!D)
                break;
            const char* Action = udev_device_get_action(D);
            const char* Subsystem = udev_device_get_subsystem(D);
            // Partitions are block devices too: a disk with two partitions can count as three
            // arrivals.
            if (Action && Subsystem && std::strcmp(Action, "add") == 0 && std::strcmp(Subsystem, "block") == 0)
                ++Count;
            udev_device_unref(D);
        }
    } else if (FSource == TSource::SysBlockPoll) {
        if (FLastLookMs >= 0 && ANowMs - FLastLookMs < 2000)
            return 0;
        FLastLookMs = ANowMs;
        std::set<std::string> Now = ListSysBlock();
        for (const std::string& Name : Now)
            if (!FKnown.count(Name))
                ++Count;
        // The set is replaced, not merged, so a device seen to be gone counts again when it
        // returns.
        FKnown = std::move(Now);
    }
    return Count;
}

std::set<std::string> TBlockDeviceMonitor::ListSysBlock(const std::string& ASysBlock)
{
    std::set<std::string> Names;
    DIR* Dir = opendir(ASysBlock.c_str());
    if (!Dir)
        return Names;
    // Bounded by what a machine can hold.
    for (int i = 0; i < 65536; ++i) {
        const dirent* E = readdir(Dir);
        if (!E)
            break;
        if (E->d_name[0] == '.')
            continue;
        const std::string Disk = E->d_name;
        Names.insert(Disk);
        DIR* Sub = opendir((ASysBlock + "/" + Disk).c_str());
        if (!Sub)
            continue;
        for (int k = 0; k < 4096; ++k) {
            const dirent* P = readdir(Sub);
            if (!P)
                break;
            if (P->d_name[0] == '.')
                continue;
            struct stat St {};
            // Only partition folders hold a "partition" file; others below a disk, such as
            // "queue", do not.
            if (stat((ASysBlock + "/" + Disk + "/" + P->d_name + "/partition").c_str(), &St) == 0)
                Names.insert(P->d_name);
        }
        closedir(Sub);
    }
    closedir(Dir);
    return Names;
}
