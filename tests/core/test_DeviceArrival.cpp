// When the drive list is read again after block devices arrive, over a fake
// clock: one second after the first arrival of a burst, never during an
// analysis; and the /sys/block listing the poll source compares.
#include "core/linux/e_uDeviceArrival.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Steps a rule through ten simulated seconds and records each tick at which it asks for a rescan.
// No real time passes, so the results do not depend on the machine's load.
TEST(DeviceArrivalRule, RescansByTheTimersOfTheWindow)
{
    struct TCase {
        const char* Name;
        // Must be in rising order, because the loop hands them over with a single index that only
        // moves forward.
        std::vector<std::int64_t> Arrivals;  // ms
        // With -1 for both, no tick satisfies the range, so no analysis ever runs.
        std::int64_t AnalysisFrom, AnalysisTo;  // analysing in [From, To)
        std::vector<std::int64_t> Rescans;   // ms, within a 10 ms tick
    };
    // Later arrivals do not restart the wait: 500 and 900 still give 1500, not 1900. If the due
    // time falls inside an analysis, the second is counted again from its end: 1500 lies in [1200,
    // 3000), so the rescan comes at 4000.
    const TCase Cases[] = {
        {"one arrival: one second later", {500}, -1, -1, {1500}},
        {"two within a second: one rescan", {500, 900}, -1, -1, {1500}},
        {"two 200 ms apart: one rescan", {500, 700}, -1, -1, {1500}},
        {"a second burst after the first rescan", {500, 1700}, -1, -1, {1500, 2700}},
        {"during an analysis: a second after it ends", {500}, 0, 5000, {6000}},
        {"the wait ends during an analysis that starts later", {500}, 1200, 3000, {4000}},
        {"an arrival during and one after the analysis", {500, 3050}, 0, 3000, {4000}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDeviceArrivalRule Rule;
        std::vector<std::int64_t> Got;
        std::size_t Next = 0;
        for (std::int64_t Now = 0; Now <= 10000; Now += 10) {
            const bool Analysing = Now >= C.AnalysisFrom && Now < C.AnalysisTo;
            // Arrivals are delivered before the tick of the same moment, so the rule sees them at
            // once.
            while (Next < C.Arrivals.size() && C.Arrivals[Next] <= Now)
                Rule.Arrival(C.Arrivals[Next++], Analysing);
            if (Rule.Tick(Now, Analysing))
                Got.push_back(Now);
        }
        // Stops the test on a mismatch, since the loop below indexes Rescans by the size of Got.
        ASSERT_EQ(Got.size(), C.Rescans.size());
        for (std::size_t i = 0; i < Got.size(); ++i)
            EXPECT_NEAR(static_cast<double>(Got[i]), static_cast<double>(C.Rescans[i]), 110.0) << i;
        // Once the last rescan has been given out nothing may stay pending; -1 stands for no due
        // time.
        EXPECT_FALSE(Rule.Waiting());
        EXPECT_EQ(Rule.NextDueMs(), -1);
    }
}

TEST(BlockDeviceMonitor, SysBlockListsDisksAndTheirPartitions)
{
    TScratchDir Scratch("sysblock");
    const std::filesystem::path Dir = Scratch.Path();
    std::filesystem::create_directories(Dir / "sda" / "sda1");
    // This folder has no "partition" file, so it must not be listed as a partition of sda.
    std::filesystem::create_directories(Dir / "sda" / "queue");
    std::filesystem::create_directories(Dir / "loop0");
    std::ofstream(Dir / "sda" / "sda1" / "partition") << "1\n";
    const std::set<std::string> Names = TBlockDeviceMonitor::ListSysBlock(Dir.string());
    EXPECT_EQ(Names, (std::set<std::string>{"sda", "sda1", "loop0"}));
    // A folder that does not exist gives an empty set, not an exception.
    EXPECT_TRUE(TBlockDeviceMonitor::ListSysBlock((Dir / "missing").string()).empty());
}

}  // namespace
