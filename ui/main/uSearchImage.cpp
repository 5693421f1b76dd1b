/*
 * Composes each frame in a pixmap that paintEvent merely copies, so a repaint by the window system
 * does not advance the animation. While moving, a timer calls tmrMoveTimer, which ignores ticks
 * until a step is due, then turns the shared angle and calls PaintPicture. No frame is composed
 * before SetIconIndex has run.
 */
#include "ui/main/uSearchImage.h"

#include "ui/common/uGeneral.h"
#include "ui/main/uSystemIcons.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace {
double SearchAngle = 3.88;
constexpr double AngleStep = 0.12;
// The step time at speed 1: a full turn takes about 52 steps, a little over 5 seconds.
constexpr double StepMs = 100.0;

QElapsedTimer& SteadyClock()
{
    static QElapsedTimer Clock;
    if (!Clock.isValid())
        Clock.start();
    return Clock;
}
}  // namespace

TfrmSearchImage::TfrmSearchImage(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName("frmSearchImage");
    resize(60, 48);
    tmrMove = new QTimer(this);
    tmrMove->setInterval(10);
    connect(tmrMove, &QTimer::timeout, this, [this] { tmrMoveTimer(NowMs()); });
}

qint64 TfrmSearchImage::NowMs() { return SteadyClock().elapsed(); }
double TfrmSearchImage::Angle() { return SearchAngle; }
void TfrmSearchImage::SetAngle(double AValue) { SearchAngle = AValue; }

void TfrmSearchImage::SetIconIndex(int AValue)
{
    try {
        if (frGeneral)
            icoBack = frGeneral->ilFiles48.Get(AValue);
        if (frGeneral && SystemIcons)
            icoSearch = frGeneral->ilFiles32.Get(SystemIcons->Search);
        FHasIcon = true;
        PaintPicture(NowMs());
    } catch (...) {
    }
}

void TfrmSearchImage::SetMoving(bool AValue)
{
    if (AValue)
        tmrMove->start();
    else
        tmrMove->stop();
}

bool TfrmSearchImage::Moving() const { return tmrMove->isActive(); }

// The speed is a divisor of the step time, so zero and negative values become 1.
void TfrmSearchImage::SetSpeed(double AValue) { FSpeed = AValue <= 0 ? 1.0 : AValue; }

void TfrmSearchImage::tmrMoveTimer(qint64 ANowMs)
{
    try {
        // At speed 2 a step is due after 50 ms, so earlier ticks return here.
        if (ANowMs - FLastRepaintTime < StepMs / FSpeed)
            return;
        SearchAngle += AngleStep;
        PaintPicture(ANowMs);
    } catch (...) {
    }
}

void TfrmSearchImage::PaintPicture(qint64 ANowMs)
{
    if (!FHasIcon)
        return;
    QPixmap Picture(size());
    Picture.fill(palette().color(QPalette::Window));
    QPainter P(&Picture);
    if (!icoBack.isNull())
        P.drawPixmap(12, 0, icoBack);
    // The glass's corner runs from 0 to 16 on both axes; at angle 3.88 it lies at (2, 3).
    if (!icoSearch.isNull())
        P.drawPixmap(8 + int(std::lround(8 * std::cos(SearchAngle))),
                     8 + int(std::lround(8 * std::sin(SearchAngle))), icoSearch);
    P.end();
    FPicture = Picture;
    FLastRepaintTime = ANowMs;
    update();
}

void TfrmSearchImage::paintEvent(QPaintEvent*)
{
    QPainter P(this);
    if (!FPicture.isNull())
        P.drawPixmap(0, 0, FPicture);
}

void TfrmSearchImage::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    // Passing the old time recomposes at the new size without delaying the next step.
    if (FHasIcon)
        PaintPicture(FLastRepaintTime);
}
