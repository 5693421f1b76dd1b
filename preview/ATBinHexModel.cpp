/*
 * Holds the state behind a hex dump: a window of bytes around the top position, the ranges of it
 * that the source delivered, the selection and the encoding. OpenBuf sizes and fills the window
 * through OnReadBuffer; later moves set the top position and call LoadBufferAt, which rereads when
 * that position leaves the window's useful part. BuildRow turns the window into hex cells and
 * characters and marks bytes that could not be read. Selected text takes another path and is read
 * from the source again, because a selection can be larger than the window. Changes are announced
 * through the event callbacks once the new state is in place.
 */
#include "preview/ATBinHexModel.h"

#include "core/e_uFormat.h"

#include <algorithm>
#include <cstring>

namespace {

// A run of unreadable bytes is stepped over this many times per load at
// most; the rest of the window then counts as undelivered. Each step can
// cost a slow device's retries, so the number is small.
constexpr int MaxReadRetries = 16;

constexpr char HexDigits[] = "0123456789ABCDEF";

// Puts the value in place of the first "%s" and copies the rest as it is, so other percent signs
// in a label are plain text. A pattern without "%s" comes back unchanged and the value is dropped.
std::string FormatPattern(const std::string& APattern, const std::string& AValue)
{
    const std::size_t at = APattern.find("%s");
    if (at == std::string::npos)
        return APattern;
    return APattern.substr(0, at) + AValue + APattern.substr(at + 2);
}

}  // namespace

TATBinHexModel::TATBinHexModel()
{
    FLayout.BytesPerRow = FTextWidthHex;
    ResetSourceState();
}

// An unset handler is skipped and an exception from a handler is swallowed, so a failing listener
// cannot break off the move or load that raised the event.
void TATBinHexModel::Fire(const TATNotifyEvent& AEvent) const
{
    try {
        if (AEvent)
            AEvent();
    } catch (...) {
    }
}

// ---- Source and window ----

void TATBinHexModel::ResetSourceState()
{
    // Goes back to having no source. The encoding, the row width and the sector settings are not
    // touched here, so they carry over to the next source unless the caller resets them.
    FSource = TATFileSource::vfSrcNone;
    FFileSize = 0;
    FFileOK = true;
    // Unknown makes the next load detect the byte order afresh, so a choice made for one source
    // does not stick to the next.
    FFileUnicodeFmt = TATUnicodeFormat::vbUnicodeFmtUnknown;
    FBuffer.clear();
    FDeliveredRuns.clear();
    FReadPos = 0;
    FBufferPos = 0;
    FBufferMaxOffset = 0;
    FBufferAllocSize = 0;
    FViewPos = 0;
    FSelStart = 0;
    FSelLength = 0;
    FUtf7Start = 0;
    FUtf7Length = 0;
    FUtf7Text.clear();
    FLayout.HViewPos = 0;
}

// The order matters: the size and source kind must be set before the buffer is loaded, and the
// offset digits are worked out from the size. The result is true on every path; a failed first
// read is recorded in FFileOK, and an exception leaves the model without a source.
bool TATBinHexModel::OpenBuf(std::int64_t ASize)
{
    FCharTableValid = false;  // the code-page settings may have changed
    try {
        ResetSourceState();
        if (!OnReadBuffer) {
            CalcOffsetDigits();
            Fire(OnInvalidate);
            return true;
        }
        FFileSize = std::max<std::int64_t>(ASize, 0);
        FSource = TATFileSource::vfSrcBuffer;
        // A source under 700 bytes gets no sector lines and no sector hints unless
        // SetBytesPerSector is called after opening.
        if (ASize < 700)
            FLinesPerSector = 0;
        AllocBuffer();
        // The reset left FBufferPos at 0, so position 0 would count as already loaded and the
        // zeroed buffer would be kept. Position -1 lies before the window, which forces the read,
        // and the window start is then clamped back to 0.
        LoadBufferAt(-1);
        CalcOffsetDigits();
        Fire(OnInvalidate);
        return true;
    } catch (...) {
        ResetSourceState();
        return true;
    }
}

bool TATBinHexModel::Close()
{
    // Unlike opening a new source, closing also forgets the sector size. CalcOffsetDigits comes
    // after the reset because it answers 0 digits only once the source is gone.
    ResetSourceState();
    FBytesPerSector = 0;
    FLinesPerSector = 0;
    CalcOffsetDigits();
    Fire(OnInvalidate);
    return true;
}

// A value other than unknown also switches off detection, since DetectUnicodeFormat leaves a known
// format alone. It holds until the source state is reset. A redraw is needed only while UTF-16 is
// shown.
void TATBinHexModel::SetFileUnicodeFormat(TATUnicodeFormat AValue)
{
    FFileUnicodeFmt = AValue;
    if (IsUnicode16Encoding(FEncoding))
        Fire(OnInvalidate);
}

void TATBinHexModel::SetBytesPerSector(int AValue)
{
    FBytesPerSector = AValue;
    // Sector lines need a whole number of rows per sector. With 16 bytes a row, 512 gives 32 rows,
    // while 520 leaves a remainder of 8 and gives 0, meaning no lines. FBytesPerSector keeps the
    // value either way, because the read loops use it as their step over unreadable data.
    FLinesPerSector = AValue > 0 && FTextWidthHex > 0 && AValue % FTextWidthHex == 0 ? AValue / FTextWidthHex : 0;
}

bool TATBinHexModel::SetTextEncoding(TATEncoding AValue)
{
    if (AValue == FEncoding)
        return false;
    // The window holds raw bytes, so nothing is read again. The decoded UTF-7 run is dropped here,
    // while the single-byte table notices the change by itself through FCharTableEncoding.
    FEncoding = AValue;
    FUtf7Length = 0;
    FUtf7Text.clear();
    Fire(OnInvalidate);
    return true;
}

std::string TATBinHexModel::TextEncodingName() const
{
    if (IsUnicode16Encoding(FEncoding))
        return CodepageDisplayText(FFileUnicodeFmt == TATUnicodeFormat::vbUnicodeFmtLE ? TATEncoding::vEncUnicodeLE
                                                                                       : TATEncoding::vEncUnicodeBE);
    return CodepageDisplayText(FEncoding);
}

int TATBinHexModel::CharSize() const { return IsUnicode16Encoding(FEncoding) ? 2 : 1; }

std::int64_t TATBinHexModel::LastCharPos() const
{
    // Both branches arrive at the last byte: for 10 bytes, 10 - 1 = 9 and 10 - 2 + 1 = 9. An empty
    // source gives 0 rather than -1, so a test against this value alone lets position 0 through
    // and callers must check the size as well.
    std::int64_t p = FFileSize - CharSize();
    if (IsUnicode16Encoding(FEncoding))
        ++p;
    return std::max<std::int64_t>(p, 0);
}

