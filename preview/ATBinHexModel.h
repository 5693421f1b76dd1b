// The hex view's engine side: a byte source read through a caller's
// callback, of which only a window is held; the top position, selection,
// encoding and sector size; the rows as they are drawn (hex cells and the
// character column); scrolling, jumps, word and line selection, the sector
// hint, the encoding list and the clipboard text. Plain C++: the window in
// preview/ui/ draws what this gives and forwards keys and the mouse here.
//
// Bytes the callback does not deliver are remembered per window byte: their
// cells show "??" and copying leaves them out, so that unreadable sectors
// are never shown or copied as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "preview/ATBinHexLayout.h"
#include "preview/ATxCodepages.h"

enum class TATBinHexMode { vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode, vbmodeUHex };
enum class TATFileSource { vfSrcNone, vfSrcFile, vfSrcStream, vfSrcBuffer };
enum class TATUnicodeFormat { vbUnicodeFmtUnknown, vbUnicodeFmtLE, vbUnicodeFmtBE };
enum class TATMouseRelativePosition { vmPosInner, vmPosUpper, vmPosLower, vmPosLefter, vmPosRighter };

// Copies up to ACount bytes of the data from APosition into ABuffer and sets
// ABytesRead to how many it delivered (from the buffer's start, no padding).
// False: the read could not be made at all (the control shows its
// read-error text).
using TATReadBuffer = std::function<bool(std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                         std::int64_t APosition)>;
using TATNotifyEvent = std::function<void()>;

// One drawn row of the dump.
struct TATBinHexRow {
    std::int64_t Pos = 0;
    int Count = 0;                   // bytes of the row before the end of the data
    std::vector<std::string> Hex;    // Count cells: two upper-case digits, "??" undelivered
    std::vector<bool> Delivered;     // per cell
    std::u16string Chars;            // the character column, one per character unit
    std::vector<bool> CharDelivered; // per character
    bool SectorLine = false;         // a line is drawn under the row
};

// An item of the encoding menu: a separator (Object -1), or an encoding's
// radio item, which may begin a new column.
struct TATEncodingMenuItem {
    std::string Text;
    int Object = -1;
    bool Enabled = true;
    bool Checked = false;
    bool BarBreak = false;
};

// An item of the encoding list: its text and its object (an encoding's
// ordinal, -1 for a separator).
struct TATEncodingItem {
    std::string Text;
    int Object = -1;
};

class TATBinHexModel {
public:
    TATBinHexModel();

    // ---- Source and window ----
    TATReadBuffer OnReadBuffer;
    // Opens the callback source of ASize bytes: closes what was open,
    // loads the window at 0. True also when no callback is assigned (the
    // control is then closed and empty).
    bool OpenBuf(std::int64_t ASize);
    bool Close();
    bool IsSourceAssigned() const { return FSource != TATFileSource::vfSrcNone && static_cast<bool>(OnReadBuffer); }

    std::int64_t FileSize() const { return FFileSize; }
    bool FileReadOK() const { return FFileOK; }
    TATUnicodeFormat FileUnicodeFormat() const { return FFileUnicodeFmt; }
    void SetFileUnicodeFormat(TATUnicodeFormat AValue);
    TATBinHexMode Mode() const { return TATBinHexMode::vbmodeHex; }

    int BytesPerSector() const { return FBytesPerSector; }
    void SetBytesPerSector(int AValue);
    int LinesPerSector() const { return FLinesPerSector; }
    int TextWidthHex() const { return FTextWidthHex; }
    int HexOffsetLen() const { return FHexOffsetLen; }

    TATEncoding TextEncoding() const { return FEncoding; }
    // True when it changed (the window then redraws).
    bool SetTextEncoding(TATEncoding AValue);
    std::string TextEncodingName() const;

    int CharSize() const;
    bool IsSourceEmpty() const { return FFileSize < CharSize(); }
    std::int64_t LastCharPos() const;
    std::int64_t RowBytes() const;
    // The window: first data position, bytes allocated, half-width.
    std::int64_t BufferPos() const { return FBufferPos; }
    std::int32_t BufferAllocSize() const { return FBufferAllocSize; }
    std::int32_t BufferMaxOffset() const { return FBufferMaxOffset; }
    bool IsOutsideBuffer(std::int64_t APos) const;
    // Loads the window around APos unless APos lies in it already.
    void LoadBufferAt(std::int64_t APos);
    // Callback calls made so far (tests).
    std::int64_t ReadCalls() const { return FReadCalls; }

