// velmora-probe watch: the drive list of this machine, then the rescans
// that block devices plugged in meanwhile cause, by the window's rule.
#include <poll.h>

#include <chrono>
#include <string>

#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uModels.h"
#include "core/linux/e_uDeviceArrival.h"

namespace {
int RunWatch(const TProbeArgs& AArgs);
}  // namespace

extern const TProbeCommand WatchCommand = {
    "watch",
    "SECONDS",
    "    Fills the drive list from this machine and prints it as system\n"
    "    does; then, for SECONDS seconds, follows block devices arriving\n"
    "    (the udev daemon's events, else the kernel's, else a look at\n"
    "    /sys/block every 2 s) with the window's rule: the drive list is read\n"
    "    again 1 s after the first arrival of a burst, removals ignored.\n"
    "    Each rescan prints a record \"rescan\" TAB the number of new entries,\n"
    "    then the new entries as drives prints them. The source used goes to\n"
    "    standard error. Exit 1 when no source could be opened.\n",
    RunWatch,
};

namespace {

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only differences between two readings mean anything.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int RunWatch(const TProbeArgs& AArgs)
{
    std::int64_t Seconds = -1;
    // Zero is allowed: the list is printed and the loop below never runs. The upper limit of 86400
    // s is 86400000 ms, which still fits the int that poll takes as its timeout.
    if (AArgs.size() != 1 || !ParseInt64Arg(AArgs[0], Seconds) || Seconds < 0 || Seconds > 86400)
        return ProbeUsageError(WatchCommand, "SECONDS expected (0 to 86400)");
    TBlockDeviceMonitor Monitor;
    // Listening starts before the list is read: nothing plugged in between
    // is missed.
    if (!Monitor.Open()) {
        ProbeMessage("no source of device arrivals could be opened");
        return peFailed;
    }
    ProbeMessage(std::string("device arrivals from ") + TBlockDeviceMonitor::SourceName(Monitor.Source()));
    if (!OpenProbeImages({}))
        return peFailed;
    Drives->Fill();
    PrintDriveList();
    // Flushed by hand so that a program reading through a pipe gets the list now and not when the
    // watch ends.
    std::fflush(stdout);
    TDeviceArrivalRule Rule;
    const std::int64_t End = NowMs() + Seconds * 1000;
    for (std::int64_t Now = NowMs(); Now < End; Now = NowMs()) {
        // The wait is the shortest of the time left, the time to the rule's next due moment and,
        // without a descriptor, 200 ms. With 5000 ms left and a rescan due in 700 ms it is 700.
        std::int64_t Wait = End - Now;
        // A negative due time means that nothing is pending. One already past gives 0, so poll
        // returns at once.
        if (Rule.NextDueMs() >= 0)
            Wait = std::min(Wait, std::max<std::int64_t>(Rule.NextDueMs() - Now, 0));
        // Without a descriptor nothing can wake poll, so arrivals have to be looked for at short
        // intervals.
        if (Monitor.Descriptor() < 0)
            Wait = std::min<std::int64_t>(Wait, 200);
        pollfd Fd{Monitor.Descriptor(), POLLIN, 0};
        // With no descriptor poll gets zero entries and merely sleeps. Its result is not needed,
        // since a timeout and an event both lead to the same reading below.
        poll(Monitor.Descriptor() >= 0 ? &Fd : nullptr, Monitor.Descriptor() >= 0 ? 1 : 0,
             static_cast<int>(std::max<std::int64_t>(Wait, 0)));
        // Read again because poll may have slept; the arrival and the tick must be judged by the
        // time after the wait.
        Now = NowMs();
        if (Monitor.ReadArrivals(Now) > 0)
            Rule.Arrival(Now, false);
        if (Rule.Tick(Now, false)) {
            // Entries from the old count onwards are printed as the new ones. Going from 7 to 9
            // prints rescan 2 and entries 7 and 8; if the list shrank, the number is 0 and nothing
            // follows.
            const std::int32_t Before = Drives->Count();
            Drives->DeviceInserted();
            const std::int32_t After = Drives->Count();
            PrintRecord({"rescan", std::to_string(std::max(After - Before, 0))});
            for (std::int32_t i = Before; i < After; ++i)
                PrintDriveRecord(i);
            std::fflush(stdout);
        }
    }
    return peOK;
}

}  // namespace