std::int64_t TATBinHexModel::RowBytes() const
{
    // The UTF-16 row width is two bytes per unicode-hex cell (8 by default).
    return IsUnicode16Encoding(FEncoding) ? 2 * 8 : FTextWidthHex;
}

void TATBinHexModel::AllocBuffer()
{
    // The window is three spans of FBufferMaxOffset. LoadBufferAt starts it one span before the
    // wanted position, which leaves one span for scrolling back and two from the position onwards.
    FBufferMaxOffset = CharSize() * FMaxLength * 200;
    FBufferAllocSize = 3 * FBufferMaxOffset;
    // Room for the rounding of the window's start and end to 512 bytes.
    FBuffer.assign(static_cast<std::size_t>(FBufferAllocSize) + 1024, 0);
    FDeliveredRuns.clear();
}

void TATBinHexModel::CalcOffsetDigits()
{
    if (FSource == TATFileSource::vfSrcNone || IsSourceEmpty()) {
        FHexOffsetLen = 0;
    } else {
        // Hex digits of the size: trunc(log16(size)) + 1, in integers.
        int digits = 0;
        for (std::uint64_t v = static_cast<std::uint64_t>(FFileSize); v != 0; v >>= 4)
            ++digits;
        // At least 8 digits, and an even count above that. A size of 0xFFFFFFFF has 8 digits and
        // keeps them; 0x100000000 has 9 and is widened to 10.
        digits = std::max(digits, 8);
        if (digits % 2 != 0)
            ++digits;
        FHexOffsetLen = digits;
    }
    // The layout keeps its own copy, so this method has to run again after a change of size or
    // source, or the hex cells are placed for the old offset column.
    FLayout.OffsetDigits = FHexOffsetLen;
    FLayout.BytesPerRow = FTextWidthHex;
}

// Tests the data's end and the window's bounds, not whether the byte was read; IsDelivered answers
// that. The last comparison makes every position count as outside while the buffer is empty.
bool TATBinHexModel::IsOutsideBuffer(std::int64_t APos) const
{
    return APos < 0 || APos > LastCharPos() || APos < FBufferPos || APos - FBufferPos >= FBufferAllocSize ||
           APos - FBufferPos >= static_cast<std::int64_t>(FBuffer.size());
}

// Reads straight into the caller's buffers, bypassing the window, and sets one flag per byte: 1
// delivered, 0 not. Both buffers must hold ACount bytes. The result is false when there is no
// reader or its first call fails; after a good first call, failures leave gaps flagged 0 and the
// result stays true. A reader that meets bad data right at the start must therefore report success
// with a short or zero count to have it stepped over.
bool TATBinHexModel::ReadSource(std::uint8_t* ADest, std::uint8_t* ADelivered, std::int32_t ACount,
                                std::int64_t APos)
{
    const std::size_t all = static_cast<std::size_t>(std::max(ACount, 0));
    // Bytes not delivered are zero and flagged so; delivered ones are
    // flagged as they come (no pass over the whole window beforehand).
    auto clear = [&](std::int64_t AFrom, std::int64_t ATo) {
        if (ATo > AFrom) {
            std::memset(ADest + AFrom, 0, static_cast<std::size_t>(ATo - AFrom));
            std::memset(ADelivered + AFrom, 0, static_cast<std::size_t>(ATo - AFrom));
        }
    };
    if (!OnReadBuffer) {
        clear(0, static_cast<std::int64_t>(all));
        return false;
    }
    // Clipped to the data that is left, so a position at or past the end gives 0. The loop still
    // makes one call then, and everything is cleared afterwards.
    const std::int32_t count =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(FFileSize - APos, 0, std::max(ACount, 0)));
    std::int32_t done = 0;
    bool first = true;
    int retries = 0;
    do {
        std::uint32_t got = 0;
        bool ok = false;
        try {
            ++FReadCalls;
            ok = OnReadBuffer(ADest + done, count - done, got, APos + done);
        } catch (...) {
            ok = false;
        }
        if (first && !ok) {
            clear(0, static_cast<std::int64_t>(all));
            return false;
        }
        first = false;
        if (!ok)
            got = 0;
        // A count larger than what was asked for is cut down, as the flags are written from it and
        // would otherwise run past the caller's buffer.
        got = std::min<std::uint32_t>(got, static_cast<std::uint32_t>(count - done));
        std::memset(ADelivered + done, 1, got);
        done += static_cast<std::int32_t>(got);
        if (done >= count || ++retries > MaxReadRetries)
            break;
        // Step over the unreadable sector and read on from the next one;
        // the skipped bytes stay zero and undelivered.
        const std::int64_t step = std::max(FBytesPerSector, 512);
        // Sector bounds are worked out on source positions, not buffer offsets. With APos 100,
        // done 600 and a step of 512, (700 / 512 + 1) * 512 - 100 = 924: bytes 600 to 923 are
        // zeroed and reading goes on at source position 1024. The + 1 guarantees progress when the
        // failure lies exactly on a boundary.
        const std::int64_t next = ((APos + done) / step + 1) * step - APos;
        clear(done, std::min<std::int64_t>(next, count));
        done = static_cast<std::int32_t>(std::min<std::int64_t>(next, count));
    } while (done < count);
    // Covers the bytes past the data's end and those given up when the retries ran out.
    clear(done, static_cast<std::int64_t>(all));
    return true;
}

void TATBinHexModel::DetectUnicodeFormat()
{
    if (FFileUnicodeFmt != TATUnicodeFormat::vbUnicodeFmtUnknown)
        return;
    // Little-endian is set before the read, so it stands for short data, for failed reads and for
    // data without a mark. Only FE FF at the very start changes it.
    FFileUnicodeFmt = TATUnicodeFormat::vbUnicodeFmtLE;
    if (!IsSourceAssigned() || FFileSize < 2)
        return;
    std::uint8_t b[2] = {0, 0};
    std::uint8_t d[2] = {0, 0};
    // The mark is read from position 0 with ReadSource, because the window may begin anywhere in
    // the data.
    if (ReadSource(b, d, 2, 0) && d[0] && d[1] && b[0] == 0xFE && b[1] == 0xFF)
        FFileUnicodeFmt = TATUnicodeFormat::vbUnicodeFmtBE;
}

