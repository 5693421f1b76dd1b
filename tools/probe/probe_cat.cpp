// velmora-probe cat IMAGE DRIVE PATH | cat IMAGE --file N: a found file's
// bytes as saving would write them.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uFiles.h"
#include "core/e_uSaveFile.h"

namespace {

// Declared ahead because the two need each other: CatCommand stores the function's address, and
// RunCat passes CatCommand to the usage errors.
int RunCat(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand CatCommand = {
    "cat",
    "IMAGE DRIVE PATH | IMAGE --file N  [--range OFFSET COUNT] [--stream NUMBER] [--full [--types LIST]]",
    "    Mounts and analyses IMAGE as list does and writes the data of one\n"
    "    found file to standard output: the first entry of DRIVE whose path\n"
    "    is PATH as list prints it, or file-list entry N. The bytes are read\n"
    "    through ReadFileData in the pieces saving reads, with the flag that\n"
    "    saving raises. A read that ends before the file's size writes what\n"
    "    was read and exits with 3. With --full (anywhere after IMAGE) the\n"
    "    analysis is the full one of the image's whole-disk entry, as \"full\"\n"
    "    runs it (the same types, or --types LIST); DRIVE then names the found\n"
    "    sub-drive. With --range, COUNT bytes from byte OFFSET (as\n"
    "    many as the file holds from there), in the same pieces. With\n"
    "    --stream NUMBER, the data stream of that number (as streams prints\n"
    "    it) instead of the main data; PATH may then name a folder.\n",
    RunCat,
};

namespace {

int RunCat(const TProbeArgs& AAllArgs)
{
    bool full = false;
    TProbeArgs withOptions;
    TPartRecAnalyseInfo analysis;
    // Runs before the positions are counted, since --full and --types may stand between the other
    // arguments. withOptions receives what is left.
    if (!ProbeTakeFullOptions(AAllArgs, withOptions, full, analysis))
        return ProbeUsageError(CatCommand, "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,reiserfs,xfs,ufs,deep");
    std::int64_t rangeStart = 0, rangeCount = -1, stream = -1;
    // Both forms take three places: IMAGE DRIVE PATH, or IMAGE --file N. The rest are options.
    // With fewer than three the short list is passed on, and ProbeOpenNamedEntry has to deal with
    // it.
    TProbeArgs AArgs(withOptions.begin(), withOptions.begin() + std::min<std::size_t>(withOptions.size(), 3));
    for (std::size_t i = 3; i < withOptions.size();) {
        // An option counts as present when its values are there too, so "--range 5" at the end of
        // the line falls through to the unknown option error.
        if (withOptions[i] == "--range" && i + 2 < withOptions.size()) {
            if (!ParseInt64Arg(withOptions[i + 1], rangeStart) || !ParseInt64Arg(withOptions[i + 2], rangeCount) ||
                rangeStart < 0 || rangeCount < 0)
                return ProbeUsageError(CatCommand, "--range takes an offset and a count, neither negative");
            i += 3;
        } else if (withOptions[i] == "--stream" && i + 1 < withOptions.size()) {
            if (!ParseInt64Arg(withOptions[i + 1], stream) || stream < 0 || stream > INT32_MAX)
                return ProbeUsageError(CatCommand, "--stream takes a stream number as streams prints it");
            i += 2;
        } else {
            return ProbeUsageError(CatCommand, "unknown option: " + withOptions[i]);
        }
    }
    TProbeFoundFiles found;
    std::int32_t index = -1;
    // A stream may be a folder's (NTFS folders hold named streams too).
    if (const int opened = ProbeOpenNamedEntry(CatCommand, AArgs, full ? &analysis : nullptr, stream >= 0, found, index))
        return opened;
    const TFile file = Files->List[static_cast<std::size_t>(index)];
    std::int64_t fileSize = file.FileInfo.aSize;
    if (stream >= 0) {
        // Here -1 means not found, which keeps an existing stream of 0 bytes apart from a missing
        // one.
        fileSize = -1;
        for (const TNamedStream& s : GetNamedStreams(file))
            if (s.Number == stream) fileSize = s.Size;
        if (fileSize < 0) {
            ProbeMessage("no such stream: " + std::to_string(stream));
            return peFailed;
        }
    }
    // From here size is the end position, not a length. In a file of 1000 bytes, --range 900 200
    // gives min(1000, 1100) = 1000, so 100 bytes are written. Subtracting rangeStart from
    // INT64_MAX caps the count so that the sum cannot overflow. A range starting at or past the
    // end writes nothing and succeeds.
    const std::int64_t size =
        rangeCount < 0 ? fileSize : std::min(fileSize, rangeStart + std::min(rangeCount, INT64_MAX - rangeStart));
    // Recovering is a global flag, raised for the reads and lowered again once the loop ends.
    Recovering = true;
    TFileData piece;
    TFileReadContext context;
    std::int64_t pos = rangeCount < 0 ? 0 : rangeStart;
    int status = peOK;
    // The context lives across the pieces, while the buffer is emptied for each read. A piece
    // shorter than asked is written and the next read starts where it ended; a read that yields
    // nothing is what ends the loop as a short read. Bytes beyond want are ignored, so the output
    // never passes size.
    while (pos < size && status == peOK) {
        const std::int64_t want = std::min(size - pos, SavePieceBytes);
        piece.clear();
        ReadFileData(piece, file, static_cast<std::int32_t>(stream), pos, want, context);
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
    // Buffered output may fail as late as the flush, and that failure replaces any earlier status,
    // a short read included.
    return std::fflush(stdout) == 0 ? status : peFailed;
}

}  // namespace
