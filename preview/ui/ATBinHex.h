// The hex view control: draws the rows of a TATBinHexModel (offsets, hex
// cells, the character column, the separator and sector lines) into a
// scroll area, painting only the rows a paint event exposes, and turns
// keys, mouse, wheel and scroll bars into the model's moves. Offsets are
// 64-bit; the vertical scroll bar works on a scaled range of at most
// 32,767 steps.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "preview/ATBinHexModel.h"

class QComboBox;
class QMenu;

class TATBinHex : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TATBinHex(QWidget* AParent = nullptr);
    ~TATBinHex() override;

    TATBinHexModel& Model() { return FModel; }
    const TATBinHexModel& Model() const { return FModel; }

    // The data callback of the buffer source.
    void SetOnReadBuffer(TATReadBuffer ACallback) { FModel.OnReadBuffer = std::move(ACallback); }
    bool OpenBuf(std::int64_t ASize, bool ARedraw = true);
    bool Close(bool ARedraw = true);
    void SetBytesPerSector(int AValue) { FModel.SetBytesPerSector(AValue); }
    int BytesPerSector() const { return FModel.BytesPerSector(); }
    std::int64_t FileSize() const { return FModel.FileSize(); }
    bool FileReadOK() const { return FModel.FileReadOK(); }

    void GoToByte(std::int64_t AByte, bool ARedraw = true);
    void GoToLine(std::int64_t ALine, bool ARedraw = true);
    void GoToSector(std::int64_t ASector, bool ARedraw = true);
    std::int64_t PosOffset() const { return FModel.PosOffset(); }
    void SetPosOffset(std::int64_t APos) { FModel.SetPosOffset(APos); }
    // Brings APos into view (rows above it, digit widths left of it).
    void Scroll(std::int64_t APos, int AIndentVert, int AIndentHorz);

    void SetSelection(std::int64_t AStart, std::int64_t ALength, bool AScroll);
    void SelectAll() { FModel.SelectAll(); }
    void SelectNone() { FModel.SelectNone(); }
    std::int64_t SelStart() const { return FModel.SelStart(); }
    std::int64_t SelLength() const { return FModel.SelLength(); }
    void CopyToClipboard(bool AAsHex = false);

    bool GetCurrentSector(int AY, std::int64_t& ASector) const { return FModel.GetCurrentSector(AY, ASector); }
    bool GetByteFromStart(int AX, int AY, std::int64_t& AByte) const { return FModel.GetByteFromStart(AX, AY, AByte); }
    bool GetByteInSector(int AX, int AY, std::int64_t& AByte) const { return FModel.GetByteInSector(AX, AY, AByte); }
    void SetHintPatterns(const std::string& AByte, const std::string& ASector, const std::string& AFromStart);

    // Fills a combo box with the encodings and keeps it hooked: choosing
    // applies the encoding, a separator snaps back, Up and Down step over
    // separators.
    void FillEncodingsList(QComboBox* ACombo, const QString& ASeparator);
    // Pops up the encoding menu at the screen point (see
    // TATBinHexModel::EncodingsMenu); a choice applies at once.
    void TextEncodingsMenu(int AX, int AY);
    // The menu it shows (made anew each time: availability and the current
    // choice may change).
    QMenu* MakeEncodingsMenu(QWidget* AParent);
    TATEncoding TextEncoding() const { return FModel.TextEncoding(); }
    void SetTextEncoding(TATEncoding AValue) { FModel.SetTextEncoding(AValue); }
    QString TextEncodingName() const { return QString::fromStdString(FModel.TextEncodingName()); }

    // Fonts and colours (take effect at the next paint).
    void SetTextFont(const QFont& AFont);
    bool CanZoom = false;
    bool IncreaseFontSize(bool AIncrement);
    QColor TextColorBackOffset{0xEC, 0xEC, 0xEC};
    QColor TextColorHexBack;  // default: the window colour
    QColor ColorSelectedText, ColorSelectedTextBack;
    QColor TextColorLines{0xCD, 0xDA, 0xE8};
    QColor TextColorError{Qt::red};
    bool Enabled2() const { return FEnabled2; }
    void SetEnabled2(bool AValue);

    // The row height and digit width of the current font.
    int FontHeight() const { return FModel.Layout().FontHeight; }
    int DigitWidth() const { return FModel.Layout().DigitWidth; }
    // A data position under a viewport point: lax answers the nearest
    // position, strict -1 wherever lax would fall back.
    std::int64_t PosFromPoint(QPoint APoint, bool AStrict = false) const;

signals:
    void SelectionChanged();
    void Scrolled();
    void OptionsChanged();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void wheelEvent(QWheelEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    bool viewportEvent(QEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;
    void scrollContentsBy(int, int) override {}

private:
    struct TRun {
        std::int64_t Pos = 0;
        int X = 0, Y = 0;
        std::vector<int> Ext;  // cumulative right edges of the characters
    };
    void Measure();
    void UpdateRuns();
    void UpdateScrollBars();
    void Redraw();
    void OnVerticalAction(int AAction);
    void SetLeftPos(int AX);
    int MaxLeftPos() const;
    void PressLogic(QMouseEvent* AEvent);
    void ExtendDragTo(QPoint APoint);
    void AutoScrollTick();
    void StopNiceScroll();
    void NiceScrollTick();

    TATBinHexModel FModel;
    QFont FFont;
    std::vector<TRun> FRuns;
    bool FEnabled2 = true;
    bool FInScrollBarUpdate = false;
    int FVScrollMax = 0;  // the scaled range's maximum (document end)

    // Mouse state.
    bool FMouseDown = false;
    std::int64_t FMouseStart = -1, FMouseStartShift = -1, FMouseStartDbl = -1;
    bool FMouseDblClick = false, FMouseTriClick = false;
    QElapsedTimer FMouseTriTime;
    TATMouseRelativePosition FMouseRelativePos = TATMouseRelativePosition::vmPosInner;
    QPoint FLastMouse;
    QTimer FTimerAutoScroll;
    bool FMouseNiceScroll = false;
    QPoint FMouseNiceScrollPos;
    QTimer FTimerNiceScroll;

    // The encodings combo box hooked by FillEncodingsList.
    QComboBox* FCombo = nullptr;
    std::vector<TATEncodingItem> FComboItems;
};
