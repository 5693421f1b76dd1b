// velmora-probe cat IMAGE DRIVE PATH | cat IMAGE --file N: the bytes that
// saving would write, read through ReadFileData with the busy flag that
// saving raises, to standard output.
#include <cstdio>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uSaveFile.h"
#include "probe_Found.h"

namespace {

int Usage()
{
    std::fputs("usage: velmora-probe cat IMAGE DRIVE PATH | cat IMAGE --file N\n", stderr);
    return 2;
}

}  // namespace

int ProbeCat(int argc, char* argv[])
{
    if (argc != 5)
        return Usage();
    const bool byIndex = std::strcmp(argv[3], "--file") == 0;
    std::int32_t number = -1;
    // Negative numbers are refused because -1 means all drives to Open and "not found" below.
    if (!ProbeDriveNumber(byIndex ? argv[4] : argv[3], number) || number < 0)
        return Usage();
    TProbeFoundFiles found;
    // A file index may lie on any drive, so --file opens them all.
    if (!found.Open(argv[2], byIndex ? -1 : number))
        return 1;
    std::int32_t index = -1;
    if (byIndex) {
        index = number;
    } else {
        // Compares the path text that list prints; the first match wins when several entries share
        // a path.
        for (const std::int32_t i : found.Entries())
            if (Files->List[static_cast<std::size_t>(i)].FileInfo.aDriveNumber == number &&
                ProbeJoinPath(found.PathOf(i)) == argv[4]) {
                index = i;
                break;
            }
    }
    // The index check must come first, as the right side reads the list; an unmatched path is
    // still -1 here.
    if (Files->IsWrongNumber(index) || Files->List[static_cast<std::size_t>(index)].FileInfo.blnFolder) {
        std::fprintf(stderr, "velmora-probe: no such file: %s\n", argv[4]);
        return 1;
    }
    const TFile file = Files->List[static_cast<std::size_t>(index)];
    Recovering = true;
    TFileData piece;
    std::int64_t pos = 0;
    const std::int64_t size = file.FileInfo.aSize;
    int status = 0;
    // An empty file skips the loop and succeeds with no output. Errors leave by break, not return,
    // so that Recovering is lowered again.
    while (pos < size) {
        piece.clear();
        ReadFileData(piece, file, -1, pos, std::min(size - pos, SavePieceBytes));
        // Caps the count at what was asked for, so surplus bytes in the piece are not written.
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(piece.size()), std::min(size - pos, SavePieceBytes)));
        // An empty piece would leave pos unchanged and loop forever; a merely short one continues
        // from where it ended.
        if (n == 0) {
            std::fprintf(stderr, "velmora-probe: short read at %lld of %lld\n",
                         static_cast<long long>(pos), static_cast<long long>(size));
            status = 1;
            break;
        }
        if (std::fwrite(piece.data(), 1, n, stdout) != n) {
            status = 1;
            break;
        }
        pos += static_cast<std::int64_t>(n);
    }
    Recovering = false;
    // Buffered output may fail only at this flush, which then turns success into status 1.
    return std::fflush(stdout) == 0 ? status : 1;
}
