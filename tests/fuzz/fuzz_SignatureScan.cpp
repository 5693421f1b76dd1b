// libFuzzer target over the signature scan: the input is a run of sectors
// of a drive, offered position by position as the full analysis offers
// them (headers, footers, sizes and truncation rules of every type), then
// the scan is closed. Found files go to a file model of its own.
#include <cstdint>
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
    if (AllFS->DoBeforeDeepAnalyse(n)) {
        for (std::int64_t s = 0; s < sectors; ++s)
            AllFS->DeepAnalyseSystem(buf.data(), buf.size(), s * 512, s);
        AllFS->DoAfterDeepAnalyse(n, sectors - 1);
    }
    Analysing = false;
    Files->Clear(n, false);  // the next input starts with an empty list
    return 0;
}
