// The hex view control rendered offscreen: sector lines, selection bands,
// disabled and read-error drawing, the scaled scroll bar, keys and mouse.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/ui/ATBinHex.h"

namespace {

// Shows a hex view on the offscreen platform and checks what it paints, where it scrolls and what
// it selects. Open hands the view a reader over the fixture's TData and then opens it, so the
// bytes on show come from the test's own table or from a counting pattern. Tests then send keys
// and mouse events to the view and read the result from grabbed pixels, from the view's model or
// from its selection. The reader keeps a pointer to TData, so a test fills in Bytes or Fail first
// and opens the view afterwards.
struct TData {
    std::int64_t Size = 0;
    std::vector<std::uint8_t> Bytes;  // when set, the data itself
    bool Fail = false;
    TATReadBuffer Callback()
    {
        // A failed read returns false with a count of 0, while a read at or past the end succeeds
        // with 0 bytes; the view has to tell the two apart.
        return [this](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead, std::int64_t APos) {
            ABytesRead = 0;
            if (Fail || ACount <= 0)
                return false;
            // Cuts the request at the end of the data: with Size 1000, a read of 4096 bytes at 992
            // yields 8, and one at 1200 yields 0 instead of a negative count.
            const std::int64_t n = std::clamp<std::int64_t>(Size - APos, 0, ACount);
            // The pattern repeats after 251 bytes, which is no multiple of the 16-byte row, so
            // neighbouring rows differ. Bytes is indexed without a check, so it must hold at least
            // Size bytes when it is set.
            for (std::int64_t i = 0; i < n; ++i)
                ABuffer[i] = Bytes.empty() ? static_cast<std::uint8_t>((APos + i) % 251)
                                           : Bytes[static_cast<std::size_t>(APos + i)];
            ABytesRead = static_cast<std::uint32_t>(n);
            return true;
        };
    }
};

// Googletest builds a new fixture for each test, so font, selection and data start afresh. The
// order of the members below matters both when they are built and when they are destroyed.
class HexControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        // A size in pixels keeps the row height independent of the screen's resolution.
        f.setPixelSize(13);
        View.SetTextFont(f);
        View.resize(900, 600);
        View.show();
    }
    void Open(std::int64_t ASize, int ABytesPerSector = 0)
    {
        // The size goes in before the view opens, because the reader cuts its answers by it.
        Data.Size = ASize;
        View.SetOnReadBuffer(Data.Callback());
        View.SetBytesPerSector(ABytesPerSector);
        View.OpenBuf(ASize);
    }
    // Grabbing the viewport paints it at once, without waiting for the event loop, and leaves out
    // frame and scroll bars, so the layout's coordinates can be used on the image directly.
    QImage Render() { return View.viewport()->grab().toImage(); }
    QColor At(const QImage& AImage, int AX, int AY) { return AImage.pixelColor(AX, AY); }
    void SendMouse(QEvent::Type AType, QPoint APos, Qt::KeyboardModifiers AMods = Qt::NoModifier,
                   Qt::MouseButtons AButtons = Qt::LeftButton)
    {
        // On a release Qt no longer lists the released button among those held down, hence
        // NoButton there.
        QMouseEvent e(AType, APos, View.viewport()->mapToGlobal(APos), Qt::LeftButton,
                      AType == QEvent::MouseButtonRelease ? Qt::NoButton : AButtons, AMods);
        // Delivered directly, past Qt's own click counting: a double click has to be sent as its
        // own event type.
        QApplication::sendEvent(View.viewport(), &e);
    }
    // The point over character k of row ARow (left part of the character).
    QPoint CharPoint(int ARow, int AK)
    {
        const int cw = QFontMetrics(QFont(QStringLiteral("DejaVu Sans Mono"))).horizontalAdvance(QLatin1Char('0'));
        Q_UNUSED(cw);
        return {View.Model().Layout().CharColumnX() + AK * View.DigitWidth() + 1,
                View.Model().Layout().RowTop(ARow) + View.FontHeight() / 2};
    }

    // Members are initialised in the order of their declaration and a widget needs a living
    // QApplication, so this stays above View; SetUp would run too late.
    bool AppReady = (EnsureApp(), true);  // before any widget
    // Declared before View so that it is destroyed after it: the view's reader points here.
    TData Data;
    TATBinHex View;
};

