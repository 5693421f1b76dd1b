// The volume-walk benchmark shared by the file-system benchmarks: a
// generated image written in one piece, then walked by a fresh analyser per
// iteration, counting the entries it hands over.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"

// Writes AImage to ATemporary, then renames it to APath, so a killed run never
// leaves a half-written image under the name the next run reuses.
inline void WriteBenchImage(const std::string& ATemporary, const std::string& APath,
                            const std::vector<std::uint8_t>& AImage)
{
    {
        std::ofstream out(ATemporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(AImage.data()), static_cast<std::streamsize>(AImage.size()));
    }
    std::filesystem::rename(ATemporary, APath);
}

template <typename TAnalyser>
void RunVolumeWalk(benchmark::State& AState, const std::string& AImage, TFileSystem AFileSystem,
                   const char* AMissing)
{
    if (AImage.empty()) {
        AState.SkipWithError(AMissing);
        return;
    }
    std::size_t files = 0;
    Analysing = true;
    for (auto _ : AState) {
        TAnalyser analyser;
        TDriveInfo d;
        d.Drive = AImage;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = AFileSystem;
        files = 0;
        analyser.AnalyseDrive(&d, 0, [&files](const TFileInfo&, std::int64_t) { ++files; });
        benchmark::DoNotOptimize(files);
    }
    Analysing = false;
    AState.counters["entries"] = static_cast<double>(files);
    AState.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
    AState.SetLabel(AImage);
}
