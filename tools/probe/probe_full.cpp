// velmora-probe full IMAGE [DRIVE] [--types LIST]: the full analysis.
#include <cstdio>
#include <sstream>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"

namespace {

// Runs the full analysis over an image and prints the drives and files it found. The options go
// through ProbeTakeFullOptions into an analysis setup, TProbeFoundFiles::Open does the work with
// it, and the results are printed from the global drive list and the found entries.
// ProbeParseTypes, which turns a list of names into a set of types, has external linkage, so other
// commands can use it too.
int RunFull(const TProbeArgs& AArgs);

// The kinds by their names on the command line, in TPartRecAnalyseType order.
struct TTypeName {
    const char* Name;
    TPartRecAnalyseType Type;
};
constexpr TTypeName TypeNames[] = {
    {"fat", TPartRecAnalyseType::atFAT},   {"exfat", TPartRecAnalyseType::atExFAT},
    {"ntfs", TPartRecAnalyseType::atNTFS}, {"refs", TPartRecAnalyseType::atReFS},
    {"apfs", TPartRecAnalyseType::atAPFS}, {"hfs", TPartRecAnalyseType::atHFS},
    {"extx", TPartRecAnalyseType::atExtX}, {"reiserfs", TPartRecAnalyseType::atReiserFS},
    {"xfs", TPartRecAnalyseType::atXFS},   {"ufs", TPartRecAnalyseType::atUFS},
    {"deep", TPartRecAnalyseType::atDeep},
};

}  // namespace

bool ProbeParseTypes(const std::string& AList, TPartRecAnalyseTypes& ATypes)
{
    // Cleared first, so types set by the caller do not survive. After a failure the set holds the
    // names before the bad one.
    ATypes = {};
    std::stringstream in(AList);
    std::string name;
    // "ntfs,deep" gives two types. "ntfs,,deep" fails on the empty name in the middle, but a
    // trailing comma yields no further name and passes.
    while (std::getline(in, name, ',')) {
        bool known = false;
        for (const TTypeName& t : TypeNames)
            if (name == t.Name) {
                ATypes.Include(t.Type);
                known = true;
            }
        if (!known)
            return false;
    }
    // An empty list never enters the loop and is refused here.
    return !ATypes.Empty();
}

extern const TProbeCommand FullCommand = {
    "full",
    "IMAGE [DRIVE] [--types LIST]",
    "    Mounts IMAGE as the \"dsk_file\" command does and runs the full\n"
    "    analysis of entry DRIVE (default: the image's whole-disk entry) as the\n"
    "    analysis wizard does: one pass over every sector that finds lost\n"
    "    volumes and binds them as sub-drives, and with \"deep\" finds files by\n"
    "    their content. LIST: a comma-separated subset of fat, exfat, ntfs,\n"
    "    refs, apfs, hfs, extx, reiserfs, xfs, ufs, deep (default fat,exfat,deep).\n"
    "    Prints the drive list as \"drives\" does, then the found files as\n"
    "    \"list\" does (signature finds under their per-type folders).\n",
    RunFull,
};

namespace {

int RunFull(const TProbeArgs& AArgs)
{
    TProbeArgs rest;
    TPartRecAnalyseInfo analysis;
    bool full = false;
    if (!ProbeTakeFullOptions(AArgs, rest, full, analysis))
        return ProbeUsageError(FullCommand, "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,"
                                            "reiserfs,xfs,ufs,deep");
    std::int32_t drive = -1;
    if (rest.empty() || rest.size() > 2 || !ProbeOptionalDrive(rest, 1, drive))
        return ProbeUsageError(FullCommand, "full takes an image and an optional drive number");
    TProbeFoundFiles found;
    // The setup is passed whether or not --types was given; without it the defaults apply.
    if (!found.Open(rest[0], drive, &analysis))
        return peFailed;
    // Printed after Open, because the analysis adds the volumes it finds to the drive list.
    PrintDriveList();
    for (const std::int32_t i : found.Entries())
        PrintFoundRecord(found, i);
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
