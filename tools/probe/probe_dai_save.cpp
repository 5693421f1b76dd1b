// velmora-probe dai-save IMAGE OUT [DRIVE] [--full [--types LIST]]: the
// analysis saved to a ".dai" file.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uLanguage.h"
#include "recovery/e_uSaveAnalysisInfo.h"

namespace {

int RunDaiSave(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand DaiSaveCommand = {
    "dai-save",
    "IMAGE OUT [DRIVE] [--full [--types LIST]]",
    "    Mounts and analyses IMAGE as list does (with --full as full does,\n"
    "    --types as there), then saves the analysis to OUT as the File menu's\n"
    "    \"Save Analysis Information\" does. Exit 0 when saved; 1 with the\n"
    "    failure message on standard error.\n",
    RunDaiSave,
};

namespace {

int RunDaiSave(const TProbeArgs& AArgs)
{
    TProbeArgs rest;
    bool full = false;
    TPartRecAnalyseInfo analysis;
    // These are the types for --full without --types. The settings reach Open when --full is
    // present; --types alone is still checked but leaves the analysis as list runs it.
    analysis.FullAnalyse = true;
    analysis.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT, TPartRecAnalyseType::atDeep};
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] == "--full") {
            full = true;
        } else if (AArgs[i] == "--types") {
            // The bounds test stands first, so a trailing --types is reported without reading past
            // the end. The extra step of i then skips the list, which would otherwise be taken for
            // a position argument.
            if (i + 1 >= AArgs.size() || !ProbeParseTypes(AArgs[i + 1], analysis.AnalyseTypes))
                return ProbeUsageError(DaiSaveCommand, "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,"
                                                       "reiserfs,xfs,ufs,deep");
            ++i;
        } else {
            rest.push_back(AArgs[i]);
        }
    }
    std::int32_t drive = -1;
    // Options have been removed, so the positions hold wherever these stood: "disk.img --full
    // out.dai 1" leaves disk.img, out.dai and 1.
    if (rest.size() < 2 || rest.size() > 3 || !ProbeOptionalDrive(rest, 2, drive))
        return ProbeUsageError(DaiSaveCommand, "dai-save takes an image, an output file and an optional drive number");
    TProbeFoundFiles found;
    if (!found.Open(rest[0], drive, full ? &analysis : nullptr))
        return peFailed;
    // Save receives no data but the file name and a flag, as the analysis sits in the engine's
    // global models. found must therefore still be alive here. The engine's own error, if there is
    // one, is added in brackets.
    if (!SaveAnalysisInfo.Save(rest[1], false)) {
        ProbeMessage(Lang_s_SaveAnalysisInfo[7] + (SaveAnalysisInfo.LastError().empty()
                                                      ? std::string()
                                                      : " (" + SaveAnalysisInfo.LastError() + ")"));
        return peFailed;
    }
    return peOK;
}

}  // namespace
