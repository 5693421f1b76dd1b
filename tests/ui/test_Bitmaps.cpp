// Picture routines: rotation, fitting, darkening, the used-space bar, the
// shadow and the edge background.
#include "UiTestSupport.h"

#include "ui/main/uBitmaps.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// EnsureApp runs before each test, so a test body can build images and painters without setting up
// the application itself.
class BitmapsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
};

// One red corner pixel on white makes the orientation visible, which the size alone cannot show:
// after a turn its new place tells the direction.
QImage Marked(int W, int H)
{
    QImage I(W, H, QImage::Format_ARGB32);
    I.fill(Qt::white);
    I.setPixelColor(0, 0, Qt::red);  // top-left marker
    return I;
}

TEST_F(BitmapsTest, QuarterTurnsSwapSizeAndFourGiveThePictureBack)
{
    QImage I = Marked(100, 50);
    RotateBitmapRight(I);
    EXPECT_EQ(I.size(), QSize(50, 100));
    // Clockwise: the top-left corner goes to the top-right.
    EXPECT_EQ(I.pixelColor(49, 0), QColor(Qt::red));
    // A left turn has to undo the right turn exactly, so both the size and the marker must return.
    RotateBitmapLeft(I);
    EXPECT_EQ(I.size(), QSize(100, 50));
    EXPECT_EQ(I.pixelColor(0, 0), QColor(Qt::red));
    const QImage Original = Marked(100, 50);
    QImage Four = Original;
    for (int i = 0; i < 4; ++i)
        RotateBitmapRight(Four);
    // QImage equality also compares the pixel format, so the turned picture has to end up as
    // ARGB32.
    EXPECT_EQ(Four, Original.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(BitmapsTest, DarkenColorTable)
{
    struct TCase {
        QColor In;
        double Percent;
        QColor Out;
    };
    // A channel moves towards black by the percentage and towards white when it is negative: 255
    // less 2.5 % is 248.6, rounded to 0xF9, and black at -30 becomes 76.5, rounded to 0x4D.
    const TCase Cases[] = {
        {QColor(0xFF, 0xFF, 0xFF), 2.5, QColor(0xF9, 0xF9, 0xF9)},
        {QColor(0, 0, 0), -30, QColor(0x4D, 0x4D, 0x4D)},
        {QColor(0x80, 0x40, 0x20), 150, QColor(0, 0, 0)},  // clamped to 100
        {QColor(0xFF, 0xFF, 0xFF), 5, QColor(0xF2, 0xF2, 0xF2)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Percent);
        EXPECT_EQ(DarkenColor(C.In, C.Percent), C.Out);
    }
}

TEST_F(BitmapsTest, UsageBarTextAndUsedPart)
{
    QImage Bar;
    std::string Percent = "old";
    // The last two arguments are free and total space. Width 102 leaves 100 columns inside the
    // one-pixel border, so 75 % used fills columns 1 to 75.
    DrawUsageBar(&Bar, 102, Percent, 25, 100);
    EXPECT_EQ(Percent, "75%");
    ASSERT_EQ(Bar.size(), QSize(102, 13));
    EXPECT_EQ(Bar.pixelColor(0, 0), UsageBarBorderColor);
    EXPECT_EQ(Bar.pixelColor(1, 6), UsageBarUsedColor);
    EXPECT_EQ(Bar.pixelColor(75, 6), UsageBarUsedColor);  // 1 + 75 columns used
    EXPECT_EQ(Bar.pixelColor(76, 6), UsageBarBackColor);

    // Free above total: no used part, but a negative percentage.
    DrawUsageBar(&Bar, 50, Percent, 150, 100);
    EXPECT_EQ(Percent, "-50%");
    EXPECT_EQ(Bar.pixelColor(1, 6), UsageBarBackColor);
    // Total 0: the text stays, the bar is empty.
    Percent = "keep";
    DrawUsageBar(&Bar, 50, Percent, 0, 0);
    EXPECT_EQ(Percent, "keep");
    EXPECT_EQ(Bar.pixelColor(1, 6), UsageBarBackColor);
}

TEST_F(BitmapsTest, FitGraphicKeepsTheMiddle)
{
    // 200 x 100: left quarter red, right quarter blue, middle green.
    QImage G(200, 100, QImage::Format_ARGB32);
    // The scale is the larger of 50/200 and 50/100, so the picture becomes 100 x 50 and loses 25
    // columns on each side, exactly the red and the blue part.
    G.fill(Qt::green);
    QPainter P(&G);
    P.fillRect(0, 0, 50, 100, Qt::red);
    P.fillRect(150, 0, 50, 100, Qt::blue);
    // Painting must be finished before the image is handed on and read.
    P.end();
    const QImage Fit = FitGraphicToBitmap(G, 50, 50);
    ASSERT_EQ(Fit.size(), QSize(50, 50));
    // Scaled to 100 x 50, its middle 50 columns are the green part.
    EXPECT_EQ(Fit.pixelColor(2, 25), QColor(Qt::green));
    EXPECT_EQ(Fit.pixelColor(47, 25), QColor(Qt::green));
}

TEST_F(BitmapsTest, ReplaceEdgeBackgroundStopsAtTheFirstOtherColour)
{
    QImage I(10, 1, QImage::Format_ARGB32);
    I.fill(Qt::white);
    I.setPixelColor(3, 0, Qt::black);
    I.setPixelColor(6, 0, Qt::black);
    // The replacement runs inwards from both ends: columns 0 to 2 up to the black at 3, and 9 to 7
    // up to the black at 6. Columns 4 and 5 are never reached.
    ReplaceEdgeBackground(I);
    EXPECT_EQ(I.pixelColor(0, 0), EdgeBackgroundColor);
    EXPECT_EQ(I.pixelColor(2, 0), EdgeBackgroundColor);
    EXPECT_EQ(I.pixelColor(4, 0), QColor(Qt::white));  // between the two runs
    EXPECT_EQ(I.pixelColor(9, 0), EdgeBackgroundColor);
}

TEST_F(BitmapsTest, ShadowFadesRightAndBottom)
{
    QImage Canvas(40, 40, QImage::Format_ARGB32);
    Canvas.fill(Qt::white);
    DrawRectShadow(Canvas, RectLTRB(10, 10, 30, 30));
    // The darkest (20 %) part inside, the outside corner untouched.
    EXPECT_EQ(Canvas.pixelColor(15, 15), DarkenColor(Qt::white, 20));
    EXPECT_EQ(Canvas.pixelColor(9, 9), QColor(Qt::white));
    EXPECT_EQ(Canvas.pixelColor(32, 15), QColor(Qt::white));

    const QImage Back = MakeImageShadow(QSize(100, 50), QSize(50, 50), Qt::white, true);
    // Shrunk to 50 x 25 plus the 3-pixel edge.
    EXPECT_EQ(Back.size(), QSize(53, 28));
    EXPECT_TRUE(MakeImageShadow(QSize(10, 10), QSize(50, 50), Qt::white, false).isNull());
}

TEST_F(BitmapsTest, SplitterLineOnlyForEdgeAlignedSplitters)
{
    QImage I(9, 5, QImage::Format_ARGB32);
    I.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read and before the next painter
        // opens, as an image takes one active painter at a time.
        QPainter P(&I);
        PaintSplitterLine(P, I.size(), TSplitterAlign::alClient);
    }
    EXPECT_EQ(I.pixelColor(4, 2), QColor(Qt::black));
    {
        QPainter P(&I);
        PaintSplitterLine(P, I.size(), TSplitterAlign::alLeft);
    }
    // Of nine columns the line takes the middle one, 4, and leaves its neighbour alone.
    EXPECT_EQ(I.pixelColor(4, 0), SplitterLineColor);
    EXPECT_EQ(I.pixelColor(3, 0), QColor(Qt::black));
}

}  // namespace
