// What a hostile case costs, held against a reference measured in the same
// run: the wall time of a step and how far it raised the process's peak
// resident memory. A damaged volume may cost a few times what the intact
// one does, never what its claimed sizes would.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace HostileTest {

inline std::int64_t PeakResidentKB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct TCost {
    double Seconds = 0;
    std::int64_t PeakGrowthKB = 0;  // how far the step raised the peak
};

inline TCost Measure(const std::function<void()>& AStep)
{
    const std::int64_t before = PeakResidentKB();
    const auto start = std::chrono::steady_clock::now();
    AStep();
    TCost c;
    c.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.PeakGrowthKB = PeakResidentKB() - before;
    return c;
}

// The bound a hostile step must keep: some times the reference's time
// (plus a little for a loaded machine) and a fixed margin of memory above
// what the reference raised the peak by.
inline bool WithinBound(const TCost& AHostile, const TCost& AReference, double ATimes = 20, double ASlackSeconds = 2,
                        std::int64_t AMemoryMarginKB = 64 * 1024)
{
    return AHostile.Seconds <= AReference.Seconds * ATimes + ASlackSeconds &&
           AHostile.PeakGrowthKB <= AReference.PeakGrowthKB + AMemoryMarginKB;
}

}  // namespace HostileTest