void TATBinHexModel::LoadBufferAt(std::int64_t APos)
{
    if (!IsSourceAssigned() || FBuffer.empty())
        return;
    // The window is kept while the position is in its first two thirds, so at least one more span
    // follows it. With a span of M and the window at 0, positions up to 2M - 1 need no read; 2M
    // moves the window start to M.
    if (FBufferPos <= APos && APos < FBufferPos + 2 * static_cast<std::int64_t>(FBufferMaxOffset))
        return;
    FBufferPos = std::max<std::int64_t>(0, APos - FBufferMaxOffset);
    // The cached UTF-7 run is stored relative to FBufferPos, so it would point at other bytes once
    // the window moves.
    FUtf7Length = 0;
    FUtf7Text.clear();
    FFileOK = ReadWindow();
    DetectUnicodeFormat();
}

// Follows the same stepping as ReadSource, but fills the whole window and records delivered
// stretches as source ranges instead of a flag per byte. The result is false when there is no
// reader or the first call fails, and the buffer is then all zero with no runs.
bool TATBinHexModel::ReadWindow()
{
    constexpr std::int64_t unit = 512;
    FDeliveredRuns.clear();
    // Reading starts on a 512-byte boundary at or before the window: a window at 1300 is read from
    // 1024. The bytes in between are in the buffer but not part of the window.
    FReadPos = FBufferPos - FBufferPos % unit;
    // Rounding adds at most 511 bytes at each end, 1022 in all, which fits the 1024 spare bytes
    // that AllocBuffer adds.
    const std::int64_t capacity = static_cast<std::int64_t>(FBuffer.size());
    std::uint8_t* dest = FBuffer.data();
    // The window's end rounded up to a unit too, within the data.
    const std::int64_t end = std::min<std::int64_t>(
        {FFileSize, (FBufferPos + FBufferAllocSize + unit - 1) / unit * unit, FReadPos + capacity});
    const std::int64_t count = std::max<std::int64_t>(end - FReadPos, 0);
    auto clear = [&](std::int64_t AFrom, std::int64_t ATo) {
        if (ATo > AFrom)
            std::memset(dest + AFrom, 0, static_cast<std::size_t>(ATo - AFrom));
    };
    if (!OnReadBuffer) {
        clear(0, capacity);
        return false;
    }
    std::int64_t done = 0;
    bool first = true;
    int retries = 0;
    while (done < count) {
        std::uint32_t got = 0;
        bool ok = false;
        try {
            ++FReadCalls;
            ok = OnReadBuffer(dest + done, static_cast<std::int32_t>(count - done), got, FReadPos + done);
        } catch (...) {
            ok = false;
        }
        if (first && !ok) {
            clear(0, capacity);
            return false;
        }
        first = false;
        const std::int64_t n = ok ? std::min<std::int64_t>(got, count - done) : 0;
        // Runs are half-open source ranges in ascending order. A call that delivers nothing adds
        // none, so its bytes belong to no run and are shown as unread.
        if (n > 0) {
            if (!FDeliveredRuns.empty() && FDeliveredRuns.back().second == FReadPos + done)
                FDeliveredRuns.back().second += n;
            else
                FDeliveredRuns.emplace_back(FReadPos + done, FReadPos + done + n);
        }
        done += n;
        if (done >= count || ++retries > MaxReadRetries)
            break;
        // Step over the unreadable sector and read on from the next one;
        // the skipped bytes stay zero and undelivered.
        const std::int64_t step = std::max(FBytesPerSector, 512);
        const std::int64_t next = std::min<std::int64_t>(((FReadPos + done) / step + 1) * step - FReadPos, count);
        clear(done, next);
        done = next;
    }
    // The buffer is reused between loads, so the tail is zeroed up to its full capacity; otherwise
    // bytes of the previous window would remain there.
    clear(done, capacity);
    return true;
}

// A linear search is enough, as one load makes at most 17 calls and each adds at most one run. The
// pointer goes stale as soon as the runs are rebuilt, so it must not be kept across LoadBufferAt.
const std::pair<std::int64_t, std::int64_t>* TATBinHexModel::DeliveredRun(std::int64_t APos) const
{
    for (const auto& r : FDeliveredRuns)
        if (r.first <= APos && APos < r.second)
            return &r;
    return nullptr;
}

// ---- Characters and rows ----

bool TATBinHexModel::IsDelivered(std::int64_t APos) const
{
    // The window test comes on top of the run test because runs also cover bytes read before the
    // window's start by the rounding to 512.
    if (APos < 0 || APos >= FFileSize || APos < FBufferPos || APos - FBufferPos >= FBufferAllocSize)
        return false;
    return DeliveredRun(APos) != nullptr;
}

// Gives 0 for a position outside the window as well as for a real zero byte, so callers that must
// tell them apart check IsDelivered first.
std::uint8_t TATBinHexModel::BufferByte(std::int64_t APos) const
{
    const std::int64_t i = APos - FBufferPos;
    if (i < 0 || i >= WindowSize())
        return 0;
    return Window()[i];
}

std::string TATBinHexModel::GetHex(std::int64_t APos)
{
    if (APos < 0 || APos > LastCharPos() || APos >= FFileSize || IsOutsideBuffer(APos))
        return {};
    if (!IsDelivered(APos))
        return "??";
    const std::uint8_t b = BufferByte(APos);
    return {HexDigits[b >> 4], HexDigits[b & 15]};
}

char16_t TATBinHexModel::ReplaceChar(char16_t AChar) const
{
    if (AChar == 9 || AChar == 30 || AChar == 31 || AChar == 152)
        return u'.';
    if (AChar < FFontFirstChar)
        return u'.';
    // C1 control characters have no glyph in the fonts on Linux.
    if (AChar >= 0x80 && AChar <= 0x9F)
        return u'.';
    return AChar;
}

char16_t TATBinHexModel::GetNonUnicodeChar(std::uint8_t AByte) const
{
    char16_t c;
    switch (FEncoding) {
    case TATEncoding::vEncANSI:
        // Not decoded: the byte value itself, shown through the ANSI code
        // page. The fixed dots (tab, 30, 31, 152) and the font's first
        // character see that raw value; what the code page makes of the
        // rest is judged as in every other code page, so 0x80-0x9F show
        // the euro sign, quotes and dashes rather than dots.
        if (AByte == 9 || AByte == 30 || AByte == 31 || AByte == 152 || AByte < FFontFirstChar)
            return u'.';
        c = DecodeSingleByte(TATEncoding::vEncANSI, AByte);
        break;
    case TATEncoding::vEncUnicode8: {
        const std::u16string t = ConvertToUnicode(FEncoding, &AByte, 1);
        c = t.empty() ? 0 : t[0];
        // When the decoder answers with the replacement character, the cell shows a space instead.
        if (c == 0xFFFD)
            c = u' ';
        break;
    }
    case TATEncoding::vEncUnicode7: {
        const std::u16string t = ConvertToUnicode(FEncoding, &AByte, 1);
        c = t.empty() ? 0 : t[0];
        break;
    }
    case TATEncoding::vEncUnicodeLE:
    case TATEncoding::vEncUnicodeBE:
        c = AByte;
        break;
    default:
        c = DecodeSingleByte(FEncoding, AByte);
        break;
    }
    return ReplaceChar(c);
}

// Bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order; an unknown format
// is read as little-endian. The two halves of a surrogate pair are treated as separate characters.
char16_t TATBinHexModel::GetUnicodeChar(std::uint8_t AByte1, std::uint8_t AByte2) const
{
    const char16_t c = FFileUnicodeFmt == TATUnicodeFormat::vbUnicodeFmtBE
                           ? static_cast<char16_t>((AByte1 << 8) | AByte2)
                           : static_cast<char16_t>(AByte1 | (AByte2 << 8));
    return ReplaceChar(c);
}

// Finds the run of text around the byte, decodes it as a whole and answers with the character at
// the byte's index in the run. A shifted run has fewer characters than bytes: "+AGE" is four bytes
// but decodes to the single letter a, so its first byte gets the letter and the other three get 0.
char16_t TATBinHexModel::Utf7Char(std::int64_t APos)
{
    const std::int64_t n = std::min<std::int64_t>(FBufferAllocSize, LastCharPos() + 1 - FBufferPos);
    const std::int64_t idx = APos - FBufferPos;
    if (idx < 0 || idx >= n)
        return 0;
    // Neighbouring bytes normally lie in the same run, so the decoded text is kept and used again
    // until a byte outside it is asked for. Start and length are indexes into the window, not
    // source positions.
    if (FUtf7Length <= 0 || idx < FUtf7Start || idx >= FUtf7Start + FUtf7Length) {
        const std::uint8_t* window = Window();
        auto at = [&](std::int64_t i) { return window[i]; };
        // Start: a "+" followed by "A" or "B", or the byte after a "-",
        // at most 1,024 bytes back.
        const std::int64_t lowest = std::max<std::int64_t>(0, idx - 1024);
        std::int64_t start = lowest;
        for (std::int64_t k = idx; k >= lowest; --k) {
            if (at(k) == '+' && k + 1 < n && (at(k + 1) == 'A' || at(k + 1) == 'B')) {
                start = k;
                break;
            }
            if (k < idx && at(k) == '-') {
                start = k + 1;
                break;
            }
        }
        // End: before the next "+A"/"+B" (unless the run starts with "+"),
        // before the next "-", or at the end, at most 1,024 bytes ahead.
        const bool plusRun = at(start) == '+';
        const std::int64_t highest = std::min<std::int64_t>(n - 1, idx + 1024);
        std::int64_t end = highest + 1;
        for (std::int64_t k = idx + 1; k <= highest; ++k) {
            if (!plusRun && at(k) == '+' && k + 1 < n && (at(k + 1) == 'A' || at(k + 1) == 'B')) {
                end = k;
                break;
            }
            if (at(k) == '-') {
                end = k;
                break;
            }
        }
        FUtf7Start = start;
        FUtf7Length = std::max<std::int64_t>(end - start, 1);
        FUtf7Text = ConvertToUnicode(TATEncoding::vEncUnicode7, Window() + start,
                                     static_cast<std::size_t>(std::min(FUtf7Length, n - start)));
    }
    const std::int64_t k = idx - FUtf7Start;
    return k >= 0 && k < static_cast<std::int64_t>(FUtf7Text.size()) ? FUtf7Text[static_cast<std::size_t>(k)] : 0;
}

char16_t TATBinHexModel::GetChar(std::int64_t APos)
{
    if (IsSourceEmpty())
        return 0;
    // An unread or unreachable byte shows as a dot, while an empty source gives 0 so that nothing
    // is mistaken for data.
    if (APos < 0 || APos > LastCharPos() || IsOutsideBuffer(APos) || !IsDelivered(APos))
        return u'.';
    switch (FEncoding) {
    case TATEncoding::vEncUnicode8: {
        // The following byte is passed along so that a two-byte sequence decodes at its lead byte:
        // C3 A9 gives U+00E9. Only the first decoded unit is used, so after a plain ASCII byte the
        // second one has no effect.
        std::uint8_t b[2] = {BufferByte(APos), 0};
        std::size_t count = 1;
        if (APos + 1 < FFileSize && !IsOutsideBuffer(APos + 1) && IsDelivered(APos + 1)) {
            b[1] = BufferByte(APos + 1);
            count = 2;
        }
        const std::u16string t = ConvertToUnicode(FEncoding, b, count);
        char16_t c = t.empty() ? 0 : t[0];
        if (c == 0xFFFD)
            c = u' ';
        return ReplaceChar(c);
    }
    case TATEncoding::vEncUnicode7:
        return ReplaceChar(Utf7Char(APos));
    case TATEncoding::vEncUnicodeLE:
    case TATEncoding::vEncUnicodeBE:
        // A UTF-16 character needs both bytes, so an odd last byte or a pair with one half unread
        // becomes a dot.
        if (APos + 1 >= FFileSize || IsOutsideBuffer(APos + 1) || !IsDelivered(APos + 1))
            return u'.';
        return GetUnicodeChar(BufferByte(APos), BufferByte(APos + 1));
    default:
        return SingleByteChar(BufferByte(APos));
    }
}

// Looks characters up in a table of all 256 bytes, filled on first use and again when the encoding
// differs. Anything else that changes what GetNonUnicodeChar returns has to clear FCharTableValid,
// as OpenBuf does.
char16_t TATBinHexModel::SingleByteChar(std::uint8_t AByte)
{
    if (!FCharTableValid || FCharTableEncoding != FEncoding) {
        for (int b = 0; b < 256; ++b)
            FCharTable[static_cast<std::size_t>(b)] = GetNonUnicodeChar(static_cast<std::uint8_t>(b));
        FCharTableEncoding = FEncoding;
        FCharTableValid = true;
    }
    return FCharTable[AByte];
}

