// velmora-probe cat IMAGE DRIVE PATH | cat IMAGE --file N: a found file's
// bytes as saving would write them.
#include <algorithm>
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uSaveFile.h"

namespace {

int RunCat(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand CatCommand = {
    "cat",
    "IMAGE DRIVE PATH | IMAGE --file N",
    "    Mounts and analyses IMAGE as list does and writes the data of one\n"
    "    found file to standard output: the first entry of DRIVE whose path\n"
    "    is PATH as list prints it, or file-list entry N. The bytes are read\n"
    "    through ReadFileData in the pieces saving reads, with the flag that\n"
    "    saving raises. A read that ends before the file's size writes what\n"
    "    was read and exits with 3. With --full (anywhere after IMAGE) the\n"
    "    analysis is the full one of the image's whole-disk entry for FAT and\n"
    "    exFAT volumes, as \"full --types fat,exfat\" runs it; DRIVE then names\n"
    "    the found sub-drive.\n",
    RunCat,
};

namespace {

int RunCat(const TProbeArgs& AAllArgs)
{
    bool full = false;
    const TProbeArgs AArgs = ProbeTakeFullFlag(AAllArgs, full);
    TPartRecAnalyseInfo analysis;
    analysis.FullAnalyse = true;
    analysis.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT};
    if (AArgs.size() != 3)
        return ProbeUsageError(CatCommand, "cat takes an image and a drive and path, or --file N");
    const bool byIndex = AArgs[1] == "--file";
    std::int32_t number = -1;
    if (!ProbeOptionalDrive(AArgs, byIndex ? 2 : 1, number))
        return ProbeUsageError(CatCommand, "not a number: " + AArgs[byIndex ? 2 : 1]);
    TProbeFoundFiles found;
    if (!found.Open(AArgs[0], byIndex || full ? -1 : number, full ? &analysis : nullptr))
        return peFailed;
    std::int32_t index = byIndex ? number : -1;
    if (!byIndex)
        for (const std::int32_t i : found.Entries())
            if (Files->List[static_cast<std::size_t>(i)].FileInfo.aDriveNumber == number &&
                ProbeJoinPath(found.PathOf(i)) == AArgs[2]) {
                index = i;
                break;
            }
    if (Files->IsWrongNumber(index) || Files->List[static_cast<std::size_t>(index)].FileInfo.blnFolder) {
        ProbeMessage("no such file: " + AArgs[2]);
        return peFailed;
    }
    const TFile file = Files->List[static_cast<std::size_t>(index)];
    const std::int64_t size = file.FileInfo.aSize;
    Recovering = true;
    TFileData piece;
    std::int64_t pos = 0;
    int status = peOK;
    while (pos < size && status == peOK) {
        const std::int64_t want = std::min(size - pos, SavePieceBytes);
        piece.clear();
        ReadFileData(piece, file, -1, pos, want);
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(piece.size()), want));
        if (n == 0) {
            ProbeMessage("short read at byte " + std::to_string(pos) + " of " + std::to_string(size));
            status = peShortRead;
        } else if (std::fwrite(piece.data(), 1, n, stdout) != n) {
            status = peFailed;
        }
        pos += static_cast<std::int64_t>(n);
    }
    Recovering = false;
    return std::fflush(stdout) == 0 ? status : peFailed;
}

}  // namespace
