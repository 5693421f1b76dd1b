// The layout grid of the manual RAID page: one column per member, one row
// per block of the members, each cell naming the logical block the member
// holds there (A1, B2...), or parity P ("Ap"), second parity Q ("Aq") or
// spare. The cells come from TRaid::GetLayoutGrid, the engine's one layout
// table (tested against its read mapping); this unit only names and draws
// them.
#pragma once

#include <QFrame>

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;

class TfrmRaidGraphics : public QFrame {
    Q_OBJECT
public:
    enum class TElementType { etData, etP, etQ, etSpare };
    struct TElement {
        TElementType ElementType = TElementType::etData;
        std::string Text;
    };
    using TElements = std::vector<TElement>;
    struct TRaidStructure {
        bool CanShowTable = false;
        TRaidType RaidType = TRaidType::rtAuto;
        TRaidBlockOrder BlockOrder = TRaidBlockOrder::rboNone;
        std::int32_t BlockSize = 0;
        bool ParityGroupOffset = false;
        std::int32_t RotateParity = 0;
        std::int32_t RotateFirstParity = 0;
        std::int32_t GroupCount = 1;
        std::int32_t DisksInGroup = 0;
        std::vector<TElements> Rows;
        TRaidDisks Disks;
    };

    static constexpr int RowHeight = 36;
    static constexpr int MaxRows = 1024;

    // ---- The rules, without a window ----
    // Whether a description can be drawn (the block size is not asked).
    static bool IsRaidInfoComplete(const TRaidInfo& ARaidInfo);
    // The description's display fields and members, without rows.
    static TRaidStructure LoadStructure(const TRaidInfo& ARaidInfo);
    // Rows to show: the layout's own period (at least 5), raised to what
    // fits AFittingRows, at most MaxRows.
    static int GetRowCount(const TRaidStructure& AStructure, int AFittingRows);
    // Fills Rows with ARows rows of the engine's layout table.
    static void FillRows(TRaidStructure& AStructure, int ARows);
    // "A".."Z" for rows 0..25, then "A" again.
    static std::string GetRowLetter(std::int64_t ARow);
    // The widths of the grid's columns for an available width: per group a
    // narrow column (30 for the first, 35 for the others) and its members.
    static std::vector<int> GetColumnWidths(int AGroups, int ADisksInGroup, int AAvailableWidth);
    // The rows as text, one line per row, cells separated by blanks, "."
    // for an empty cell, "*" for a spare, for tests and logs.
    static std::string ToText(const TRaidStructure& AStructure);

    explicit TfrmRaidGraphics(QWidget* AParent = nullptr);
    void ChangeInterfaceStyle();
    // Loads the description and lays the grid out again.
    void UpdateTable(const TRaidInfo* ARaidInfo);
    const TRaidStructure& Structure() const { return FStructure; }
    // The member cell under a point of the grid; false off the members.
    bool PreparePopup(const QPoint& AGridPoint);
    std::int32_t PopupDrive() const { return FPopupDrive; }
    std::int64_t PopupOffset() const { return FPopupOffset; }
    QAction* HexViewerAction() const { return actHexViewer; }
    QAction* PropertiesAction() const { return actProperties; }
    QWidget* GridWidget() const { return dgMain; }
    QLabel* EmptyLabel() const { return lblEmpty; }
    // Whether member k's header is drawn red (no member, or no such drive).
    bool IsMissingMember(int AMember) const;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    friend class TRaidGridView;
    void Rebuild();
    void UpdateGrid();
    void PaintGrid(QWidget* AGrid, const QRect& ADirty);
    QScrollArea* sbMain = nullptr;
    QWidget* dgMain = nullptr;
    QLabel* lblEmpty = nullptr;
    QMenu* pmMain = nullptr;
    QAction* actHexViewer = nullptr;
    QAction* actProperties = nullptr;
    TRaidStructure FStructure;
    std::vector<int> FColumnWidths;
    std::int32_t FPopupDrive = -1;
    std::int64_t FPopupOffset = 0;
};