    // ---- Characters and rows ----
    bool IsDelivered(std::int64_t APos) const;
    // Two upper-case digits, "??" for an undelivered byte, "" outside.
    std::string GetHex(std::int64_t APos);
    // The character shown for the unit at APos, after replacement.
    char16_t GetChar(std::int64_t APos);
    char16_t GetNonUnicodeChar(std::uint8_t AByte) const;
    char16_t GetUnicodeChar(std::uint8_t AByte1, std::uint8_t AByte2) const;
    // Row ARow below the top position; Count 0 past the end.
    TATBinHexRow BuildRow(int ARow);

    // ---- Positions ----
    int VisibleRows() const { return FVisibleRows; }
    // The window's page: rows that fit (set on every resize).
    void SetVisibleRows(int ARows);
    std::int64_t MaxTopPos() const;
    std::int64_t PosOffset() const { return FViewPos; }
    void SetPosOffset(std::int64_t APos);
    int PosPercent() const;
    void SetPosPercent(int AValue);
    std::int64_t TopLine() const { return FTextWidthHex ? FViewPos / FTextWidthHex : 0; }
    bool ViewAtEnd() const;
    std::int64_t ViewPageSize() const { return static_cast<std::int64_t>(FVisibleRows) * RowBytes(); }
    // Moves the top to APos rounded down to a row (at most LastCharPos);
    // false when nothing changed.
    bool SetTopPos(std::int64_t APos);
    void ScrollRowsUp(std::int64_t ARows);
    void ScrollRowsDown(std::int64_t ARows);
    void PageUp() { ScrollRowsUp(FVisibleRows); }
    void PageDown() { ScrollRowsDown(FVisibleRows); }
    void GoBegin();
    void GoEnd();
    // Brings APos into view with AIndentVert rows above it.
    void Scroll(std::int64_t APos, int AIndentVert);
    void GoToByte(std::int64_t AByte);
    void GoToLine(std::int64_t ALine);
    void GoToSector(std::int64_t ASector);

    // ---- Selection ----
    std::int64_t SelStart() const { return FSelStart; }
    std::int64_t SelLength() const { return FSelLength; }
    void SetSelection(std::int64_t AStart, std::int64_t ALength, bool AScroll);
    void SelectAll() { SetSelection(0, FFileSize, false); }
    void SelectNone() { SetSelection(0, 0, false); }
    bool IsSelected(std::int64_t APos) const;
    // The word (ALine false) or CR/LF line around APos, inside the window.
    void SelectAround(std::int64_t APos, bool ALine);
    static bool IsWordDelimiter(char16_t AChar);
    int TextSearchIndentVert() const { return FSearchIndentVert; }
    int TextSearchIndentHorz() const { return FSearchIndentHorz; }
    void SetTextSearchIndentVert(int AValue);
    void SetTextSearchIndentHorz(int AValue);

    // ---- Sector queries and hint (through the layout) ----
    TATBinHexLayout& Layout() { return FLayout; }
    const TATBinHexLayout& Layout() const { return FLayout; }
    bool GetCurrentSector(int AY, std::int64_t& ASector) const;
    bool GetByteFromStart(int AX, int AY, std::int64_t& AByte) const;
    bool GetByteInSector(int AX, int AY, std::int64_t& AByte) const;
    std::string lngByte, lngSector, lngFromStart;
    // The hint for a point (UTF-8; lines end with a line feed).
    std::string HintText(int AX, int AY) const;
    // "1,234 (0x4D2)".
    static std::string HintNumber(std::int64_t AValue);

    // ---- Encodings ----
    // The encoding list as FillEncodingsList fills a combo box; AIndex gets
    // the item of the current encoding (-1 none).
    std::vector<TATEncodingItem> EncodingsList(const std::string& ASeparator, int& AIndex);
    // The list for a given availability (tests).
    static std::vector<TATEncodingItem> EncodingsListFor(const std::string& ASeparator,
                                                         const std::function<bool(TATEncoding)>& AAvailable);
    // The combo's change: returns the index to select (the previous one for
    // a separator) and applies the item's encoding.
    int EncodingListChange(const std::vector<TATEncodingItem>& AItems, int AIndex);
    // Up or Down in the combo: the index to move to over a separator, or -1
    // when the key is not consumed.
    static int EncodingListKeyDown(const std::vector<TATEncodingItem>& AItems, int AIndex, bool AUp);
    int CurrentItemIndex() const { return FCurrentItemIndex; }
    // The encoding menu: with a UTF-16 encoding its two byte orders (the
    // data's checked); otherwise every other encoding in table order, a
    // separator where the group changes (a new column for groups 5 and
    // 13), available ones enabled, the current one checked.
    std::vector<TATEncodingMenuItem> EncodingsMenu() const;
    static std::vector<TATEncodingMenuItem> EncodingsMenuFor(TATEncoding ACurrent, TATUnicodeFormat AFormat,
                                                            const std::function<bool(TATEncoding)>& AAvailable);
    // A menu item chosen: the byte order in the UTF-16 menu, else the
    // encoding; fires OnOptionsChange.
    void EncodingsMenuClick(int AObject);

