// Helpers shared by the tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

// A fresh folder of its own for one test, removed when it goes out of
// scope. ctest runs tests in parallel processes, so a fixed name under the
// temporary folder would be shared (and removed) by other tests.
class TScratchDir {
public:
    explicit TScratchDir(const std::string& APrefix = "velmora")
    {
        std::string tmpl = (std::filesystem::path(testing::TempDir()) / (APrefix + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()))
            FPath = tmpl;
    }
    ~TScratchDir()
    {
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& AName) const { return FPath / AName; }

private:
    std::filesystem::path FPath;
};

// ---- Tests over real inputs --------------------------------------------------------
//
// A test that needs a tool (mkfs.fat, fls...) or a fixture folder that is
// missing skips with a message, except when VELMORA_REQUIRE_FIXTURES is set
// to anything but "" or "0" (.ci/run sets it): then it fails, so that a green
// CI run means the real-input tests did run. Use it in place of GTEST_SKIP()
// for such cases only (not for opt-in tests such as screenshots):
//
//     if (!HaveTool("fls")) VELMORA_SKIP_MISSING() << "needs fls (package sleuthkit)";
namespace VelmoraTest {
// How much slower and larger a run of this build is than a plain one: the
// sanitizer build's shadow memory and checks cost about that much, so an
// absolute bound on time or memory (a probe run measured from outside) is
// scaled by it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double SanitizerTimeFactor = 10, SanitizerMemoryFactor = 8;
#else
inline constexpr double SanitizerTimeFactor = 1, SanitizerMemoryFactor = 1;
#endif

// A wall-time bound that tells a hang or a runaway walk from a busy
// machine: the plain build's bound, scaled for the sanitizer build.
inline std::chrono::duration<double> TimeBound(double APlainSeconds)
{
    return std::chrono::duration<double>(APlainSeconds * SanitizerTimeFactor);
}

inline bool FixturesRequired()
{
    const char* value = std::getenv("VELMORA_REQUIRE_FIXTURES");
    return value && *value && std::string(value) != "0";
}
}  // namespace VelmoraTest

#define VELMORA_SKIP_MISSING()                                                                         \
    return ::testing::internal::AssertHelper(                                                           \
               ::VelmoraTest::FixturesRequired() ? ::testing::TestPartResult::kFatalFailure             \
                                                 : ::testing::TestPartResult::kSkip,                    \
               __FILE__, __LINE__,                                                                      \
               ::VelmoraTest::FixturesRequired()                                                        \
                   ? "a tool or fixture is missing and VELMORA_REQUIRE_FIXTURES is set"                 \
                   : "Skipped") = ::testing::Message()
