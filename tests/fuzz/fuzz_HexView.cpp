// libFuzzer target for the hex view's model: random data, data sizes
// beyond what the callback delivers, encodings, top positions and
// selections. Rows are checked against a plain formatter of the same bytes,
// and every character read stays inside the window (ASan would say).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "preview/ATBinHexModel.h"

namespace {

std::uint64_t Take(const std::uint8_t*& AData, std::size_t& ASize, int ABytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < ABytes && ASize > 0; ++i, ++AData, --ASize)
        v = (v << 8) | *AData;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const int encoding = static_cast<int>(Take(AData, ASize, 1) % ATEncodingCount);
    const std::int64_t extra = static_cast<std::int64_t>(Take(AData, ASize, 2));  // size beyond the data
    const std::int64_t top = static_cast<std::int64_t>(Take(AData, ASize, 3));
    const std::int64_t selStart = static_cast<std::int64_t>(Take(AData, ASize, 2));
    const std::int64_t selLength = static_cast<std::int64_t>(Take(AData, ASize, 2));
    const int holeAt = static_cast<int>(Take(AData, ASize, 2));
    const std::vector<std::uint8_t> data(AData, AData + ASize);
    const std::int64_t size = static_cast<std::int64_t>(data.size()) + extra;

    TATBinHexModel m;
    // Delivers the data, stopping at a 512-byte hole and at the data's end.
    m.OnReadBuffer = [&](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead, std::int64_t APos) {
        ABytesRead = 0;
        if (ACount <= 0)
            return false;
        std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(data.size()) - APos, 0, ACount);
        if (APos < holeAt + 512 && APos + n > holeAt)
            n = std::max<std::int64_t>(holeAt - APos, 0);
        if (n > 0)
            std::memcpy(ABuffer, data.data() + APos, static_cast<std::size_t>(n));
        ABytesRead = static_cast<std::uint32_t>(n);
        return true;
    };
    TATEncoding e;
    ATEncodingFromOrdinal(encoding, e);
    m.SetTextEncoding(e);
    m.SetBytesPerSector(512);
    m.OpenBuf(size);
    m.SetVisibleRows(40);
    m.SetTopPos(top);
    m.SetSelection(selStart, selLength, (top & 1) != 0);
    const bool utf16 = IsUnicode16Encoding(e);
    for (int i = 0; i <= 40; ++i) {
        const TATBinHexRow r = m.BuildRow(i);
        for (int j = 0; j < r.Count; ++j) {
            const std::int64_t p = r.Pos + j;
            const bool delivered = p < static_cast<std::int64_t>(data.size()) && !(p >= holeAt && p < holeAt + 512);
            char want[3] = {'?', '?', 0};
            if (delivered) {
                static const char digits[] = "0123456789ABCDEF";
                want[0] = digits[data[static_cast<std::size_t>(p)] >> 4];
                want[1] = digits[data[static_cast<std::size_t>(p)] & 15];
            }
            if (r.Hex[static_cast<std::size_t>(j)] != want)
                std::abort();
            // Single-byte encodings: the character of the byte alone.
            if (!utf16 && delivered && CodepageGroup(e) != 14 && e != TATEncoding::vEncANSI &&
                r.Chars[static_cast<std::size_t>(j)] != m.GetNonUnicodeChar(data[static_cast<std::size_t>(p)]))
                std::abort();
        }
        if (r.Count > 0 && r.Chars.size() != static_cast<std::size_t>(utf16 ? r.Count / 2 : r.Count))
            std::abort();
    }
    // Characters anywhere near the window, UTF-7 runs included.
    for (std::int64_t p = m.PosOffset() - 40; p < m.PosOffset() + 700; p += 7)
        m.GetChar(p);
    m.SelectAround(m.PosOffset() + 3, (top & 2) != 0);
    m.ClipboardText(false);
    return 0;
}
