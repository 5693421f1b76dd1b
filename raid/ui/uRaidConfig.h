// The list of RAID configurations a search found (without ticks on the
// progress page, with ticks on the result page), the volumes of the one
// selected with their root files, and its properties; and the two wizard
// pages around a search.
#pragma once

#include <QWidget>

#include <functional>

#include "raid/ui/uRaidPages.h"
#include "raid/ui/uRaidRules.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;
class TfrmSearchImage;

class TfrRaidConfig : public QWidget {
    Q_OBJECT
public:
    explicit TfrRaidConfig(QWidget* AParent = nullptr);
    ~TfrRaidConfig() override;

    void PrepareInfo();
    // Adds the sets that are not duplicates; AFiles may be shorter (the
    // root files of the others are read here).
    void AddRaids(const TRaidsFound& ARaidsFound, const TFilesArray& AFiles);
    TRaidsFound GetCheckedRaids() const;
    const TFilesArray& GetFiles() const { return FFiles; }
    void SetShowCheckBoxes(bool AValue);
    bool ShowCheckBoxes() const { return FShowCheckBoxes; }
    int TotalRaids() const { return static_cast<int>(FRaidsFound.size()); }
    // The set shown (row of the visible list), -1 for none.
    int SelectedIndex() const;
    void SelectIndex(int AIndex);
    void SelectNormal();
    void SelectAll(bool AChecked);

    TRaidSetNextEnabled OnSetNextEnabled;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

public:
    QLabel *lblConfig = nullptr, *lblVolumes = nullptr, *lblProperties = nullptr, *lblRaidDisksCaption = nullptr;
    QListWidget* lbConfig = nullptr;  // both lists: one widget, ticks when shown
    QTreeWidget* tvFiles = nullptr;
    QWidget *pnPropertiesInfo = nullptr, *pnRaidDisks = nullptr, *pnButtons = nullptr, *pnConfig = nullptr;
    QToolButton *sbtnClearSelection = nullptr, *sbtnSelectAll = nullptr, *sbtnSelectNormal = nullptr;
    QAction *actSelect = nullptr, *actSelectAll = nullptr, *actSelectNormal = nullptr, *actClearSelection = nullptr,
            *actProperties = nullptr, *actHexViewer = nullptr;
    // The property rows shown: caption and value per row.
    std::vector<std::pair<QLabel*, QLabel*>> PropertyRows() const { return FPropertiesItems; }

private:
    void RefreshList();
    void ShowSelected();
    void FillProperties(int AIndex);
    void ClearProperties();
    void UpdateActions();
    void ApplyLanguage();
    // The selected tree node's drive for the hex viewer and properties:
    // the set's disk entry (kept in FNodeDisk) or a volume.
    bool SelectedNodeDrive(TDriveInfo*& ADrive, std::vector<PDriveInfo>& AVolumes);

    TRaidsFound FRaidsFound;
    TFilesArray FFiles;
    bool FShowCheckBoxes = false;
    bool FLoading = false;
    std::vector<std::pair<QLabel*, QLabel*>> FPropertiesItems;
    std::vector<QWidget*> FPropertiesWidgets;
    TDriveInfo FNodeDisk;
    QSplitter* spConfig = nullptr;
    std::function<void()> FLimitListWidth;
};

class TfrmRaidProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidProgress(QWidget* AParent = nullptr);
    void PrepareInfo();
    // A set the search reported, with its volumes' root files when the
    // search read them already (else read here).
    void RaidFound(const TRaidFound& ARaidFound, const TFilesArray& AFiles = {});
    void ProgressChanged(double ANewPosition);
    // Cancel on this page: asks when nothing was found yet; true when the
    // search is to stop.
    bool Stop();
    // Stop's question is open.
    bool IsAsking() const { return FAsking; }
    void TimePause();
    void TimeContinue();
    void CloseInfo();
    TRaidsFound GetFoundRaids() const;
    TFilesArray GetFiles() const;
    // Asked to stop the running search (the wizard's job).
    std::function<void()> OnStopSearch;
    std::function<void(QWidget* ASender, const std::string& AText)> OnSetComments;

    TfrRaidConfig* frRaidConfig = nullptr;
    TfrmSearchImage* frmSearchImage = nullptr;
    QLabel *lblFound = nullptr, *lblTimeElapsed = nullptr, *lblProgress = nullptr;
    QProgressBar* pbMain = nullptr;
    QTimer *tmrTime = nullptr, *tmrShowResult = nullptr, *tmrSetComments = nullptr;
    TRaidClock FClock;

private:
    void UpdateFoundCount();
    void UpdateClock();
    void SetComments();
    TRaidProgressBar FBar;
    bool blnCanSetComments = true;
    bool FAsking = false;
};

class TfrmRaidResult : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidResult(QWidget* AParent = nullptr);
    void PrepareInfo(const TRaidsFound& ARaidsFound, const TFilesArray& AFiles);
    TRaidsFound GetRaids() const;
    TRaidSetNextEnabled OnSetNextEnabled;
    TfrRaidConfig* frRaidConfig = nullptr;
};
