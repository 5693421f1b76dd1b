// The disk map: every disk as a row of cells (the disk, then one cell per
// volume, each as wide as its share of the disk; overlapping volumes on a
// further line), grouped into RAID disks, physical disks and entries on no
// disk, over a legend of the file-system colours present. A cell selected
// here selects its drive in the file list, and the file list's selection
// moves the map's, so one cell of the whole map is selected at a time.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/main/uDiskMapLayout.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class TfrDiskManagerDrive;

// One line of a row: a strip of cells drawn by the row, with a current
// column (-1 when none is selected).
class TDiskMapGrid : public QWidget {
    Q_OBJECT
public:
    TDiskMapGrid(TfrDiskManagerDrive* ARow, int ALine, QWidget* AParent);
    int Line() const { return FLine; }
    int Col() const { return FCol; }
    void SetCol(int AColumn);  // no report
    // The column at AX, -1 past the last.
    int ColumnAt(int AX) const;
    QRect CellRect(int AColumn) const;
    std::vector<int> Widths() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    bool event(QEvent* AEvent) override;
    void focusInEvent(QFocusEvent* AEvent) override;

private:
    TfrDiskManagerDrive* FRow;
    int FLine;
    int FCol = -1;
};

class TfrDiskManagerDrive : public QFrame {
    Q_OBJECT
public:
    // A text drawn wider than its room, shown whole as a hint over it.
    struct TCellHintInfo {
        QRect aRect;  // cell coordinates
        QString Hint;
    };
    struct TCell {
        double rSize = 0;
        std::int32_t aDriveNumber = -1;
        std::vector<TCellHintInfo> Hints;
    };
    struct TLine {
        std::vector<TCell> Cells;
        TDiskMapGrid* DrawGrid = nullptr;
    };

    explicit TfrDiskManagerDrive(QWidget* AParent);

    std::vector<TLine> Lines;
    bool CanCallOnVolumeNumberChanged = true;
    std::function<void(TfrDiskManagerDrive* ASender, int ADriveNumber)> OnVolumeNumberChanged;
    std::function<void(TfrDiskManagerDrive* ASender, bool ADown, bool ASelectFirstCell)> OnSelectNextPhysicalDrive;
    std::function<QAction*(const char* AName)> OnGetAction;

    int ParentDriveNumber() const { return FParentDriveNumber; }
    void SetParentDriveNumber(int ADriveNumber);
    QString ParentDriveName() const { return FParentDriveName; }
    void SetParentDriveName(const QString& AName) { FParentDriveName = AName; }
    void SetHeader(const QString& AText);
    QString Header() const;
    void SetIsFirstDrive(bool AValue);
    bool IsFocused() const;
    void SetIsFocused(bool AValue);
    int SelectedVolume() const { return FSelectedVolume; }
    bool SetVolumeNumber(int ANewNumber, bool ACalledByOutside);
    void SelectSell(bool ASelectFirstLine, bool ASelectFirstCell);
    bool SetFocusToSelectedDrive();
    // The hint over APos of line ALine's grid, and where it shows (grid
    // coordinates); empty outside every clipped text.
    QString GetHint(int ALine, const QPoint& APos, QPoint& AHintPos) const;
    void RepaintFrame();

    // For the grids.
    void PaintLine(TDiskMapGrid* AGrid, QPainter& APainter);
    void CellSelected(TDiskMapGrid* AGrid, int AColumn);
    void ArrowKey(TDiskMapGrid* AGrid, TDiskMapKey AKey);
    void PopupMenu(const QPoint& AGlobal);
    void RunAction(const char* AName);
    void DeleteKey();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void ClearLines();
    void UpdateHeights();
    void DrawDiskCell(QPainter& APainter, TCell& ACell, const QRect& ARect);
    void DrawVolumeCell(QPainter& APainter, TCell& ACell, const QRect& ARect, int AState);
    void DrawText(QPainter& APainter, TCell& ACell, int AX, int AY, int ARightLimit, const QString& AText,
                  const QColor& AColour, const QPoint& ACellOrigin);

    QLabel* lblHeader;
    QWidget* FHeaderBox;           // holds the header with its margins
    QVBoxLayout* FHeaderMargins;
    QFrame* shTop;
    QWidget* pnMain;
    QVBoxLayout* FLinesLayout;
    QTimer* tmrDeleteKeyDown;
    bool FFirstDrive = false;
    int FParentDriveNumber = -1;
    QString FParentDriveName;
    int FSelectedVolume = -1;
    bool FIsFocused = false;
    int FFirstCellStateId = 1;
};

class TfrDiskManager : public QFrame {
    Q_OBJECT
public:
    explicit TfrDiskManager(QWidget* AOwner);

    std::vector<TfrDiskManagerDrive*> PhysicalDrives;
    // The user selected a drive here (-1: none).
    std::function<void(int ADriveNumber)> OnDriveNumberChanged;
    // The main window's actions by name, for the context menus.
    std::function<QAction*(const char* AName)> OnGetAction;

    void UpdateDrives(int ACanSelectNumber);
    // Selects ADriveNumber in every row and scrolls to it; reports it only
    // when ASender is a row (the user chose it here).
    void SelectDrive(TfrDiskManagerDrive* ASender, int ADriveNumber);
    void RepaintFrame();
    void ChangeLanguage();
    bool IsFocused() const;
    void SetFocusEx();
    // The legend's texts in order (tests).
    std::vector<QString> LegendTexts() const;
    // The legend follows the drive list of the moment: rebuilt when the
    // families of file systems it shows are no longer those present.
    void UpdateLegend();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void ClearRows();
    void AddRow(int ADriveNumber, const QString& AHeader);
    void BuildLegend();
    void SelectNextPhysicalDrive(TfrDiskManagerDrive* ASender, bool ADown, bool ASelectFirstCell);
    void SetFocused(bool AValue);

    QScrollArea* sbMain;
    QWidget* FRowsHost;
    QVBoxLayout* FRowsLayout;
    QWidget* pnLegend;
    std::vector<QWidget*> FLegends;
    int FMountedDrivesCount = 0;
    bool FFocused = false;
};