TATBinHexRow TATBinHexModel::BuildRow(int ARow)
{
    TATBinHexRow r;
    const int w = FTextWidthHex;
    // The position is filled in before the checks, so a row past the end of the data still carries
    // it and nothing else.
    r.Pos = FViewPos + static_cast<std::int64_t>(ARow) * w;
    if (ARow < 0 || r.Pos >= FFileSize || IsSourceEmpty() || !IsSourceAssigned())
        return r;
    r.Count = static_cast<int>(std::min<std::int64_t>(w, FFileSize - r.Pos));
    // Rows are drawn from the window; a row outside it (never on a page
    // that SetTopPos loaded) is loaded rather than shown as unread.
    if (IsOutsideBuffer(r.Pos) || IsOutsideBuffer(std::min(r.Pos + r.Count - 1, LastCharPos())))
        LoadBufferAt(r.Pos);
    const bool utf16 = IsUnicode16Encoding(FEncoding);
    r.Hex.reserve(static_cast<std::size_t>(r.Count));
    // The common row: whole inside the window and one delivered run, a
    // single-byte encoding.
    const std::int64_t last = r.Pos + r.Count - 1;
    // Looked up only after the possible load above, since loading rebuilds the list this pointer
    // points into.
    const auto* run = IsOutsideBuffer(r.Pos) || IsOutsideBuffer(last) ? nullptr : DeliveredRun(r.Pos);
    // Once one run is known to cover the row, the bytes can be taken without checking each of them
    // against the window and the runs. UTF-8, UTF-7 and UTF-16 need neighbouring bytes and go
    // through GetChar below.
    if (!utf16 && FEncoding != TATEncoding::vEncUnicode8 && FEncoding != TATEncoding::vEncUnicode7 && run &&
        last < run->second && last < FFileSize) {
        const std::uint8_t* bytes = Window() + (r.Pos - FBufferPos);
        const std::size_t n = static_cast<std::size_t>(r.Count);
        r.Delivered.assign(n, true);
        r.CharDelivered.assign(n, true);
        r.Chars.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint8_t b = bytes[j];
            std::string& hex = r.Hex.emplace_back(2, '?');
            hex[0] = HexDigits[b >> 4];
            hex[1] = HexDigits[b & 15];
            r.Chars[j] = SingleByteChar(b);
        }
        r.SectorLine = FLayout.IsSectorLineRow(FViewPos, ARow, FLinesPerSector);
        return r;
    }
    for (int j = 0; j < r.Count; ++j) {
        const std::int64_t p = r.Pos + j;
        const bool delivered = !IsOutsideBuffer(p) && IsDelivered(p);
        r.Delivered.push_back(delivered);
        r.Hex.push_back(delivered ? GetHex(p) : std::string("??"));
        if (utf16) {
            // One character stands for two bytes. Data of 5 bytes gives 5 hex cells but 2
            // characters, because the odd last byte has no partner.
            if (j % 2 == 0 && p + 1 < FFileSize) {
                r.Chars.push_back(GetChar(p));
                r.CharDelivered.push_back(delivered && IsDelivered(p + 1));
            }
        } else {
            r.Chars.push_back(GetChar(p));
            r.CharDelivered.push_back(delivered);
        }
    }
    r.SectorLine = FLayout.IsSectorLineRow(FViewPos, ARow, FLinesPerSector);
    return r;
}

// ---- Positions ----

void TATBinHexModel::SetVisibleRows(int ARows) { FVisibleRows = std::clamp(ARows, 0, 200); }

// The top position that puts the last row at the bottom of the page. With 100 bytes, 16 per row
// and 4 visible rows, the last row starts at 96 and the top is 96 - 48 = 48. At exactly 96 bytes
// the division would name an empty row, so one row is taken off first: 80 - 48 = 32.
std::int64_t TATBinHexModel::MaxTopPos() const
{
    const std::int64_t r = RowBytes();
    if (r <= 0)
        return 0;
    std::int64_t p = FFileSize / r * r;
    if (p == FFileSize)
        p -= r;
    p -= static_cast<std::int64_t>(std::max(FVisibleRows, 1) - 1) * r;
    return std::max<std::int64_t>(p, 0);
}

bool TATBinHexModel::ViewAtEnd() const
{
    // Data shorter than a page makes the right side zero or negative, so the view then counts as
    // being at the end.
    return FViewPos >= FFileSize - static_cast<std::int64_t>(FVisibleRows) * RowBytes();
}

// Moves the top to the start of the row holding APos, so 37 becomes 32 with 16 bytes a row. The
// limit here is the last row, not MaxTopPos; callers wanting a full last page pass that
// themselves. A negative or unchanged position returns false and raises no event.
bool TATBinHexModel::SetTopPos(std::int64_t APos)
{
    if (APos == FViewPos || APos < 0)
        return false;
    const std::int64_t r = RowBytes();
    std::int64_t p = std::min(APos, LastCharPos());
    p = r > 0 ? p / r * r : p;
    FViewPos = p;
    // Loaded before the events, so a handler that draws at once finds the new page in the window.
    LoadBufferAt(FViewPos);
    Fire(OnInvalidate);
    Fire(OnScroll);
    return true;
}

void TATBinHexModel::SetPosOffset(std::int64_t APos)
{
    if (APos <= 0)
        GoBegin();
    else if (APos >= LastCharPos())
        GoEnd();
    else
        SetTopPos(APos);
}

int TATBinHexModel::PosPercent() const
{
    // Measures the top row, not the bottom: with 100 bytes and the top at 48 this is 48, even if
    // the last row is on screen.
    return IsSourceEmpty() || FFileSize <= 0 ? 0 : static_cast<int>(FViewPos * 100 / FFileSize);
}

// The size is split into hundreds and a remainder to keep precision without multiplying the full
// size by the percentage. For 250 bytes and 30 percent that is 2 * 30 + 50 * 30 / 100 = 75.
void TATBinHexModel::SetPosPercent(int AValue)
{
    if (AValue <= 0)
        GoBegin();
    else if (AValue >= 100)
        GoEnd();
    else
        SetPosOffset(FFileSize / 100 * AValue + FFileSize % 100 * AValue / 100);
}

void TATBinHexModel::ScrollRowsUp(std::int64_t ARows)
{
    const std::int64_t step = ARows * RowBytes();
    // Tested before subtracting, as SetTopPos ignores negative positions and the view would stay
    // where it is instead of reaching the top.
    if (FViewPos < step)
        GoBegin();
    else
        SetTopPos(FViewPos - step);
}

void TATBinHexModel::ScrollRowsDown(std::int64_t ARows)
{
    if (FViewPos < MaxTopPos())
        SetTopPos(FViewPos + ARows * RowBytes());
}

void TATBinHexModel::GoBegin()
{
    FLayout.HViewPos = 0;
    SetTopPos(0);
    // SetTopPos does nothing when the view is already at 0, but the horizontal offset may have
    // changed, so the redraw is asked for here as well.
    Fire(OnInvalidate);
}

void TATBinHexModel::GoEnd()
{
    FLayout.HViewPos = 0;
    SetTopPos(MaxTopPos());
    Fire(OnInvalidate);
}

void TATBinHexModel::Scroll(std::int64_t APos, int AIndentVert)
{
    const std::int64_t r = RowBytes();
    if (r <= 0)
        return;
    // Leaves AIndentVert rows above the target row. For position 1000, 16 bytes a row and an
    // indent of 5, the row starts at 992 and the top becomes 992 - 80 = 912.
    const std::int64_t top = std::max<std::int64_t>(0, APos / r * r - static_cast<std::int64_t>(AIndentVert) * r);
    SetTopPos(top);
}

