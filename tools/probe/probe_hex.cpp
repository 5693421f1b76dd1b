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

namespace {

int RunHex(const TProbeArgs& AArgs);

}  // namespace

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
    if (!ParseInt64Arg(AArgs[3], rows) || rows < 0 || rows > 100000000)
        return ProbeUsageError(HexCommand, "ROWS must be a row count: " + AArgs[3]);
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
    TATEncoding encoding = TATEncoding::vEncANSI;
    if (!encodingName.empty() && !CodepageFromDisplayText(encodingName, encoding))
        return ProbeUsageError(HexCommand, "no such encoding: " + encodingName);

    THexViewerInfo info;
    TProbeFoundFiles found;
    if (byPath || fileIndex >= 0) {
        if (!found.Open(AArgs[0], byPath ? static_cast<std::int32_t>(drive) : -1))
            return peFailed;
        std::int32_t index = static_cast<std::int32_t>(fileIndex);
        if (byPath) {
            index = -1;
            for (const std::int32_t i : found.Entries())
                if (Files->List[static_cast<std::size_t>(i)].FileInfo.aDriveNumber == drive &&
                    ProbeJoinPath(found.PathOf(i)) == path) {
                    index = i;
                    break;
                }
        }
        if (Files->IsWrongNumber(index) || Files->List[static_cast<std::size_t>(index)].FileInfo.blnFolder) {
            ProbeMessage("no such file: " + (byPath ? path : std::to_string(fileIndex)));
            return peFailed;
        }
        info.HexViewerObject = THexViewerObject::hvoFile;
        info.aFile = Files->List[static_cast<std::size_t>(index)];
        info.DriveInfo = Drives->Get(info.aFile.FileInfo.aDriveNumber);
    } else {
        if (!OpenProbeImages({AArgs[0]}))
            return peFailed;
        info.HexViewerObject = THexViewerObject::hvoDrive;
        info.DriveInfo = const_cast<TDriveInfo*>(ProbeDriveArg(AArgs[1]));
        if (info.DriveInfo == nullptr)
            return peUsage;
        Drives->GetInfo(info.DriveInfo, true, true, false);
    }
    if (info.DriveInfo == nullptr) {
        ProbeMessage("the file's drive is not in the drive list");
        return peFailed;
    }

    TATBinHexModel model;
    model.OnReadBuffer = [&info](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                 std::int64_t APosition) {
        return ReadHexData(info, ABuffer, ACount, ABytesRead, APosition);
    };
    model.SetTextEncoding(encoding);
    model.SetBytesPerSector(info.DriveInfo->BytesPerSector);
    model.OpenBuf(HexViewerDataSize(info));
    // As choosing the item in the encoding list: UTF-16 big-endian is the
    // list's last item, UTF-16 its little-endian one.
    if (encoding == TATEncoding::vEncUnicodeBE)
        model.SetFileUnicodeFormat(TATUnicodeFormat::vbUnicodeFmtBE);
    else if (encoding == TATEncoding::vEncUnicodeLE)
        model.SetFileUnicodeFormat(TATUnicodeFormat::vbUnicodeFmtLE);
    model.SetVisibleRows(static_cast<int>(std::min<std::int64_t>(rows, 200)));
    model.SetTopPos(byte);
    auto offsetText = [&](std::int64_t APos) {
        std::string s;
        for (int i = model.HexOffsetLen() - 1; i >= 0; --i)
            s += "0123456789ABCDEF"[(APos >> (4 * i)) & 15];
        return s;
    };
    if (!model.FileReadOK()) {
        ProbeMessage("read error at offset " + offsetText(model.PosOffset()));
        return peShortRead;
    }
    for (std::int64_t i = 0; i < rows; ++i) {
        // Rows below the page come from moving the top on, a page at a time.
        const int row = static_cast<int>(i % 200);
        if (i > 0 && row == 0) {
            const std::int64_t next = model.PosOffset() + 200 * model.RowBytes();
            if (next >= model.FileSize())
                break;
            model.SetTopPos(next);
        }
        const TATBinHexRow r = model.BuildRow(row);
        if (r.Count == 0)
            break;
        if (!model.FileReadOK()) {
            ProbeMessage("read error at offset " + offsetText(model.PosOffset()));
            return peShortRead;
        }
        std::string cells;
        for (int j = 0; j < r.Count; ++j) {
            if (j > 0)
                cells += j == model.TextWidthHex() / 2 ? "  " : " ";
            cells += r.Hex[static_cast<std::size_t>(j)];
        }
        PrintRecord({offsetText(r.Pos), cells, EscapeFieldText(Utf16ToUtf8(r.Chars), false),
                     r.SectorLine ? "s" : "-"});
    }
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