TEST_F(HexControlTest, SectorLinesUnderTheLastRowOfEachSector)
{
    View.resize(900, 100 * 18 + 40);
    Open(1 << 20, 512);
    // 96 rows of 16 bytes are three sectors of 512, the part that lineRows looks through.
    ASSERT_GE(View.Model().VisibleRows(), 96);
    const QColor lines = View.TextColorLines;
    // Collects the rows whose lowest pixel line has the line colour, probed at x = 1, close to the
    // left edge.
    auto lineRows = [&](const QImage& AImage) {
        std::vector<int> rows;
        for (int i = 0; i < 96; ++i)
            if (At(AImage, 1, View.Model().Layout().RowTop(i) + View.FontHeight() - 1) == lines)
                rows.push_back(i);
        return rows;
    };
    // A sector fills 512 / 16 = 32 rows, so the lines lie under rows 31, 63 and 95.
    EXPECT_EQ(lineRows(Render()), (std::vector<int>{31, 63, 95}));
    // 16 bytes are one row: everything moves up by one, and the lines follow the sectors to rows
    // 30 and 62 instead of staying at fixed places on screen.
    View.Model().SetTopPos(16);
    std::vector<int> shifted = lineRows(Render());
    ASSERT_GE(shifted.size(), 2u);
    EXPECT_EQ(shifted[0], 30);
    EXPECT_EQ(shifted[1], 62);
}

TEST_F(HexControlTest, SelectionBandsSplitAtTheMiddle)
{
    Open(4096);
    // Start 5 and length 8 select bytes 5 to 12, across the middle of the row; cells 4 and 13 are
    // the nearest unselected ones.
    View.SetSelection(5, 8, false);
    const QImage img = Render();
    const TATBinHexLayout& l = View.Model().Layout();
    const QColor sel = View.palette().color(QPalette::Highlight);
    const int y = l.RowTop(0) + 2;
    // Joined between cells 5 and 6 and between 9 and 10; a gap between 7 and 8.
    EXPECT_EQ(At(img, l.CellX(6) - 1, y), sel);
    EXPECT_EQ(At(img, l.CellX(10) - 1, y), sel);
    EXPECT_NE(At(img, l.CellX(8) - 2, y), sel);
    EXPECT_NE(At(img, l.CellX(4) + 1, y), sel);
    EXPECT_NE(At(img, l.CellX(13) + 1, y), sel);
    // The selected characters too.
    EXPECT_EQ(At(img, l.CharColumnX() + 5 * View.DigitWidth() + 1, y), sel);
    EXPECT_NE(At(img, l.CharColumnX() + 4 * View.DigitWidth() + 1, y), sel);
}