    // ---- Selection text ----
    int MaxClipboardDataSizeMb() const { return FMaxClipboardDataSizeMb; }
    void SetMaxClipboardDataSizeMb(int AValue);
    // The selected bytes the source delivers, at most ALimit bytes, read
    // straight from the source; undelivered bytes are left out.
    std::vector<std::uint8_t> ReadSelection(std::int64_t ALimit);
    // The clipboard text: the selection decoded (0 characters as spaces),
    // or as hex digits with AAsHex.
    std::u16string ClipboardText(bool AAsHex);
    std::u16string SelTextW();
    std::u16string SelTextShortW();
    std::string SelText();        // UTF-8
    std::string SelTextShort();   // UTF-8

    // ---- Events (fire after the state changed) ----
    TATNotifyEvent OnSelectionChange, OnScroll, OnOptionsChange;
    // Anything drawn changed.
    TATNotifyEvent OnInvalidate;

private:
    void ResetSourceState();
    void AllocBuffer();
    void CalcOffsetDigits();
    void DetectUnicodeFormat();
    // One read of ACount bytes at APos into ADest, marking ADelivered; reads
    // on after a short read, a sector further, so a bad sector leaves only
    // its own bytes out. False when the first call fails.
    bool ReadSource(std::uint8_t* ADest, std::uint8_t* ADelivered, std::int32_t ACount, std::int64_t APos);
    std::uint8_t BufferByte(std::int64_t APos) const;
    char16_t ReplaceChar(char16_t AChar) const;
    char16_t Utf7Char(std::int64_t APos);
    void Fire(const TATNotifyEvent& AEvent) const;

    TATFileSource FSource = TATFileSource::vfSrcNone;
    std::int64_t FFileSize = 0;
    bool FFileOK = true;
    TATUnicodeFormat FFileUnicodeFmt = TATUnicodeFormat::vbUnicodeFmtUnknown;
    TATEncoding FEncoding = TATEncoding::vEncANSI;
    int FBytesPerSector = 0;
    int FLinesPerSector = 0;
    int FTextWidthHex = 16;
    int FMaxLength = 300;
    int FHexOffsetLen = 8;
    int FFontFirstChar = 32;
    // Each byte's character in a single-byte encoding, made on first use.
    char16_t SingleByteChar(std::uint8_t AByte);
    std::array<char16_t, 256> FCharTable{};
    TATEncoding FCharTableEncoding = TATEncoding::vEncANSI;
    bool FCharTableValid = false;
    int FVisibleRows = 0;
    int FCurrentItemIndex = -1;
    int FMaxClipboardDataSizeMb = 16;
    int FSearchIndentVert = 5, FSearchIndentHorz = 5;

    // The window's bytes are read from FReadPos, FBufferPos rounded down to
    // a 512-byte unit, so that the source reads whole sectors straight
    // into FBuffer; what each load delivered is a few runs of positions.
    std::vector<std::uint8_t> FBuffer;
    std::vector<std::pair<std::int64_t, std::int64_t>> FDeliveredRuns;  // [start, end)
    std::int64_t FReadPos = 0;
    const std::uint8_t* Window() const { return FBuffer.data() + (FBufferPos - FReadPos); }
    std::int64_t WindowSize() const
    {
        return FBuffer.empty() ? 0 : static_cast<std::int64_t>(FBuffer.size()) - (FBufferPos - FReadPos);
    }
    bool ReadWindow();
    // The run holding APos, or nullptr.
    const std::pair<std::int64_t, std::int64_t>* DeliveredRun(std::int64_t APos) const;
    std::int64_t FBufferPos = 0;
    std::int32_t FBufferMaxOffset = 0;
    std::int32_t FBufferAllocSize = 0;
    std::int64_t FReadCalls = 0;

    std::int64_t FViewPos = 0;
    std::int64_t FSelStart = 0, FSelLength = 0;

    std::int64_t FUtf7Start = 0, FUtf7Length = 0;  // buffer indexes
    std::u16string FUtf7Text;

    TATBinHexLayout FLayout;
};