void TATBinHexModel::GoToByte(std::int64_t AByte)
{
    try {
        const std::int64_t w = FTextWidthHex;
        if (w <= 0)
            return;
        // A partial last row counts as a row. With 100 bytes, 16 per row and 4 visible rows there
        // are 7 rows, so the top is held to 3 * 16 = 48; byte 40 is below that and gives 32. Data
        // shorter than a page makes the limit negative, which is then raised to 0.
        const std::int64_t rows = FFileSize / w + (FFileSize % w != 0 ? 1 : 0);
        std::int64_t top = std::min(AByte, (rows - FVisibleRows) * w);
        top = std::max<std::int64_t>(top, 0) / w * w;
        // Set directly rather than through SetTopPos, so the events are raised even when the view
        // is already there.
        FViewPos = top;
        LoadBufferAt(top);
        Fire(OnInvalidate);
        Fire(OnScroll);
    } catch (...) {
    }
}

void TATBinHexModel::GoToLine(std::int64_t ALine)
{
    // Lines count from 0 and negative ones mean the first. The upper bound is checked before the
    // multiplication, which keeps a huge line number from overflowing.
    const std::int64_t line = std::max<std::int64_t>(ALine, 0);
    // A line past the data's last row goes to the end.
    if (FTextWidthHex > 0 && line > FFileSize / FTextWidthHex + 1)
        GoToByte(FFileSize);
    else
        GoToByte(line * FTextWidthHex);
}

void TATBinHexModel::GoToSector(std::int64_t ASector)
{
    if (FLinesPerSector > 0 && ASector > FFileSize / FLinesPerSector)
        GoToByte(FFileSize);
    else
        GoToLine(ASector * FLinesPerSector);
}

// ---- Selection ----

void TATBinHexModel::SetSelection(std::int64_t AStart, std::int64_t ALength, bool AScroll)
{
    // Arguments out of range leave the old selection as it is and raise no event.
    if (AStart < 0 || AStart > LastCharPos() || ALength < 0)
        return;
    bool changed = false;
    if (AStart != FSelStart || ALength != FSelLength) {
        FSelStart = AStart;
        // The length is cut at the data's end: in a single-byte encoding with 100 bytes, start 90
        // and length 50, it becomes 99 + 1 - 90 = 10.
        FSelLength = std::min(ALength, LastCharPos() + CharSize() - AStart);
        changed = true;
    }
    if (AScroll)
        Scroll(AStart, FSearchIndentVert);
    Fire(OnInvalidate);
    if (changed)
        Fire(OnSelectionChange);
}

bool TATBinHexModel::IsSelected(std::int64_t APos) const
{
    // APos is meant to be the first byte of a character. In UTF-16, start 10 and length 4 cover
    // the characters at 10 and 12, as the limit is 10 + 4 - 2 = 12.
    return FSelLength > 0 && APos >= FSelStart && APos <= FSelStart + FSelLength - CharSize();
}

// The underscore 0x5F is left out of the ranges and so belongs to words, as do digits, letters and
// everything from 0x80 up. The dot is a delimiter, so unread bytes and control characters, which
// GetChar shows as dots, also end a word.
bool TATBinHexModel::IsWordDelimiter(char16_t AChar)
{
    return (AChar >= 0x20 && AChar <= 0x2F) || (AChar >= 0x3A && AChar <= 0x40) || (AChar >= 0x5B && AChar <= 0x5E) ||
           AChar == 0x60 || (AChar >= 0x7B && AChar <= 0x7F) || AChar == 13 || AChar == 10 || AChar == 9;
}

void TATBinHexModel::SelectAround(std::int64_t APos, bool ALine)
{
    if (APos < 0 || IsOutsideBuffer(APos))
        return;
    const int cs = CharSize();
    auto delimiter = [&](std::int64_t p) {
        // The raw value for lines (CR, LF); the shown character for words.
        if (ALine) {
            const std::uint8_t b = BufferByte(p);
            return b == 13 || b == 10;
        }
        return IsWordDelimiter(GetChar(p));
    };
    // Grows from APos to the left and then to the right, one character at a time, until a
    // delimiter, the window's edge or FMaxLength steps. The character at APos itself is not
    // tested, so at least one character is always requested for selection.
    std::int64_t first = APos, last = APos;
    for (int i = 0; i < FMaxLength; ++i) {
        const std::int64_t p = first - cs;
        if (IsOutsideBuffer(p) || delimiter(p))
            break;
        first = p;
    }
    for (int i = 0; i < FMaxLength; ++i) {
        const std::int64_t p = last + cs;
        if (IsOutsideBuffer(p) || delimiter(p))
            break;
        last = p;
    }
    SetSelection(first, last - first + cs, false);
}

void TATBinHexModel::SetTextSearchIndentVert(int AValue) { FSearchIndentVert = std::clamp(AValue, 0, 80); }
void TATBinHexModel::SetTextSearchIndentHorz(int AValue) { FSearchIndentHorz = std::clamp(AValue, 0, 80); }

// ---- Sector queries and hint ----

bool TATBinHexModel::GetCurrentSector(int AY, std::int64_t& ASector) const
{
    if (FLinesPerSector <= 0 || FTextWidthHex <= 0 || FLayout.FontHeight <= 0)
        return false;
    // With the view at 1024, 16 bytes a row and rows 16 pixels high, y 40 is row 64 + 2 = 66,
    // which is in sector 2 at 32 rows per sector. ASector is filled in even if the row starts past
    // the data; the result tells which.
    const std::int64_t r = FViewPos / FTextWidthHex + AY / FLayout.FontHeight;
    ASector = r / FLinesPerSector;
    return r * FTextWidthHex <= LastCharPos();
}

bool TATBinHexModel::GetByteFromStart(int AX, int AY, std::int64_t& AByte) const
{
    try {
        if (FTextWidthHex <= 0 || FLayout.FontHeight <= 0)
            return false;
        // The column is clamped to the row, so a point left or right of the hex area stands for
        // the row's first or last byte. AByte is set even when the result says it is past the end.
        const int c = FLayout.ColumnAtX(AX);
        AByte = (FViewPos / FTextWidthHex + AY / FLayout.FontHeight) * FTextWidthHex + c;
        return AByte <= LastCharPos();
    } catch (...) {
        return false;
    }
}

bool TATBinHexModel::GetByteInSector(int AX, int AY, std::int64_t& AByte) const
{
    const bool ok = GetByteFromStart(AX, AY, AByte);
    // Byte 1056 becomes 1056 % 512 = 32 with 512-byte sectors. Without a sector layout the value
    // stays counted from the start of the data.
    if (FLinesPerSector > 0)
        AByte %= static_cast<std::int64_t>(FLinesPerSector) * FTextWidthHex;
    return ok;
}

