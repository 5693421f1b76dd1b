// The first-cluster chooser: a deleted FAT file with several candidate
// first clusters; the user looks at the beginning of the data each one
// gives and picks one, or (while saving) asks for a copy per candidate.
#pragma once

#include "core/e_uFileInfo.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTableWidget;

class TfChangeFirstCluster : public QDialog {
    Q_OBJECT
public:
    explicit TfChangeFirstCluster(bool ADontShowSensitive, QWidget* AParent = nullptr);
    void SetFile(TFile& AFile, bool ACanChangePreview);
    // Shows the data of the chosen candidate and makes it the first cluster.
    void lbClustersClick();
    // The grid's text of row ARow, column AColumn (0 hexadecimal, 1 text).
    static std::string CellText(const std::vector<std::uint8_t>& AData, int ARow, int AColumn);
    QListWidget* lbClusters = nullptr;
    QTableWidget* dgData = nullptr;
    QCheckBox* cbDontShow = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSaveAll = nullptr;
    std::vector<std::uint8_t> FFileData;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void done(int AResult) override;

private:
    void ShowData();
    TFile* FFile = nullptr;
    std::int64_t FFirstCluster = 0;
    bool FCanChangePreview = false;
    bool FFilling = false;
};

// 1 OK, 2 Cancel, 14 Save All; without a dialog the last result.
std::int32_t ShowChangeFirstCluster(TFile& AFile, bool ADontShowSensitive, bool ACanChangePreview);
