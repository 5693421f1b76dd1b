// The small animation shown while something is searched: the drive's icon
// with a magnifying glass circling over it. The glass's angle is shared by
// every animation on screen, so two of them move together and a new one
// starts where the last stopped.
#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

class QTimer;

class TfrmSearchImage : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSearchImage(QWidget* AOwner);

    void SetIconIndex(int AValue);
    void SetMoving(bool AValue);
    void SetSpeed(double AValue);
    double Speed() const { return FSpeed; }
    bool Moving() const;

    // One animation step at ANowMs (milliseconds of a steady clock): paints
    // when 100 / Speed ms have passed since the last painting.
    void tmrMoveTimer(qint64 ANowMs);
    // The glass's angle in radians, shared by every instance.
    static double Angle();
    static void SetAngle(double AValue);
    // The picture as last painted (tests).
    const QPixmap& Picture() const { return FPicture; }
    static qint64 NowMs();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void PaintPicture(qint64 ANowMs);

    QPixmap icoBack;    // the drive icon, 48 pixels
    QPixmap icoSearch;  // the magnifying glass, 32 pixels
    double FSpeed = 1.0;
    qint64 FLastRepaintTime = 0;
    bool FHasIcon = false;
    QPixmap FPicture;
    QTimer* tmrMove;
};