// Writes a number in both notations, such as "1,234,567 (0x12D687)".
std::string TATBinHexModel::HintNumber(std::int64_t AValue)
{
    const bool negative = AValue < 0;
    // The sign is taken off in unsigned arithmetic because the lowest 64-bit value has no positive
    // counterpart.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(AValue) : static_cast<std::uint64_t>(AValue);
    std::string digits = std::to_string(v);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in 1234567
        // that is before the 2, with 6 left, and before the 5, with 3 left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    std::string hex;
    // The body runs at least once so that zero gives one digit.
    do {
        hex.insert(hex.begin(), HexDigits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return (negative ? "-" : "") + grouped + " (0x" + (negative ? "-" : "") + hex + ")";
}

// The answer depends on where the point is: over the offsets only the sector, over the hex cells
// the byte with the sector and the distance from the start, and right of them nothing. An empty
// label drops its line, but an empty lngByte drops the whole hint over the cells.
std::string TATBinHexModel::HintText(int AX, int AY) const
{
    try {
        std::string sectorText;
        std::int64_t sector = 0;
        if (GetCurrentSector(AY, sector) && !lngSector.empty())
            sectorText = FormatPattern(lngSector, HintNumber(sector));
        if (AX < FLayout.HintHexStart())
            return sectorText;
        if (AX > FLayout.HexEnd())
            return {};
        std::int64_t inSector = 0;
        if (!GetByteInSector(AX, AY, inSector) || lngByte.empty())
            return {};
        const std::string byteText = FormatPattern(lngByte, HintNumber(inSector));
        // With no sector line to show, the distance from the start is left out too.
        if (sectorText.empty())
            return byteText;
        std::int64_t fromStart = 0;
        if (GetByteFromStart(AX, AY, fromStart) && !lngFromStart.empty())
            return byteText + "\n" + sectorText + "\n" + FormatPattern(lngFromStart, HintNumber(fromStart));
        return byteText + "\n" + sectorText;
    } catch (...) {
        return {};
    }
}

// ---- Encodings ----

std::vector<TATEncodingItem> TATBinHexModel::EncodingsListFor(const std::string& ASeparator,
                                                              const std::function<bool(TATEncoding)>& AAvailable)
{
    std::vector<TATEncodingItem> items;
    for (const TATEncoding e : ATEncodings()) {
        // The UTF-16 entries are listed without asking AAvailable; the others are left out when it
        // says no or is not set.
        if (!IsUnicode16Encoding(e) && !(AAvailable && AAvailable(e)))
            continue;
        const int ord = static_cast<int>(e);
        const int group = CodepageGroup(e);
        // The separator depends on the value before in the table, offered
        // or not.
        if (ord > 0 && group != CodepageGroup(static_cast<TATEncoding>(ord - 1)) && group != 5 && group != 13)
            items.push_back({ASeparator, -1});
        items.push_back({CodepageDisplayText(e), ord});
    }
    return items;
}

std::vector<TATEncodingItem> TATBinHexModel::EncodingsList(const std::string& ASeparator, int& AIndex)
{
    std::vector<TATEncodingItem> items = EncodingsListFor(ASeparator, IsCodepageAvailable);
    // Stays -1 when the current encoding is not among the items. The index is remembered so that
    // EncodingListChange can return to it when a separator is picked.
    AIndex = -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].Object == static_cast<int>(FEncoding)) {
            AIndex = static_cast<int>(i);
            break;
        }
    FCurrentItemIndex = AIndex;
    return items;
}

// A UTF-16 view gets just the two byte orders to choose from, and other views get the remaining
// encodings without them. Unlike EncodingsListFor, it keeps unavailable encodings and shows them
// disabled.
std::vector<TATEncodingMenuItem> TATBinHexModel::EncodingsMenuFor(TATEncoding ACurrent, TATUnicodeFormat AFormat,
                                                                 const std::function<bool(TATEncoding)>& AAvailable)
{
    std::vector<TATEncodingMenuItem> items;
    if (IsUnicode16Encoding(ACurrent)) {
        for (const TATEncoding e : {TATEncoding::vEncUnicodeLE, TATEncoding::vEncUnicodeBE}) {
            TATEncodingMenuItem i;
            i.Text = CodepageDisplayText(e);
            i.Object = static_cast<int>(e);
            // Comparing the two conditions checks exactly one item; an unknown format checks the
            // little-endian one.
            i.Checked = (e == TATEncoding::vEncUnicodeBE) == (AFormat == TATUnicodeFormat::vbUnicodeFmtBE);
            items.push_back(i);
        }
        return items;
    }
    int previous = -1;
    for (const TATEncoding e : ATEncodings()) {
        if (IsUnicode16Encoding(e))
            continue;
        const int group = CodepageGroup(e);
        TATEncodingMenuItem i;
        if (previous >= 0 && group != previous) {
            // Groups 5 and 13 begin a new menu column instead of following a separator line.
            if (group == 5 || group == 13)
                i.BarBreak = true;
            else
                items.push_back({"-", -1, true, false, false});
        }
        previous = group;
        i.Text = CodepageDisplayText(e);
        i.Object = static_cast<int>(e);
        i.Enabled = AAvailable && AAvailable(e);
        i.Checked = e == ACurrent;
        items.push_back(i);
    }
    return items;
}

std::vector<TATEncodingMenuItem> TATBinHexModel::EncodingsMenu() const
{
    return EncodingsMenuFor(FEncoding, FFileUnicodeFmt, IsCodepageAvailable);
}

void TATBinHexModel::EncodingsMenuClick(int AObject)
{
    TATEncoding e;
    if (!ATEncodingFromOrdinal(AObject, e))
        return;
    // Within UTF-16 a click changes only the byte order. From any other encoding a UTF-16 choice
    // is refused, as is a code page that is not available, and no event is raised.
    if (IsUnicode16Encoding(FEncoding) && IsUnicode16Encoding(e))
        SetFileUnicodeFormat(e == TATEncoding::vEncUnicodeBE ? TATUnicodeFormat::vbUnicodeFmtBE
                                                             : TATUnicodeFormat::vbUnicodeFmtLE);
    else if (IsUnicode16Encoding(e) || !IsCodepageAvailable(e))
        return;
    else
        SetTextEncoding(e);
    Fire(OnOptionsChange);
}

