// libFuzzer target over the signature scan: the input is a run of sectors
// of a drive, offered position by position as the full analysis offers
// them (headers, footers, sizes and truncation rules of every type), then
// the scan is closed. Found files go to a file model of its own. The run is
// made twice, in blocks whose size the first byte picks: without and with
// the blocks' pre-test facts; the two must find the same files.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uAllFS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static TEngineAnalysers* analysers = [] {
        CreateEngineModels();
        return new TEngineAnalysers();
    }();
    (void)analysers;
    if (!Drives || !Files || !AllFS) return 0;
    Drives->Clear();
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Caption = "fuzz";
    d.Drive = "/nonexistent/velmora-fuzz-signature-scan";
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    const std::int64_t sectors = static_cast<std::int64_t>(ASize / 512) + 1;
    d.SectorsCount = sectors;
    const std::int32_t n = Drives->Add(d, false);
    Analysing = true;
    std::vector<std::uint8_t> buf(AData, AData + ASize);
    buf.resize(static_cast<std::size_t>(sectors) * 512, 0);
    const std::int64_t blockSectors = ASize > 0 ? AData[0] % 9 + 1 : 1;
    using TFound = std::tuple<std::string, std::int64_t, std::int64_t>;
    const auto scan = [&](bool AWithFacts) {
        std::vector<TFound> found;
        if (!AllFS->DoBeforeDeepAnalyse(n))
            return found;
        const TSignatureFacts preTest = AllFS->MakeFacts();
        for (std::int64_t first = 0; first < sectors; first += blockSectors) {
            const std::int64_t count = std::min(blockSectors, sectors - first);
            const std::vector<std::uint8_t> block(buf.begin() + first * 512, buf.begin() + (first + count) * 512);
            std::vector<std::uint32_t> facts(static_cast<std::size_t>(count), ~std::uint32_t{0});
            if (AWithFacts && preTest)
                preTest(block.data(), block.size(), facts.size(), facts.data());
            for (std::int64_t k = 0; k < count; ++k) {
                if (AWithFacts)
                    AllFS->DeepAnalyseSystem(block.data(), block.size(), k * 512, first + k,
                                             facts[static_cast<std::size_t>(k)]);
                else
                    AllFS->DeepAnalyseSystem(block.data(), block.size(), k * 512, first + k);
            }
        }
        AllFS->DoAfterDeepAnalyse(n, sectors - 1);
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDeepAnalyse)
                found.emplace_back(f.FileInfo.strName, f.FileInfo.FirstCluster, f.FileInfo.aSize);
        Files->Clear(n, false);  // the next run starts with an empty list
        return found;
    };
    const std::vector<TFound> without = scan(false);
    if (scan(true) != without)
        __builtin_trap();  // the pre-test hid or changed a find
    Analysing = false;
    return 0;
}
