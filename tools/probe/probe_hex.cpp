// velmora-probe hex IMAGE DRIVE BYTE ROWS [--path PATH | --file N]
// [--encoding NAME]: rows of the hex view as the control lays them out.
#include <cstdio>
#include <string>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "preview/ATBinHexModel.h"
#include "preview/uHexViewerData.h"
#include "preview/uHexViewerSearch.h"
#include "preview/uHexViewerStructure.h"

namespace {

// Shows, searches and describes raw data as the hex viewer does, without a window. The three
// commands share OpenHexData, which fills a THexViewerInfo with either a drive or a found file.
// hex and hexfind go on through OpenHexView, which puts a TATBinHexModel over those bytes;
// structure builds a THexViewerStructure from the same info instead. Reads go through ReadHexData
// with that info, so it has to live as long as the model or the search callback.
int RunHex(const TProbeArgs& AArgs);
int RunHexFind(const TProbeArgs& AArgs);
int RunStructure(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand StructureCommand = {
    "structure",
    "IMAGE DRIVE [--path PATH | --file N] [--children K]",
    "    Opens the data as hex does and builds the hex viewer's structure\n"
    "    panel: one record per row in tree order: KIND ROOT CHILD COLUMN0\n"
    "    COLUMN1 GOTO. CHILD is \"-\" for a root row; COLUMN0 of a disk's\n"
    "    volume row is the volume's caption; GOTO the sector the view moves\n"
    "    to, \"-\" for none. With --children K only the first K children and\n"
    "    the last child of each root are printed. The panel's caption goes\n"
    "    first as a record: caption TEXT.\n",
    RunStructure,
};

extern const TProbeCommand HexFindCommand = {
    "hexfind",
    "IMAGE DRIVE [--path PATH | --file N] (--hex TEXT | --text TEXT [--case] [--words] [--encoding NAME])\n"
    "          [--backward] [--select START LENGTH] [--count K]",
    "    Opens the data as hex does and searches it as the hex viewer does:\n"
    "    from the selection START LENGTH (default none, the top at sector 0),\n"
    "    then again from each match (F3) until K matches (default 1) or none\n"
    "    is left. TEXT is hex digits (blanks ignored) or a text in encoding\n"
    "    NAME (default ANSI), matched without case unless --case, as whole\n"
    "    words with --words. One record per match: BYTEOFFSET LENGTH. Nothing\n"
    "    found prints nothing and exits 0.\n",
    RunHexFind,
};

extern const TProbeCommand HexCommand = {
    "hex",
    "IMAGE DRIVE BYTE ROWS [--path PATH | --file N] [--encoding NAME]",
    "    Mounts IMAGE (and, for a file, analyses DRIVE as cat does) and opens\n"
    "    the data as the hex viewer does: drive-list entry DRIVE from its\n"
    "    first sector, or the found file of DRIVE at PATH, or file-list entry\n"
    "    N. Sets the entry's BytesPerSector, puts the top at BYTE (rounded\n"
    "    down to a row, at most the last row) and prints up to ROWS rows of\n"
    "    16 bytes, one record per row: OFFSET CELLS CHARACTERS SECTORLINE.\n"
    "    OFFSET is upper-case hex of the width the view uses for the data's\n"
    "    size; CELLS two hex digits per byte, one space between, two between\n"
    "    the eighth and ninth, \"??\" for a byte that could not be read,\n"
    "    nothing past the end; CHARACTERS the character column in encoding\n"
    "    NAME (a text of the encoding list such as \"Western European\n"
    "    (Windows-1252)\"; default ANSI), escaped; SECTORLINE \"s\" when a\n"
    "    sector line is drawn under the row, else \"-\". A failed load prints\n"
    "    \"read error at offset X\" on standard error and exits with 3.\n",
    RunHex,
};

namespace {

// Opens the data as the hex viewer does: the found file of ADrive at APath
// (or file-list entry AFileIndex), else drive-list entry ADrive.
int OpenHexData(const std::string& AImage, std::int64_t ADrive, bool AByPath, const std::string& APath,
                std::int64_t AFileIndex, TProbeFoundFiles& AFound, THexViewerInfo& AInfo)
{
    // A path wins over a file number when both are given. With neither, the drive itself is
    // opened.
    if (AByPath || AFileIndex >= 0) {
        // A path is looked up in ADrive, so that drive is opened; a file number refers to the
        // whole file list, so -1 is passed in place of a drive.
        if (!AFound.Open(AImage, AByPath ? static_cast<std::int32_t>(ADrive) : -1))
            return peFailed;
        const std::int32_t index = AByPath ? AFound.EntryByPath(static_cast<std::int32_t>(ADrive), APath)
                                           : static_cast<std::int32_t>(AFileIndex);
        // IsWrongNumber comes first so that the list is not indexed with a bad number. Folders are
        // refused as well.
        if (Files->IsWrongNumber(index) || Files->List[static_cast<std::size_t>(index)].FileInfo.blnFolder) {
            ProbeMessage("no such file: " + (AByPath ? APath : std::to_string(AFileIndex)));
            return peFailed;
        }
        AInfo.HexViewerObject = THexViewerObject::hvoFile;
        AInfo.aFile = Files->List[static_cast<std::size_t>(index)];
        // The drive comes from the file's own record, which for --file need not be the drive named
        // on the command line.
        AInfo.DriveInfo = Drives->Get(AInfo.aFile.FileInfo.aDriveNumber);
    } else {
        if (!OpenProbeImages({AImage}))
            return peFailed;
        AInfo.HexViewerObject = THexViewerObject::hvoDrive;
        // The cast is needed because the info holds a pointer to a non-const entry, and GetInfo
        // below takes that pointer.
        AInfo.DriveInfo = const_cast<TDriveInfo*>(ProbeDriveArg(std::to_string(ADrive)));
        if (AInfo.DriveInfo == nullptr)
            return peUsage;
        // Has to come before OpenHexView reads BytesPerSector from this entry.
        Drives->GetInfo(AInfo.DriveInfo, true, true, false);
    }
    // Just the file branch can get here with a null drive, as the other one has already returned.
    // Callers may therefore use DriveInfo without a test after peOK.
    if (AInfo.DriveInfo == nullptr) {
        ProbeMessage("the file's drive is not in the drive list");
        return peFailed;
    }
    return peOK;
}

// What hex and hexfind open alike: the encoding of the list text
// AEncodingName (ANSI when empty; an unknown one is ACommand's usage error)
// into AEncoding, the data as OpenHexData opens it into AInfo, and AModel
// over the drive's or file's bytes in that encoding, as the hex viewer opens
// it. AModel reads through AInfo, which must outlive it.
int OpenHexView(const TProbeCommand& ACommand, const std::string& AEncodingName, const std::string& AImage,
                std::int64_t ADrive, bool AByPath, const std::string& APath, std::int64_t AFileIndex,
                TProbeFoundFiles& AFound, THexViewerInfo& AInfo, TATBinHexModel& AModel, TATEncoding& AEncoding)
{
    AEncoding = TATEncoding::vEncANSI;
    // Checked before the image is opened, so a mistyped encoding fails at once instead of after a
    // long analysis.
    if (!AEncodingName.empty() && !CodepageFromDisplayText(AEncodingName, AEncoding))
        return ProbeUsageError(ACommand, "no such encoding: " + AEncodingName);
    const int opened = OpenHexData(AImage, ADrive, AByPath, APath, AFileIndex, AFound, AInfo);
    if (opened != peOK)
        return opened;
    // The reader, the encoding and the sector size are all set before OpenBuf gives the model its
    // data size, so the model has them from its first read on.
    AModel.OnReadBuffer = [&AInfo](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                   std::int64_t APosition) {
        return ReadHexData(AInfo, ABuffer, ACount, ABytesRead, APosition);
    };
    AModel.SetTextEncoding(AEncoding);
    AModel.SetBytesPerSector(AInfo.DriveInfo->BytesPerSector);
    AModel.OpenBuf(HexViewerDataSize(AInfo));
    return peOK;
}

// Prints rows by moving a page of at most 200 rows over the data. Exit codes tell the cases apart:
// peUsage for bad arguments, peShortRead for a failed load, peFailed when the output cannot be
// written.
int RunHex(const TProbeArgs& AArgs)
{
    if (AArgs.size() < 4)
        return ProbeUsageError(HexCommand, "hex takes an image, a drive, a byte and a row count");
    std::int64_t drive = 0, byte = 0, rows = 0, fileIndex = -1;
    std::string path, encodingName;
    bool byPath = false;
    if (!ParseInt64Arg(AArgs[1], drive) || drive < 0)
        return ProbeUsageError(HexCommand, "not a drive number: " + AArgs[1]);
    if (!ParseInt64Arg(AArgs[2], byte) || byte < 0)
        return ProbeUsageError(HexCommand, "BYTE must be a byte offset: " + AArgs[2]);
    // The limit of 100000000 rows bounds the loop; 0 is allowed and prints nothing.
    if (!ParseInt64Arg(AArgs[3], rows) || rows < 0 || rows > 100000000)
        return ProbeUsageError(HexCommand, "ROWS must be a row count: " + AArgs[3]);
    // Every option here has a value, so the words are taken in pairs after the four fixed ones.
    for (std::size_t i = 4; i < AArgs.size(); i += 2) {
        if (i + 1 >= AArgs.size())
            return ProbeUsageError(HexCommand, AArgs[i] + " needs a value");
        if (AArgs[i] == "--path") {
            path = AArgs[i + 1];
            byPath = true;
        } else if (AArgs[i] == "--file") {
            if (!ParseInt64Arg(AArgs[i + 1], fileIndex) || fileIndex < 0)
                return ProbeUsageError(HexCommand, "not a file number: " + AArgs[i + 1]);
        } else if (AArgs[i] == "--encoding") {
            encodingName = AArgs[i + 1];
        } else {
            return ProbeUsageError(HexCommand, "unknown option " + AArgs[i]);
        }
    }
    // info is declared before model and so is destroyed after it, which the model's reader depends
    // on.
    THexViewerInfo info;
    TProbeFoundFiles found;
    TATBinHexModel model;
    TATEncoding encoding;
    const int opened = OpenHexView(HexCommand, encodingName, AArgs[0], drive, byPath, path, fileIndex, found, info,
                                   model, encoding);
    if (opened != peOK)
        return opened;
    // As choosing the item in the encoding list: UTF-16 big-endian is the
    // list's last item, UTF-16 its little-endian one.
    if (encoding == TATEncoding::vEncUnicodeBE)
        model.SetFileUnicodeFormat(TATUnicodeFormat::vbUnicodeFmtBE);
    else if (encoding == TATEncoding::vEncUnicodeLE)
        model.SetFileUnicodeFormat(TATUnicodeFormat::vbUnicodeFmtLE);
    // The page holds no more than 200 rows, the same number the loop below uses for its steps;
    // change one and the other must follow.
    model.SetVisibleRows(static_cast<int>(std::min<std::int64_t>(rows, 200)));
    model.SetTopPos(byte);
    // Writes the offset one hex digit at a time, highest first, in the model's width. With a width
    // of 8, offset 496 gives "000001F0".
    auto offsetText = [&](std::int64_t APos) {
        std::string s;
        for (int i = model.HexOffsetLen() - 1; i >= 0; --i)
            s += "0123456789ABCDEF"[(APos >> (4 * i)) & 15];
        return s;
    };
    // SetTopPos has loaded the first page by now, so a bad start is reported before any row is
    // printed.
    if (!model.FileReadOK()) {
        ProbeMessage("read error at offset " + offsetText(model.PosOffset()));
        return peShortRead;
    }
    for (std::int64_t i = 0; i < rows; ++i) {
        // Rows below the page come from moving the top on, a page at a time.
        const int row = static_cast<int>(i % 200);
        if (i > 0 && row == 0) {
            // With 16 bytes per row a page covers 3200 bytes. For 450 rows from offset 0 the top
            // moves to 3200 at i = 200 and to 6400 at i = 400.
            const std::int64_t next = model.PosOffset() + 200 * model.RowBytes();
            // Stops at the end of the data, since SetTopPos would otherwise hold the top at the
            // last row and print it again.
            if (next >= model.FileSize())
                break;
            model.SetTopPos(next);
        }
        const TATBinHexRow r = model.BuildRow(row);
        // A row without bytes lies past the end, so asking for more rows than there are is not an
        // error.
        if (r.Count == 0)
            break;
        // Checked again for each row because a later page can fail to load; the rows printed
        // before it stand.
        if (!model.FileReadOK()) {
            ProbeMessage("read error at offset " + offsetText(model.PosOffset()));
            return peShortRead;
        }
        std::string cells;
        for (int j = 0; j < r.Count; ++j) {
            // The gap is put before byte j, so with 16 bytes per row the double space comes before
            // j = 8, between the eighth and the ninth byte. A short last row just ends earlier.
            if (j > 0)
                cells += j == model.TextWidthHex() / 2 ? "  " : " ";
            cells += r.Hex[static_cast<std::size_t>(j)];
        }
        PrintRecord({offsetText(r.Pos), cells, EscapeFieldText(Utf16ToUtf8(r.Chars), false),
                     r.SectorLine ? "s" : "-"});
    }
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

// Repeats one search, each time from the selection the last match left in the model, as pressing
// F3 would.
int RunHexFind(const TProbeArgs& AArgs)
{
    if (AArgs.size() < 2)
        return ProbeUsageError(HexFindCommand, "hexfind takes an image and a drive");
    std::int64_t drive = 0, fileIndex = -1, selStart = 0, selLength = 0, count = 1;
    std::string path, encodingName;
    bool byPath = false, haveText = false;
    THexViewerSearchOptions options;
    if (!ParseInt64Arg(AArgs[1], drive) || drive < 0)
        return ProbeUsageError(HexFindCommand, "not a drive number: " + AArgs[1]);
    // Steps by one word because some options are plain flags; value() moves i on for those that
    // take one.
    for (std::size_t i = 2; i < AArgs.size(); ++i) {
        // A reference to the word itself, not to the index, so the error message still names the
        // option after value() has moved i.
        const std::string& a = AArgs[i];
        // Returns false at the end of the list and leaves i alone. The condition using it then
        // fails, and the word falls through to the bad option branch.
        auto value = [&](std::string& AOut) {
            if (i + 1 >= AArgs.size())
                return false;
            AOut = AArgs[++i];
            return true;
        };
        std::string v, v2;
        if (a == "--path" && value(path)) {
            byPath = true;
        } else if (a == "--file" && value(v) && ParseInt64Arg(v, fileIndex) && fileIndex >= 0) {
        } else if ((a == "--hex" || a == "--text") && value(options.Text)) {
            // --hex and --text fill the same field, so the last one given decides both the text
            // and how it is read.
            options.HexData = a == "--hex";
            haveText = true;
        } else if (a == "--case") {
            options.CaseSensitive = true;
        } else if (a == "--words") {
            options.WholeWords = true;
        } else if (a == "--backward") {
            options.Backward = true;
        } else if (a == "--encoding" && value(encodingName)) {
        } else if (a == "--select" && value(v) && value(v2) && ParseInt64Arg(v, selStart) &&
                   ParseInt64Arg(v2, selLength) && selStart >= 0 && selLength >= 0) {
        } else if (a == "--count" && value(v) && ParseInt64Arg(v, count) && count >= 0) {
        } else {
            return ProbeUsageError(HexFindCommand, "bad option " + a);
        }
    }
    if (!haveText)
        return ProbeUsageError(HexFindCommand, "--hex or --text is needed");
    THexViewerInfo info;
    TProbeFoundFiles found;
    TATBinHexModel model;
    TATEncoding encoding;
    const int opened = OpenHexView(HexFindCommand, encodingName, AArgs[0], drive, byPath, path, fileIndex, found,
                                   info, model, encoding);
    if (opened != peOK)
        return opened;
    model.SetVisibleRows(20);
    // A length of 0 means no selection, and START then has no effect.
    if (selLength > 0)
        model.SetSelection(selStart, selLength, true);
    // Adapts ReadHexData to the search's callback, which reports a count: a failed read becomes 0
    // bytes. The requested count is narrowed to 32 bits, so the search must ask for blocks that
    // fit.
    const THexSearchRead read = [&info](std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos) {
        std::uint32_t got = 0;
        if (!ReadHexData(info, ABuffer, static_cast<std::int32_t>(ACount), got, APos))
            return std::int64_t{0};
        return static_cast<std::int64_t>(got);
    };
    for (std::int64_t k = 0; k < count; ++k) {
        std::int64_t at = 0, length = 0;
        // The last argument is the sector size but at least 512, so an entry with a size of 0
        // still gives 512 while 4096 is kept.
        if (!HexSearch(options, model.TextEncoding(), model.FileSize(), HexSearchStart(model, options.Backward), read,
                       nullptr, at, length, std::max(info.DriveInfo->BytesPerSector, 512)))
            break;
        // Moves the starting point for the next round; without it each round would start from the
        // same place and find the same match.
        model.SetSelection(at, length, true);
        PrintRecord({std::to_string(at), std::to_string(length)});
    }
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

// Prints the structure panel as a flat list, each root row followed by its children.
int RunStructure(const TProbeArgs& AArgs)
{
    if (AArgs.size() < 2)
        return ProbeUsageError(StructureCommand, "structure takes an image and a drive");
    // children at -1 means no limit, which leaves 0 free to mean just the last child of each root.
    std::int64_t drive = 0, fileIndex = -1, children = -1;
    std::string path;
    bool byPath = false;
    if (!ParseInt64Arg(AArgs[1], drive) || drive < 0)
        return ProbeUsageError(StructureCommand, "not a drive number: " + AArgs[1]);
    for (std::size_t i = 2; i < AArgs.size(); i += 2) {
        if (i + 1 >= AArgs.size())
            return ProbeUsageError(StructureCommand, AArgs[i] + " needs a value");
        if (AArgs[i] == "--path") {
            path = AArgs[i + 1];
            byPath = true;
        } else if (AArgs[i] == "--file") {
            if (!ParseInt64Arg(AArgs[i + 1], fileIndex) || fileIndex < 0)
                return ProbeUsageError(StructureCommand, "not a file number: " + AArgs[i + 1]);
        } else if (AArgs[i] == "--children") {
            if (!ParseInt64Arg(AArgs[i + 1], children) || children < 0)
                return ProbeUsageError(StructureCommand, "not a count: " + AArgs[i + 1]);
        } else {
            return ProbeUsageError(StructureCommand, "unknown option " + AArgs[i]);
        }
    }
    THexViewerInfo info;
    TProbeFoundFiles found;
    const int opened = OpenHexData(AArgs[0], drive, byPath, path, fileIndex, found, info);
    if (opened != peOK)
        return opened;
    THexViewerStructure s;
    // Build must run first, as the caption, the table state and the rows are all read from its
    // result.
    s.Build(info);
    PrintRecord({"caption", EscapeFieldText(s.Caption, false)});
    // The state belongs to the whole table, so each row record begins with the same word.
    const std::string kind = TableStateName(s.TableState);
    // AChild of -1 stands for the root row itself, both in the calls to the structure and in the
    // printed "-".
    auto row = [&](int ARoot, std::int64_t AChild) {
        std::int64_t sector = 0;
        // sector has a meaning just when this returns true; otherwise "-" is printed, which keeps
        // it apart from a real sector 0.
        const bool go = s.GoToSector(ARoot, AChild, sector);
        PrintRecord({kind, std::to_string(ARoot), AChild < 0 ? "-" : std::to_string(AChild),
                     EscapeFieldText(s.Text(ARoot, AChild, 0), false), EscapeFieldText(s.Text(ARoot, AChild, 1), false),
                     go ? std::to_string(sector) : "-"});
    };
    for (int r = 0; r < s.RootCount(); ++r) {
        row(r, -1);
        const std::int64_t n = s.ChildCount(r);
        for (std::int64_t c = 0; c < n; ++c) {
            // With --children 2 and ten children this prints 0, 1 and 9. The skipped ones are
            // passed over before row() asks for their text, which keeps a long table cheap.
            if (children >= 0 && c >= children && c != n - 1)
                continue;
            row(r, c);
        }
    }
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