// Returns the index the list should show afterwards, which differs from AIndex when a separator
// was picked and an earlier choice can be restored.
int TATBinHexModel::EncodingListChange(const std::vector<TATEncodingItem>& AItems, int AIndex)
{
    if (AIndex < 0 || AIndex >= static_cast<int>(AItems.size()))
        return AIndex;
    TATEncoding e;
    if (AItems[static_cast<std::size_t>(AIndex)].Object < 0 ||
        !ATEncodingFromOrdinal(AItems[static_cast<std::size_t>(AIndex)].Object, e)) {
        // A separator: back to the last real choice.
        if (FCurrentItemIndex >= 0 && FCurrentItemIndex < static_cast<int>(AItems.size()))
            return FCurrentItemIndex;
        return AIndex;
    }
    FCurrentItemIndex = AIndex;
    // The byte order follows from the item's place, with the last item taken as big-endian, so the
    // order of the list matters here. It is set before the encoding so that the redraw from
    // SetTextEncoding already uses it.
    if (IsUnicode16Encoding(e))
        SetFileUnicodeFormat(AIndex == static_cast<int>(AItems.size()) - 1 ? TATUnicodeFormat::vbUnicodeFmtBE
                                                                          : TATUnicodeFormat::vbUnicodeFmtLE);
    SetTextEncoding(e);
    Fire(OnOptionsChange);
    return AIndex;
}

// Answers with the index to jump to when the next item in that direction is a separator, or -1
// when there is nothing to skip. With a separator at 5, down from 4 gives 6 and up from 6 gives 4.
// The bounds make sure an item exists beyond the separator.
int TATBinHexModel::EncodingListKeyDown(const std::vector<TATEncodingItem>& AItems, int AIndex, bool AUp)
{
    const int count = static_cast<int>(AItems.size());
    if (AUp && AIndex >= 2 && AIndex - 1 < count && AItems[static_cast<std::size_t>(AIndex - 1)].Object < 0)
        return AIndex - 2;
    if (!AUp && AIndex >= 0 && AIndex < count - 2 && AItems[static_cast<std::size_t>(AIndex + 1)].Object < 0)
        return AIndex + 2;
    return -1;
}

// ---- Selection text ----

void TATBinHexModel::SetMaxClipboardDataSizeMb(int AValue) { FMaxClipboardDataSizeMb = std::clamp(AValue, 8, 256); }

// Reads the selection from the source in pieces of 1 MiB, up to ALimit bytes. Unread bytes are
// left out rather than given as zeros, so the result can be shorter than the selection and its
// indexes need not match source positions.
std::vector<std::uint8_t> TATBinHexModel::ReadSelection(std::int64_t ALimit)
{
    std::vector<std::uint8_t> out;
    if (FSelLength <= 0 || !IsSourceAssigned())
        return out;
    const std::int64_t total = std::min(ALimit, FSelLength);
    constexpr std::int32_t Piece = 1 << 20;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(total, Piece)));
    std::vector<std::uint8_t> delivered(buf.size());
    out.reserve(static_cast<std::size_t>(total));
    for (std::int64_t done = 0; done < total;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(total - done, Piece));
        // A piece whose first read fails discards what was gathered so far, so callers get nothing
        // rather than text that stops early.
        if (!ReadSource(buf.data(), delivered.data(), n, FSelStart + done))
            return {};
        for (std::int32_t i = 0; i < n; ++i)
            if (delivered[static_cast<std::size_t>(i)])
                out.push_back(buf[static_cast<std::size_t>(i)]);
        done += n;
    }
    return out;
}

std::u16string TATBinHexModel::SelTextW()
{
    if (!IsUnicode16Encoding(FEncoding))
        return {};
    // The limit is in MiB, so the lowest setting of 8 allows 8,388,608 bytes.
    const std::vector<std::uint8_t> b = ReadSelection(static_cast<std::int64_t>(FMaxClipboardDataSizeMb) << 20);
    return ConvertToUnicode(FFileUnicodeFmt == TATUnicodeFormat::vbUnicodeFmtBE ? TATEncoding::vEncUnicodeBE
                                                                                : TATEncoding::vEncUnicodeLE,
                            b.data(), b.size());
}

std::u16string TATBinHexModel::SelTextShortW()
{
    if (!IsUnicode16Encoding(FEncoding))
        return {};
    // 256 characters of two bytes each, so 512 bytes at most are read.
    const std::vector<std::uint8_t> b = ReadSelection(static_cast<std::int64_t>(CharSize()) * 256);
    return ConvertToUnicode(FFileUnicodeFmt == TATUnicodeFormat::vbUnicodeFmtBE ? TATEncoding::vEncUnicodeBE
                                                                                : TATEncoding::vEncUnicodeLE,
                            b.data(), b.size());
}

std::string TATBinHexModel::SelText()
{
    // UTF-16 text is handed out by SelTextW instead; the two methods never both return text for
    // the same encoding.
    if (IsUnicode16Encoding(FEncoding))
        return {};
    const std::vector<std::uint8_t> b = ReadSelection(static_cast<std::int64_t>(FMaxClipboardDataSizeMb) << 20);
    return Utf16ToUtf8(ConvertToUnicode(FEncoding, b.data(), b.size()));
}

std::string TATBinHexModel::SelTextShort()
{
    if (IsUnicode16Encoding(FEncoding))
        return {};
    const std::vector<std::uint8_t> b = ReadSelection(256);
    return Utf16ToUtf8(ConvertToUnicode(FEncoding, b.data(), b.size()));
}

std::u16string TATBinHexModel::ClipboardText(bool AAsHex)
{
    try {
        if (IsUnicode16Encoding(FEncoding)) {
            std::u16string t = SelTextW();
            // Zero characters become spaces because a program that takes the text as
            // zero-terminated would stop at the first one. In UTF-16 this happens after decoding,
            // as a zero byte is an ordinary half of many characters. AAsHex has no effect on this
            // branch.
            std::replace(t.begin(), t.end(), u'\0', u' ');
            return t;
        }
        std::vector<std::uint8_t> b = ReadSelection(static_cast<std::int64_t>(FMaxClipboardDataSizeMb) << 20);
        if (AAsHex) {
            // The bytes as they are, two digits each.
            std::u16string t;
            // Three characters a byte cover two digits and a space; bytes 00 1F become "00 1F",
            // without a trailing space.
            t.reserve(b.size() * 3);
            for (std::size_t i = 0; i < b.size(); ++i) {
                if (i > 0)
                    t += u' ';
                t += static_cast<char16_t>(HexDigits[b[i] >> 4]);
                t += static_cast<char16_t>(HexDigits[b[i] & 15]);
            }
            return t;
        }
        std::replace(b.begin(), b.end(), std::uint8_t{0}, std::uint8_t{' '});
        return ConvertToUnicode(FEncoding, b.data(), b.size());
    } catch (...) {
        return {};
    }
}
