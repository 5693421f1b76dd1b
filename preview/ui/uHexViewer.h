// The hex viewer: a modal window showing a drive's sectors or a found
// file's bytes in the hex view control, with the encoding box, the go-to
// bar, the search panel and its progress window, and the status bar.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <string>

#include "preview/uHexViewerData.h"
#include "preview/uHexViewerSearch.h"
#include "preview/uHexViewerStructure.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;
class TStructureModel;
class TATBinHex;

// The bottom bar: the top row's sector, the selection's range and size.
class TfrmHexViewerStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TfrmHexViewerStatusBar(QWidget* AParent = nullptr);
    void ChangeLanguage();
    void ChangeSector(std::int64_t ASectorNumber, std::int64_t ASectorsCount);
    void ChangeSelection(std::int64_t ASelStart, std::int64_t ASelSize);
    QLabel *lblCaption0, *lblValue0, *lblCaption1, *lblValue1, *lblCaption2, *lblValue2;
};

// The floating search panel.
class TfrmHexViewerSearch : public QFrame {
    Q_OBJECT
public:
    explicit TfrmHexViewerSearch(QWidget* AParent = nullptr);
    void ChangeLanguage();
    THexViewerSearchOptions FindOptions() const;
    QLabel* lblText;
    QComboBox* cmbText;
    QRadioButton *rbtnHexData, *rbtnText, *rbDirectionUp, *rbDirectionDown;
    QCheckBox *cbCaseSensitive, *cbWholeWords;
    QPushButton *btnFind, *btnCancel;
signals:
    void OnFind();
    void OnClose();

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
};

class TfHexViewer : public QDialog {
    Q_OBJECT
public:
    TfHexViewer(const THexViewerInfo& AInfo, std::int64_t AOffset, QWidget* AParent = nullptr);
    ~TfHexViewer() override;

    TATBinHex* HexViewer;
    QComboBox *cmbEncoding = nullptr, *cmbBytes = nullptr;
    QLineEdit* edGoto;
    QToolButton *udGotoUp, *udGotoDown;
    QCheckBox* cbGotoHexMode;
    QLabel *lblEncoding, *lblGoto;
    QWidget* pnGoto;
    TfrmHexViewerStatusBar* frmStatusBar;
    TfrmHexViewerSearch* frmSearch;
    QAction *actFind, *actFindNext, *actGotoSetFocus, *actClose, *actCalc, *actHelp;
    // The structure panel.
    // Properties of a volume row or MFT record: hidden and disabled while the
    // program has no properties dialog.
    QAction *actRightInfo, *actRightInfoGotoSector, *actRightInfoProperties;
    QWidget* pnRightInfo;
    QLabel* lblRightInfo;
    QTreeView* vstRightInfo;
    THexViewerStructure Structure;
    TTableState TableState() const { return Structure.TableState; }
    void BuildStructurePanel();
    // The selected row's go-to (what choosing a row does).
    void GotoSelectedStructureRow();

    // The information panel.
    QAction* actInfo;
    QWidget *pnInfo, *pnFile, *pnPhysical, *pnVolume;
    // A label or group of the information panel by name ("lblFileAccessed",
    // "pnFileAttributes"); nullptr for none.
    QLabel* InfoLabel(const QString& AName) const;
    QWidget* InfoGroup(const QString& AName) const;
    void FillInfoPanel();
    void FreeRaidItems();
    // The icon the search progress window shows.
    int SearchImage() const { return FSearchImage; }

    std::int64_t SectorsCount() const { return FSectorsCount; }
    std::int64_t GotoPosition() const { return FHexGotoPosition; }
    bool Found() const { return FFound; }
    // The calculator found on the path ("" none): gnome-calculator, kcalc,
    // galculator.
    static QString CalculatorProgram();

    // Runs one search with the stored options (what Find and F3 do).
    void RunSearch();
    void StartSearch();
    void CloseSearchPanel();

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void done(int AResult) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;
    // Esc: an open drop-down list closes first, the window only after.
    void reject() override;

private:
    // Closes an open drop-down list; false when none was open (or had
    // just closed on the same key).
    bool CloseOpenList();
    bool FListJustClosed = false;
    QPointer<QWidget> FListWindows[2];
    void ChangeLanguage();
    void ApplyWindowSettings(bool AToForm);
    void StoreWindowPlacement();
    void edGotoChange();
    bool ParseGotoText(std::int64_t& AValue) const;
    void GoToTarget();
    void ShowGotoPosition();
    void StepGoto(int AStep);
    void PlaceSearchPanel();
    void FitGotoBar();
    void SearchData();
    void UpdateRightPanel();
    QWidget* CreateInfoPanel();
    void ChangeInfoLanguage();
    void UpdateInfoPanel();
    void FillFileInfo();
    void FillPhysicalInfo();
    void FillVolumeInfo();
    // A RAID disk's rows (type, block order, block size, disks in group,
    // rotate parity) and its member disks.
    void FillRaidInfo();
    void AddRaidItem(const QString& ACaption, const QString& AValue);
    void AddRaidDisk(std::int32_t ADriveNumber);
    struct TRaidItem {
        QLabel *lblCaption, *lblValue;
    };
    struct TRaidDisk {
        QLabel *imgIcon, *lblName;
    };
    std::vector<TRaidItem> FRaidItems;
    std::vector<TRaidDisk> FRaidDisks;
    int FSearchImage = -1;
    TStructureModel* FStructureModel = nullptr;

    THexViewerInfo FHexViewerInfo;
    std::int64_t FOffset = 0;
    std::int64_t FSectorsCount = 0;
    std::int64_t FHexGotoPosition = 0;
    int FHexGotoUnit = 0;  // 0 byte, 1 sector, 2 line
    bool FCanEditOnChange = false;
    bool FInfo = true, FTable = true;
    bool FShown = false;
    bool FFound = false;
    THexViewerSearchOptions FSearchOptions;
};

// Opens the viewer modally; does nothing while one is open.
void ShowHexViewer(const THexViewerInfo& AInfo, std::int64_t AOffset, QWidget* AParent = nullptr);
// The open viewer, or nullptr.
TfHexViewer* OpenHexViewer();