TEST_F(HexControlTest, DisabledDrawsGreyTextAndErrorsAreCentred)
{
    Open(4096);
    // Looks for one pixel of exactly this colour in the top three rows; blended pixels at the
    // edges of the letters do not count.
    auto hasColour = [&](const QImage& AImage, const QColor& AColour) {
        for (int y = 0; y < View.FontHeight() * 3; ++y)
            for (int x = 0; x < 200; ++x)
                if (At(AImage, x, y) == AColour)
                    return true;
        return false;
    };
    // The colour group is named because the palette's default group follows the widget's state and
    // would change once the view is disabled.
    const QColor text = View.palette().color(QPalette::Active, QPalette::Text);
    EXPECT_TRUE(hasColour(Render(), text));
    View.setEnabled(false);
    const QImage disabled = Render();
    EXPECT_FALSE(hasColour(disabled, text));
    EXPECT_TRUE(hasColour(disabled, View.palette().color(QPalette::Disabled, QPalette::Text)));
    View.setEnabled(true);

    // The installed reader sees the flag through its pointer, so opening again is enough to make
    // the read fail.
    Data.Fail = true;
    View.OpenBuf(4096);
    ASSERT_FALSE(View.FileReadOK());
    const QImage img = Render();
    // The box around all pixels that differ from the background starts inside out; if nothing was
    // drawn, right stays -1 and the assertion below stops the test.
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (At(img, x, y) != View.palette().color(QPalette::Base)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    // The middle of the message may be off by one character across and one row down.
    EXPECT_NEAR((left + right) / 2.0, img.width() / 2.0, View.DigitWidth());
    EXPECT_NEAR((top + bottom) / 2.0, img.height() / 2.0, View.FontHeight());
}

TEST_F(HexControlTest, UnreadBytesAreGrey)
{
    // Open would give the data and the view the same size, so the steps are written out here.
    Data.Size = 1000;  // the data ends before the size the view was given
    View.SetOnReadBuffer(Data.Callback());
    View.OpenBuf(4096);
    // 992 is 62 * 16, so it starts a row: cells 0 to 7 show the last real bytes, 992 to 999, and
    // cell 8 is the first without data.
    View.GoToByte(992);
    const TATBinHexRow r = View.Model().BuildRow(0);
    EXPECT_EQ(r.Hex[8], "??");
    const QImage img = Render();
    const TATBinHexLayout& l = View.Model().Layout();
    const QColor grey = View.palette().color(QPalette::Disabled, QPalette::Text);
    const QColor text = View.palette().color(QPalette::Active, QPalette::Text);
    // Searches the two digits of a cell in the top row for an exact colour.
    auto cellHas = [&](int ACell, const QColor& AColour) {
        for (int y = 0; y < View.FontHeight(); ++y)
            for (int x = l.CellX(ACell); x < l.CellX(ACell) + 2 * View.DigitWidth(); ++x)
                if (At(img, x, y) == AColour)
                    return true;
        return false;
    };
    EXPECT_TRUE(cellHas(8, grey));
    EXPECT_FALSE(cellHas(8, text));
    EXPECT_TRUE(cellHas(7, text));
}

TEST_F(HexControlTest, TwoTebibyteDriveReachesItsLastRow)
{
    Open(2LL << 40, 512);
    QTest::keyClick(&View, Qt::Key_End, Qt::ControlModifier);
    const int rows = View.Model().VisibleRows();
    // The last row on screen must start 16 bytes before the end, so no rounding of the scroll bar
    // may leave the tail out of reach.
    EXPECT_EQ(View.Model().BuildRow(rows - 1).Pos, (2LL << 40) - 16);
    EXPECT_EQ(View.verticalScrollBar()->value(), View.verticalScrollBar()->maximum());
    // The drive has 2^37 rows, more than the int range of a scroll bar, so positions are scaled.
    EXPECT_LE(View.verticalScrollBar()->maximum(), 32767);
    // Dragging the thumb to the middle goes to the middle of the data.
    View.verticalScrollBar()->setSliderPosition(View.verticalScrollBar()->maximum() / 2);
    View.verticalScrollBar()->triggerAction(QAbstractSlider::SliderMove);
    // With at most 32767 steps over 2 TiB, one step is about 64 MiB; hence a tolerance instead of
    // an exact offset.
    EXPECT_NEAR(static_cast<double>(View.PosOffset()) / (2LL << 40), 0.5, 0.01);
    View.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(View.PosOffset(), 0);
}

TEST_F(HexControlTest, KeyTable)
{
    Open(100000);
    const std::int64_t page = View.Model().VisibleRows() * 16;
    // The keys go to the same view one after another, so each expected top builds on the row
    // before it: a row added in the middle shifts those that follow.
    struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        std::int64_t Top;  // -1: the last page
    } keys[] = {
        {Qt::Key_PageDown, Qt::NoModifier, page},
        {Qt::Key_PageDown, Qt::NoModifier, 2 * page},
        {Qt::Key_PageUp, Qt::NoModifier, page},
        {Qt::Key_Down, Qt::NoModifier, page + 16},
        {Qt::Key_Down, Qt::ShiftModifier, page + 16},  // not handled
        {Qt::Key_Up, Qt::NoModifier, page},
        {Qt::Key_End, Qt::ControlModifier, -1},
        {Qt::Key_Home, Qt::ControlModifier, 0},
    };
    for (const auto& k : keys) {
        QTest::keyClick(&View, k.Key, k.Mods);
        // The last page is asked of the model, as it depends on how many rows fit.
        EXPECT_EQ(View.PosOffset(), k.Top < 0 ? View.Model().MaxTopPos() : k.Top) << k.Key;
    }
    QTest::keyClick(&View, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(View.SelStart(), 0);
    EXPECT_EQ(View.SelLength(), 100000);
    QTest::keyClick(&View, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(View.SelLength(), 0);  // Ctrl+End clears the selection

    Data.Bytes = {'H', 'e', 'x', 0, '!'};
    Open(5);
    View.SetSelection(0, 5, false);
    // Emptied first, so that text left from earlier cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&View, Qt::Key_C, Qt::ControlModifier);
    // The zero byte is copied as a space, so it does not cut the text short.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hex !"));
}

TEST_F(HexControlTest, MouseSelection)
{
    const std::string text = "alpha beta_1 gamma\r\nsecond line here";
    Data.Bytes.assign(text.begin(), text.end());
    Open(static_cast<std::int64_t>(text.size()));
    Render();
    // A Shift-click first thing selects from the start to the point.
    SendMouse(QEvent::MouseButtonPress, CharPoint(0, 3), Qt::ShiftModifier);
    // The character clicked is included: bytes 0 to 3 make a length of 4.
    SendMouse(QEvent::MouseButtonRelease, CharPoint(0, 3), Qt::ShiftModifier);
    EXPECT_EQ(View.SelStart(), 0);
    EXPECT_EQ(View.SelLength(), 4);
    // Double click: the word; a third click: the line.
    const QPoint onBeta = CharPoint(0, 8);
    // Press, release, double click, release is the order in which Qt reports a real double click.
    SendMouse(QEvent::MouseButtonPress, onBeta);
    SendMouse(QEvent::MouseButtonRelease, onBeta);
    SendMouse(QEvent::MouseButtonDblClick, onBeta);
    SendMouse(QEvent::MouseButtonRelease, onBeta);
    // Character 8 is the "t" of "beta_1", which covers bytes 6 to 11; underscore and digit belong
    // to the word.
    EXPECT_EQ(View.SelStart(), 6);
    EXPECT_EQ(View.SelLength(), 6);  // "beta_1"
    SendMouse(QEvent::MouseButtonPress, onBeta);
    SendMouse(QEvent::MouseButtonRelease, onBeta);
    EXPECT_EQ(View.SelStart(), 0);
    // The line runs past the 16 bytes of the first row and ends before the carriage return at byte
    // 18.
    EXPECT_EQ(View.SelLength(), 18);  // "alpha beta_1 gamma"
    // A plain click clears; a drag selects.
    SendMouse(QEvent::MouseButtonPress, CharPoint(1, 4));
    EXPECT_EQ(View.SelLength(), 0);
    // Built by hand because a move names no button of its own and has the held one in its button
    // set, while SendMouse puts the left button in both.
    QMouseEvent move(QEvent::MouseMove, CharPoint(1, 10), View.viewport()->mapToGlobal(CharPoint(1, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View.viewport(), &move);
    SendMouse(QEvent::MouseButtonRelease, CharPoint(1, 10));
    // Row 1 starts at byte 16, so the drag goes from byte 20 to 26, and the character under its
    // end is left out: 6 bytes, "second".
    EXPECT_EQ(View.SelStart(), 20);
    EXPECT_EQ(View.SelLength(), 6);
}

TEST_F(HexControlTest, DragPastTheBottomScrolls)
{
    Open(1 << 20);
    Render();
    SendMouse(QEvent::MouseButtonPress, CharPoint(2, 2));
    const QPoint below(200, View.viewport()->height() + 5);
    QMouseEvent move(QEvent::MouseMove, below, View.viewport()->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // One move is all that is sent; further scrolling has to come from the view itself while
    // WaitFor lets events run.
    QApplication::sendEvent(View.viewport(), &move);
    EXPECT_TRUE(WaitFor([&] { return View.PosOffset() >= 3 * 16; }, 2000));
    SendMouse(QEvent::MouseButtonRelease, below);
    // Read after the release, so that rows scrolled during the wait do not count; the position
    // must then hold still for 150 ms.
    const std::int64_t stopped = View.PosOffset();
    EXPECT_GT(View.SelLength(), 3 * 16);
    Wait(150);
    EXPECT_EQ(View.PosOffset(), stopped);
}

TEST_F(HexControlTest, EncodingComboSnapsBackFromSeparators)
{
    Open(64);
    QComboBox combo;
    View.FillEncodingsList(&combo, QStringLiteral("--------------------"));
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.itemText(6), QStringLiteral("--------------------"));
    int options = 0;
    QObject::connect(&View, &TATBinHex::OptionsChanged, [&] { ++options; });
    combo.setCurrentIndex(7);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it.
    emit combo.activated(7);
    EXPECT_EQ(View.TextEncoding(), TATEncoding::vEncCP850);
    combo.setCurrentIndex(6);
    emit combo.activated(6);
    EXPECT_EQ(combo.currentIndex(), 7);
    EXPECT_EQ(View.TextEncoding(), TATEncoding::vEncCP850);
    // Choosing the separator restores entry 7 and counts as no change of options.
    EXPECT_EQ(options, 1);
}

TEST_F(HexControlTest, EncodingsMenuChoosesAnEncoding)
{
    Open(64);
    int options = 0;
    QObject::connect(&View, &TATBinHex::OptionsChanged, [&] { ++options; });
    // Made without a parent, the menu has no other owner.
    std::unique_ptr<QMenu> menu(View.MakeEncodingsMenu(nullptr));
    QAction* koi8 = nullptr;
    int checked = 0;
    for (QAction* a : menu->actions()) {
        checked += a->isChecked();
        // Separators are actions too, and their empty data reads as 0, which could pass for an
        // encoding's number.
        if (!a->isSeparator() && a->data().toInt() == static_cast<int>(TATEncoding::vEncKOI8))
            koi8 = a;
    }
    EXPECT_EQ(checked, 1);
    ASSERT_NE(koi8, nullptr);
    koi8->trigger();
    EXPECT_EQ(View.TextEncoding(), TATEncoding::vEncKOI8);
    EXPECT_EQ(options, 1);
}

// The control on the sample's boot sector with some bytes selected, saved
// where VELMORA_HEX_SCREENSHOT says (to look at).
TEST_F(HexControlTest, SampleBootSectorScreenshot)
{
    const char* file = std::getenv("VELMORA_HEX_SCREENSHOT");
    if (!file)
        GTEST_SKIP() << "VELMORA_HEX_SCREENSHOT not set";
    const std::string sample = VELMORA_BINARY_DIR "/samples/sample.img";
    std::ifstream in(sample, std::ios::binary);
    if (!in)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    // The volume starts at sector 2048.
    in.seekg(2048 * 512);
    // Filled with zeros first, so that a short read still leaves the 4096 bytes the reader will
    // index.
    Data.Bytes.assign(4096, 0);
    in.read(reinterpret_cast<char*>(Data.Bytes.data()), 4096);
    View.resize(780, 620);
    Open(4096, 512);
    View.Model().lngByte = "Byte: %s";
    View.SetSelection(3, 8, false);
    // Grabs the whole control with its scroll bar, where Render takes the viewport alone.
    EXPECT_TRUE(View.grab().save(QString::fromUtf8(file)));
}

}  // namespace
