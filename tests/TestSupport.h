// Helpers shared by the tests.
#pragma once

#include <stdlib.h>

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
