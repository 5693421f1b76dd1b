// The hex view's layout and model alone: geometry tables, the buffer
// window and its reads, rows, positions, selection, hints, the encoding
// list and the clipboard text.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "preview/ATBinHexModel.h"

namespace {

// Data of a given size: byte i is i mod 251, except where a range is
// unreadable; a read stops at the first unreadable byte.
struct TFakeSource {
    std::int64_t Size = 0;
    std::int64_t BadFrom = -1, BadTo = -1;  // [BadFrom, BadTo) unreadable
    bool Fail = false;
    std::vector<std::uint8_t> Data;           // when set, the bytes themselves
    std::vector<std::pair<std::int64_t, std::int32_t>> Calls;

    std::uint8_t At(std::int64_t i) const
    {
        return Data.empty() ? static_cast<std::uint8_t>(i % 251) : Data[static_cast<std::size_t>(i)];
    }
    TATReadBuffer Callback()
    {
        return [this](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead, std::int64_t APos) {
            Calls.push_back({APos, ACount});
            ABytesRead = 0;
            if (Fail || ACount <= 0)
                return false;
            std::int64_t n = std::min<std::int64_t>(ACount, std::max<std::int64_t>(Size - APos, 0));
            if (BadFrom >= 0 && APos < BadTo && APos + n > BadFrom)
                n = std::max<std::int64_t>(BadFrom - APos, 0);
            for (std::int64_t i = 0; i < n; ++i)
                ABuffer[i] = At(APos + i);
            ABytesRead = static_cast<std::uint32_t>(n);
            return true;
        };
    }
};

struct TOpened {
    TFakeSource Source;
    TATBinHexModel Model;
    explicit TOpened(std::int64_t ASize, int ABytesPerSector = 0, std::vector<std::uint8_t> AData = {})
    {
        Source.Size = ASize;
        Source.Data = std::move(AData);
        Model.OnReadBuffer = Source.Callback();
        Model.SetBytesPerSector(ABytesPerSector);
        Model.Layout().FontHeight = 16;
        Model.Layout().DigitWidth = 8;
        Model.OpenBuf(ASize);
        Model.SetVisibleRows(20);
    }
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> AList)
{
    std::vector<std::uint8_t> v;
    for (int b : AList)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

}  // namespace

TEST(ATBinHexLayout, HitTestTable)
{
    TATBinHexLayout l;  // 16 per row, digit width 8, 8 offset digits, no gutter
    EXPECT_EQ(l.HintHexStart(), 2 + 72);
    struct {
        int X, Column;
    } cases[] = {{0, 0}, {77, 0}, {78, 0}, {101, 0}, {102, 1}, {269, 7}, {277, 7}, {278, 8}, {1000, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(l.ColumnAtX(c.X), c.Column) << "x " << c.X;
    EXPECT_EQ(l.CellX(0), 2 + 10 * 8);
    EXPECT_EQ(l.CellX(7), 2 + 31 * 8);
    EXPECT_EQ(l.CellX(8), 282);
    EXPECT_EQ(l.SeparatorX(), 2 + (8 + 48 + 3) * 8);
    EXPECT_EQ(l.CharColumnX(), 2 + (8 + 48 + 4) * 8);
    EXPECT_EQ(l.SectorLineRight(), 2 + (8 + 64 + 4) * 8);
    EXPECT_EQ(l.VisibleRows(16 * 20 + 2), 20);
    EXPECT_EQ(l.VisibleRows(100000), 200);
    l.HViewPos = 40;
    EXPECT_EQ(l.CellX(8), 242);
    EXPECT_EQ(l.ColumnAtX(238), 8);
}

TEST(ATBinHexLayout, SectorLinesAndBands)
{
    TATBinHexLayout l;
    auto lines = [&](std::int64_t AViewPos) {
        std::vector<int> rows;
        for (int i = 0; i < 100; ++i)
            if (l.IsSectorLineRow(AViewPos, i, 32))
                rows.push_back(i);
        return rows;
    };
    EXPECT_EQ(lines(0), (std::vector<int>{31, 63, 95}));
    EXPECT_EQ(lines(16), (std::vector<int>{30, 62, 94}));
    EXPECT_FALSE(l.IsSectorLineRow(0, 31, 0));
    // Selected cells 5..12: one band to the middle, one from it.
    int left = 0, right = 0, prevRight = 0;
    for (int j = 5; j <= 12; ++j) {
        l.CellBand(j, left, right);
        if (j > 5 && j != 8)
            EXPECT_EQ(left, prevRight) << j;  // joined
        if (j == 8)
            EXPECT_GT(left, prevRight);  // the middle gap
        prevRight = right;
    }
    l.CellBand(0, left, right);
    EXPECT_EQ(left, l.CellX(0));
    l.CellBand(7, left, right);
    EXPECT_EQ(right, l.CellX(7) + 16);
}

TEST(ATBinHexModel, OpenWithoutCallbackIsEmpty)
{
    TATBinHexModel m;
    EXPECT_TRUE(m.OpenBuf(1000));
    EXPECT_EQ(m.FileSize(), 0);
    EXPECT_TRUE(m.IsSourceEmpty());
    EXPECT_EQ(m.BuildRow(0).Count, 0);
}

TEST(ATBinHexModel, OffsetDigitsAndSectorRows)
{
    struct {
        std::int64_t Size;
        int Digits;
    } digits[] = {{1, 8}, {1 << 20, 8}, {(1LL << 32) - 1, 8}, {1LL << 34, 10}, {1LL << 42, 12}};
    for (const auto& c : digits) {
        TOpened o(c.Size);
        EXPECT_EQ(o.Model.HexOffsetLen(), c.Digits) << c.Size;
    }
    EXPECT_EQ(TOpened(699, 512).Model.LinesPerSector(), 0);
    EXPECT_EQ(TOpened(700, 512).Model.LinesPerSector(), 32);
    EXPECT_EQ(TOpened(4096, 500).Model.LinesPerSector(), 0);
    EXPECT_EQ(TOpened(0).Model.BuildRow(0).Count, 0);
    TOpened one(1);
    EXPECT_EQ(one.Model.BuildRow(0).Count, 1);
    EXPECT_EQ(one.Model.BuildRow(1).Count, 0);
}

TEST(ATBinHexModel, WindowIsNotReadAgainInside)
{
    TOpened o(10'000'000);
    const std::size_t opened = o.Source.Calls.size();
    ASSERT_GE(opened, 1u);
    // The 180,000-byte window, read in whole 512-byte units.
    EXPECT_EQ(o.Source.Calls[0], (std::pair<std::int64_t, std::int32_t>{0, 180224}));
    const std::int64_t half = o.Model.BufferMaxOffset();
    o.Model.SetTopPos(half + half / 2);  // 1.5 half-widths: inside
    EXPECT_EQ(o.Source.Calls.size(), opened);
    o.Model.SetTopPos(2 * half + 16);  // beyond two half-widths
    EXPECT_EQ(o.Source.Calls.size(), opened + 1);
    EXPECT_EQ(o.Model.BufferPos(), 2 * half + 16 - half);
    EXPECT_EQ(o.Model.BuildRow(0).Hex[0], "26");  // 120016 mod 251 = 38
}

TEST(ATBinHexModel, UndeliveredBytesShowAsUnread)
{
    // The data ends before the size the caller gave (a truncated image).
    TOpened o(4096, 512);
    o.Source.Size = 1000;
    o.Model.OpenBuf(4096);
    o.Model.SetTopPos(992);
    TATBinHexRow r = o.Model.BuildRow(0);
    ASSERT_EQ(r.Count, 16);
    EXPECT_EQ(r.Hex[7], "F6");  // byte 999: 999 mod 251 = 246
    EXPECT_TRUE(r.Delivered[7]);
    EXPECT_EQ(r.Hex[8], "??");
    EXPECT_FALSE(r.Delivered[8]);
    EXPECT_EQ(r.Chars[8], u'.');
    EXPECT_TRUE(o.Model.FileReadOK());

    // A bad sector in the middle leaves only its bytes out.
    TOpened bad(8192, 512);
    bad.Source.BadFrom = 1024;
    bad.Source.BadTo = 1536;
    bad.Model.OpenBuf(8192);
    bad.Model.GoToByte(1008);
    EXPECT_EQ(bad.Model.BuildRow(0).Hex[15], "13");  // byte 1023: 19
    EXPECT_EQ(bad.Model.BuildRow(1).Hex[0], "??");   // byte 1024
    EXPECT_EQ(bad.Model.BuildRow(32).Hex[15], "??"); // byte 1535
    EXPECT_EQ(bad.Model.BuildRow(33).Hex[0], "1E");  // byte 1536: 30
    // Copying leaves the unread bytes out.
    bad.Model.SetSelection(1020, 520, false);
    EXPECT_EQ(bad.Model.ReadSelection(1 << 20).size(), 8u);

    // A callback that fails gives the read-error state.
    TOpened failed(4096);
    failed.Source.Fail = true;
    failed.Model.OpenBuf(4096);
    EXPECT_FALSE(failed.Model.FileReadOK());
}

TEST(ATBinHexModel, JumpsAndScrolling)
{
    TOpened o(1000);
    o.Model.GoToByte(999);
    EXPECT_EQ(o.Model.PosOffset(), 688);
    o.Model.GoToByte(100);
    EXPECT_EQ(o.Model.PosOffset(), 96);
    o.Model.GoToByte(-5);
    EXPECT_EQ(o.Model.PosOffset(), 0);
    o.Model.GoEnd();
    EXPECT_EQ(o.Model.PosOffset(), o.Model.MaxTopPos());
    EXPECT_EQ(o.Model.MaxTopPos(), 992 - 19 * 16);
    o.Model.PageDown();  // nothing below the last page
    EXPECT_EQ(o.Model.PosOffset(), 688);
    o.Model.ScrollRowsUp(1);
    EXPECT_EQ(o.Model.PosOffset(), 672);
    o.Model.ScrollRowsUp(1000);
    EXPECT_EQ(o.Model.PosOffset(), 0);
    o.Model.SetTopPos(5000);  // clamped to the last character's row
    EXPECT_EQ(o.Model.PosOffset(), 992);

    TOpened s(1 << 20, 512);
    s.Model.GoToSector(3);
    EXPECT_EQ(s.Model.PosOffset(), 1536);
    s.Model.GoToSector(INT64_MAX / 2);  // far past the end: the last page
    EXPECT_EQ(s.Model.PosOffset(), (1 << 20) - 20 * 16);
    TOpened noSectors(1 << 20);
    noSectors.Model.GoToSector(3);
    EXPECT_EQ(noSectors.Model.PosOffset(), 0);

    // The last row of a 2 TiB sparse drive is reachable.
    TOpened big(2LL << 40);
    big.Model.GoEnd();
    EXPECT_EQ(big.Model.PosOffset(), (2LL << 40) - 20 * 16);
    EXPECT_EQ(big.Model.BuildRow(19).Pos, (2LL << 40) - 16);
    EXPECT_TRUE(big.Model.BuildRow(19).Delivered[15]);
}

TEST(ATBinHexModel, SelectionClampingAndEvents)
{
    TOpened o(12);
    int changes = 0;
    o.Model.OnSelectionChange = [&] { ++changes; };
    o.Model.SetSelection(10, 5, false);
    EXPECT_EQ(o.Model.SelStart(), 10);
    EXPECT_EQ(o.Model.SelLength(), 2);
    EXPECT_EQ(changes, 1);
    o.Model.SetSelection(12, 1, false);
    EXPECT_EQ(o.Model.SelStart(), 10);
    o.Model.SetSelection(3, -1, false);
    EXPECT_EQ(changes, 1);
    o.Model.SetSelection(10, 2, false);  // the same: no event
    EXPECT_EQ(changes, 1);
    o.Model.SelectAll();
    EXPECT_EQ(o.Model.SelLength(), 12);
    EXPECT_TRUE(o.Model.IsSelected(11));
    o.Model.SelectNone();
    EXPECT_FALSE(o.Model.IsSelected(0));
}

TEST(ATBinHexModel, WordAndLineSelection)
{
    const std::string text = "one two_3,x\r\nline two";
    TOpened o(static_cast<std::int64_t>(text.size()), 0, std::vector<std::uint8_t>(text.begin(), text.end()));
    o.Model.SelectAround(5, false);
    EXPECT_EQ(o.Model.SelStart(), 4);
    EXPECT_EQ(o.Model.SelLength(), 5);  // "two_3"
    o.Model.SelectAround(15, true);
    EXPECT_EQ(o.Model.SelStart(), 13);
    EXPECT_EQ(o.Model.SelLength(), 8);  // "line two"
}

TEST(ATBinHexModel, CharactersAndReplacement)
{
    TOpened o(8, 0, Bytes({0x09, 0x20, 0xC3, 0xA9, 0x41, 0x98, 0x1F, 0xE9}));
    TATBinHexRow r = o.Model.BuildRow(0);
    EXPECT_EQ(r.Chars, u". \u00C3\u00A9A..\u00E9");  // ANSI: 0x98 is replaced by its value, 0x1F too
    o.Model.SetTextEncoding(TATEncoding::vEncCP1252);
    EXPECT_EQ(o.Model.GetChar(5), u'\u02DC');  // decoded first, then kept
    o.Model.SetTextEncoding(TATEncoding::vEncUnicode8);
    EXPECT_EQ(o.Model.GetChar(2), u'\u00E9');
    EXPECT_EQ(o.Model.GetChar(3), u' ');
    EXPECT_EQ(o.Model.GetChar(7), u' ');  // a lone lead byte at the end
    o.Model.SetTextEncoding(TATEncoding::vEncCP437);
    EXPECT_EQ(o.Model.GetChar(7), u'\u0398');
    EXPECT_EQ(o.Model.GetChar(-1), u'.');
    EXPECT_EQ(o.Model.GetHex(8), "");

    // UTF-16: FE FF at the start reads big-endian, one character per two bytes.
    TOpened be(6, 0, Bytes({0xFE, 0xFF, 0x00, 0x41, 0x04, 0x10}));
    be.Model.SetTextEncoding(TATEncoding::vEncUnicodeBE);
    be.Model.OpenBuf(6);
    EXPECT_EQ(be.Model.FileUnicodeFormat(), TATUnicodeFormat::vbUnicodeFmtBE);
    EXPECT_EQ(be.Model.BuildRow(0).Chars, u"\uFEFFA\u0410");
    TOpened le(4, 0, Bytes({0x41, 0x00, 0x42, 0x00}));
    le.Model.SetTextEncoding(TATEncoding::vEncUnicodeLE);
    le.Model.OpenBuf(4);
    EXPECT_EQ(le.Model.FileUnicodeFormat(), TATUnicodeFormat::vbUnicodeFmtLE);
    EXPECT_EQ(le.Model.BuildRow(0).Chars, u"AB");

    // UTF-7 runs decode from the window.
    const std::string utf7 = "Hi +AGEAYg- x";
    TOpened u7(static_cast<std::int64_t>(utf7.size()), 0, std::vector<std::uint8_t>(utf7.begin(), utf7.end()));
    u7.Model.SetTextEncoding(TATEncoding::vEncUnicode7);
    EXPECT_EQ(u7.Model.GetChar(0), u'H');
    EXPECT_EQ(u7.Model.GetChar(3), u'a');
    EXPECT_EQ(u7.Model.GetChar(4), u'b');
}

// The default (ANSI) column is the Windows-1252 column for every byte but
// 0x98, whose raw value 152 is one of the fixed dots; the 26 printable
// characters at 0x80-0x9F (euro sign, quotes, dashes, trade mark) show.
TEST(ATBinHexModel, AnsiColumnIsTheWindows1252Column)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    TOpened o(256, 0, all);
    ASSERT_EQ(o.Model.TextEncoding(), TATEncoding::vEncANSI);
    std::u16string ansi, cp1252;
    for (int i = 0; i < 256; ++i)
        ansi += o.Model.GetChar(i);
    o.Model.SetTextEncoding(TATEncoding::vEncCP1252);
    for (int i = 0; i < 256; ++i)
        cp1252 += o.Model.GetChar(i);
    int printable = 0;
    for (int i = 0; i < 256; ++i) {
        if (i == 0x98) {
            EXPECT_EQ(ansi[0x98], u'.');
            EXPECT_EQ(cp1252[0x98], u'\u02DC');
            continue;
        }
        EXPECT_EQ(ansi[static_cast<std::size_t>(i)], cp1252[static_cast<std::size_t>(i)]) << "byte " << i;
        if (i >= 0x80 && i <= 0x9F && ansi[static_cast<std::size_t>(i)] != u'.')
            ++printable;
    }
    EXPECT_EQ(printable, 26);  // 32 minus the five undefined bytes and 0x98
    EXPECT_EQ(ansi[0x80], u'\u20AC');
    EXPECT_EQ(ansi[0x99], u'\u2122');
    EXPECT_EQ(ansi[0x81], u'.');
}

TEST(ATBinHexModel, HintTexts)
{
    TOpened o(1 << 20, 512);
    o.Model.lngByte = "Byte: %s";
    o.Model.lngSector = "Sector: %s";
    o.Model.lngFromStart = "From start: %s";
    const int row40 = 40 * 16 + 2;
    // Over the offset column: the sector alone.
    EXPECT_EQ(o.Model.HintText(10, row40), "Sector: 1 (0x1)");
    // Over the character column: nothing.
    EXPECT_EQ(o.Model.HintText(o.Model.Layout().CharColumnX() + 4, row40), "");
    // Over cell 8 of row 40: byte 8 of sector 1, byte 648 from the start.
    EXPECT_EQ(o.Model.HintText(282, row40), "Byte: 136 (0x88)\nSector: 1 (0x1)\nFrom start: 648 (0x288)");
    o.Model.lngFromStart.clear();
    EXPECT_EQ(o.Model.HintText(282, row40), "Byte: 136 (0x88)\nSector: 1 (0x1)");
    EXPECT_EQ(TATBinHexModel::HintNumber(1234567), "1,234,567 (0x12D687)");
    // Without sectors: the byte text alone.
    TOpened n(1 << 20);
    n.Model.lngByte = "Byte: %s";
    n.Model.lngSector = "Sector: %s";
    EXPECT_EQ(n.Model.HintText(282, row40), "Byte: 648 (0x288)");
    EXPECT_EQ(n.Model.HintText(10, row40), "");
}

TEST(ATBinHexModel, EncodingListAndChoices)
{
    const std::string sep = "--------------------";
    auto texts = [](const std::vector<TATEncodingItem>& AItems) {
        std::vector<std::string> t;
        for (const auto& i : AItems)
            t.push_back(i.Text);
        return t;
    };
    auto only = [](std::set<TATEncoding> ACodepages) {
        return [ACodepages](TATEncoding e) {
            return CodepageGroup(e) == 0 || e == TATEncoding::vEncUnicode7 || e == TATEncoding::vEncUnicode8 ||
                   ACodepages.count(e) > 0;
        };
    };
    const std::vector<std::string> generic = {"ANSI (Windows)", "OEM (DOS)", "EBCDIC", "KOI8", "ISO", "Mac"};
    std::vector<std::string> expected = generic;
    for (const char* t : {"--------------------", "Western European (IBM-850)", "Western European (Windows-1252)",
                          "--------------------", "Unicode (UTF-7)", "Unicode (UTF-8)", "Unicode (UTF-16)",
                          "Unicode (UTF-16 Big Endian)"})
        expected.push_back(t);
    auto items = TATBinHexModel::EncodingsListFor(sep, only({TATEncoding::vEncCP850, TATEncoding::vEncCP1252}));
    EXPECT_EQ(texts(items), expected);
    expected.erase(expected.begin() + 6, expected.begin() + 8);  // no separator, no IBM-850
    items = TATBinHexModel::EncodingsListFor(sep, only({TATEncoding::vEncCP1252}));
    EXPECT_EQ(texts(items), expected);

    TOpened o(100);
    int index = -1;
    items = o.Model.EncodingsList(sep, index);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(items[6].Object, -1);
    // A separator snaps back to the last choice.
    EXPECT_EQ(o.Model.EncodingListChange(items, 7), 7);
    EXPECT_EQ(o.Model.EncodingListChange(items, 6), 7);
    EXPECT_EQ(o.Model.TextEncoding(), TATEncoding::vEncCP850);
    // The last item is UTF-16 big-endian, the one before it little-endian.
    const int last = static_cast<int>(items.size()) - 1;
    o.Model.EncodingListChange(items, last);
    EXPECT_EQ(o.Model.TextEncoding(), TATEncoding::vEncUnicodeBE);
    EXPECT_EQ(o.Model.FileUnicodeFormat(), TATUnicodeFormat::vbUnicodeFmtBE);
    EXPECT_EQ(o.Model.TextEncodingName(), "Unicode (UTF-16 Big Endian)");
    o.Model.EncodingListChange(items, last - 1);
    EXPECT_EQ(o.Model.FileUnicodeFormat(), TATUnicodeFormat::vbUnicodeFmtLE);
    EXPECT_EQ(o.Model.TextEncodingName(), "Unicode (UTF-16)");
    // Keys step over separators.
    EXPECT_EQ(TATBinHexModel::EncodingListKeyDown(items, 7, true), 5);
    EXPECT_EQ(TATBinHexModel::EncodingListKeyDown(items, 5, false), 7);
    EXPECT_EQ(TATBinHexModel::EncodingListKeyDown(items, 3, false), -1);
}

TEST(ATBinHexModel, ClipboardText)
{
    TOpened o(3, 0, Bytes({0x41, 0x00, 0x42}));
    EXPECT_TRUE(o.Model.ClipboardText(false).empty());  // no selection
    o.Model.SelectAll();
    EXPECT_EQ(o.Model.ClipboardText(false), u"A B");
    EXPECT_EQ(o.Model.ClipboardText(true), u"41 00 42");
    EXPECT_EQ(o.Model.SelText(), std::string("A\0B", 3));

    TOpened big(20 << 20);
    big.Model.SelectAll();
    EXPECT_EQ(big.Model.ReadSelection(std::int64_t{big.Model.MaxClipboardDataSizeMb()} << 20).size(),
              std::size_t{16} << 20);
    EXPECT_EQ(big.Model.ClipboardText(false).size(), std::size_t{16} << 20);
    big.Model.SetMaxClipboardDataSizeMb(1);
    EXPECT_EQ(big.Model.MaxClipboardDataSizeMb(), 8);
}

TEST(ATBinHexModel, EncodingsMenu)
{
    // The code-page menu: every encoding but the UTF-16 ones, separators
    // where the group changes (column breaks for groups 5 and 13), the
    // unavailable ones disabled, the current one checked.
    const auto items = TATBinHexModel::EncodingsMenuFor(TATEncoding::vEncCP850, TATUnicodeFormat::vbUnicodeFmtLE,
                                                        [](TATEncoding e) { return e != TATEncoding::vEncCP1252; });
    std::size_t encodings = 0, checked = 0;
    int previous = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.Object < 0) {
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, items.size());
            EXPECT_EQ(item.Text, "-");
            continue;
        }
        TATEncoding e;
        ASSERT_TRUE(ATEncodingFromOrdinal(item.Object, e));
        EXPECT_FALSE(IsUnicode16Encoding(e));
        ++encodings;
        const int group = CodepageGroup(e);
        const bool separated = i > 0 && items[i - 1].Object < 0;
        if (previous >= 0 && group != previous) {
            EXPECT_EQ(item.BarBreak, group == 5 || group == 13) << item.Text;
            EXPECT_EQ(separated, group != 5 && group != 13) << item.Text;
        } else {
            EXPECT_FALSE(item.BarBreak || separated) << item.Text;
        }
        previous = group;
        EXPECT_EQ(item.Enabled, e != TATEncoding::vEncCP1252);
        EXPECT_EQ(item.Checked, e == TATEncoding::vEncCP850);
        checked += item.Checked;
        EXPECT_EQ(item.Text, CodepageDisplayText(e));
    }
    EXPECT_EQ(encodings, static_cast<std::size_t>(ATEncodingCount) - 2);
    EXPECT_EQ(checked, 1u);
    // The Unicode menu: the two byte orders, the data's checked.
    const auto unicode =
        TATBinHexModel::EncodingsMenuFor(TATEncoding::vEncUnicodeLE, TATUnicodeFormat::vbUnicodeFmtBE, {});
    ASSERT_EQ(unicode.size(), 2u);
    EXPECT_EQ(unicode[0].Object, static_cast<int>(TATEncoding::vEncUnicodeLE));
    EXPECT_FALSE(unicode[0].Checked);
    EXPECT_TRUE(unicode[1].Checked);

    // Choosing: a code page sets the encoding, a byte order the data's
    // order; each fires the options event once.
    TOpened o(4096);
    int options = 0;
    o.Model.OnOptionsChange = [&] { ++options; };
    o.Model.EncodingsMenuClick(static_cast<int>(TATEncoding::vEncKOI8));
    EXPECT_EQ(o.Model.TextEncoding(), TATEncoding::vEncKOI8);
    o.Model.SetTextEncoding(TATEncoding::vEncUnicodeLE);
    o.Model.EncodingsMenuClick(static_cast<int>(TATEncoding::vEncUnicodeBE));
    EXPECT_EQ(o.Model.FileUnicodeFormat(), TATUnicodeFormat::vbUnicodeFmtBE);
    EXPECT_EQ(o.Model.TextEncoding(), TATEncoding::vEncUnicodeLE);
    EXPECT_EQ(options, 2);
    o.Model.EncodingsMenuClick(-1);  // a separator: nothing
    EXPECT_EQ(options, 2);
}
