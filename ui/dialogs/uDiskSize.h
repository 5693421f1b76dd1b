// The disk-range frame of the partition tools: the whole drive ("Full
// Data") or a start and a size ("Partial Content") in a unit of the user's
// choice, typed into two boxes or set by dragging two handles along a bar.
// Its range always counts 512-byte sectors, whatever the drive's own
// sector size, and never leaves the drive.
#pragma once

#include "ui/dialogs/uDiskSizeRange.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The bar with its two handles.
class TDiskRangeBar : public QWidget {
public:
    explicit TDiskRangeBar(QWidget* AParent);
    std::function<void(double)> OnDragStart, OnDragEnd;
    void SetRange(double AStart, double AEnd);
    QSize sizeHint() const override { return {200, 22}; }
    static constexpr int HandleWidth = 8;
    // The handles' left edges for a range (tests drag them).
    int StartHandleX() const;
    int EndHandleX() const;
    double FractionAt(int AX) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent*) override { FDragging = 0; }

private:
    int UsableWidth() const { return std::max(1, width() - 2 * HandleWidth - 6); }
    double FStart = 0, FEnd = 1;
    int FDragging = 0;  // 1 start handle, 2 end handle
    int FPressOffset = 0;
};

class TfrDiskSize : public QWidget {
    Q_OBJECT
public:
    explicit TfrDiskSize(QWidget* AParent = nullptr);

    QRadioButton* rbFullData = nullptr;
    QRadioButton* rbPartialContent = nullptr;
    QComboBox* cmbUnits = nullptr;
    QLabel* lblStart = nullptr;
    QLineEdit* edStart = nullptr;
    QLabel* lblSize = nullptr;
    QLineEdit* edSize = nullptr;
    QLabel* lblStartData = nullptr;
    QLabel* lblEndData = nullptr;
    TDiskRangeBar* tbSize = nullptr;

    // Fired after the range changed by typing or dragging (not by a unit
    // change alone).
    std::function<void()> OnChanged;

    void PrepareInfo(bool AFullDataByDefault);
    void SetFrameEnabled(bool AEnabled);
    std::int64_t DiskSize() const { return FRange.DiskSize(); }
    void SetDiskSize(std::int64_t ABytes);
    std::int64_t FirstSector() const { return FRange.FirstSector(); }
    std::int64_t SectorsCount() const { return FRange.SectorsCount(); }
    void SetFirstSector(std::int64_t ASector);
    void SetSectorsCount(std::int64_t ASectors);
    const TDiskSizeRange& Range() const { return FRange; }

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void ApplyLanguage();
    void UpdateControls(bool AEnabled);
    void ShowRange();
    void Changed();
    TDiskSizeRange FRange;
    bool FEnabled = true;
};
