// The FTP pages of the recovery wizard: upload options (sheet 7), the
// checked file tree (8), the connection (9), the server browser (10) and
// the upload with its log (11). The work is the engine's (TFTPFiles,
// TFTPClient, TFTPFinalAction); the pages show it and pass the user's
// actions on.
#pragma once

#include "recovery/e_uFTPClient.h"
#include "recovery/e_uFTPUpload.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

// Sheet 7.
class TfrmFTPRecoveryOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPRecoveryOptions(QWidget* AParent = nullptr);
    void PrepareInfo();
    void ApplySettings(bool AToForm);
    QCheckBox* cbRestoreFolders = nullptr;
    QCheckBox* cbReplaceSymbols = nullptr;
    QLineEdit* edUnknownSymbols = nullptr;

private:
    void cbReplaceSymbolsClick();
};

// The upload tree shown through Qt: one row per node, a check box each,
// names editable (the engine's rename rules decide).
class TFTPFilesModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TFTPFilesModel(TFTPFiles& AFiles, QObject* AParent = nullptr);
    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
    QModelIndex parent(const QModelIndex& AChild) const override;
    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    int NodeOf(const QModelIndex& AIndex) const;
    QModelIndex IndexOf(int ANode) const;
    void Reset();
    bool EditingAllowed = true;
    std::function<void()> OnChecksChanged;

private:
    TFTPFiles& FFiles;
};

// Sheet 8.
class TfrmFTPFiles : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPFiles(QWidget* AParent = nullptr);
    void PrepareInfo();
    void AddFiles();
    bool ExistSelection() const { return Files.ExistSelection(); }
    const TFTPTree& FileList() const { return Files.Tree; }
    std::int64_t TreeSize() const { return Files.TreeSize; }
    void ValidateButtons();
    void ValidateCounters();
    void SelectAll(bool AChecked);
    void miSelectClick();
    // Expand All / Collapse All: every node with children.
    void ExpandAll(bool AExpand);
    TFTPFiles Files;
    TFTPFilesModel* Model = nullptr;
    QTreeView* vstFiles = nullptr;
    QLabel* lblInfo = nullptr;
    QToolButton* btnSelectAll = nullptr;
    QToolButton* btnClearSelection = nullptr;
    QToolButton* btnRename = nullptr;
    QMenu* pmMain = nullptr;
    QAction *miSelect = nullptr, *miSelectAll = nullptr, *miClearSelection = nullptr, *miExpandAll = nullptr,
            *miCollapseAll = nullptr, *miRename = nullptr;

private:
    void Reshow();
    // The first selected node in tree order, -1 without a selection.
    int FirstSelectedNode() const;
};

// Sheet 9.
class TfrmFTPOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPOptions(QWidget* AParent = nullptr);
    void PrepareInfo();
    void ApplySettings(bool AToForm);
    void ShowInfo();
    std::string ServerName() const;
    std::string UserName() const;
    std::string Password() const;
    std::string RemoteDir() const;
    bool PassiveMode() const;
    bool UseTLS() const;
    bool UseProxy() const;
    std::string ProxyServerName() const;
    std::string ProxyUserName() const;
    std::string ProxyPassword() const;
    // The connection settings the browser and the upload use.
    TFtpOptions Options() const;
    void cbUseProxyClick();
    QGroupBox* gbFTP = nullptr;
    QGroupBox* gbProxy = nullptr;
    QLabel *lblServerName = nullptr, *lblUserName = nullptr, *lblPassword = nullptr, *lblRemoteDir = nullptr;
    QLineEdit *edServerName = nullptr, *edUserName = nullptr, *edPassword = nullptr, *edRemoteDir = nullptr;
    QCheckBox *cbPassiveMode = nullptr, *cbRememberPassword = nullptr, *cbUseTLS = nullptr;
    QLabel* lblNoKeyring = nullptr;
    QCheckBox* cbUseProxy = nullptr;
    QLabel *lblProxyServerName = nullptr, *lblProxyUserName = nullptr, *lblProxyPassword = nullptr;
    QLineEdit *edProxyServerName = nullptr, *edProxyUserName = nullptr, *edProxyPassword = nullptr;
    QCheckBox* cbProxyRememberPassword = nullptr;

private:
    void RememberClick(QCheckBox* ABox);
};

// Sheet 10.
class TfrmFTPClient : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPClient(QWidget* AParent = nullptr);
    TFTPClient Client;
    void PrepareInfo();
    void Connect();
    void Disconnect();
    bool IsConnected() const { return Client.IsConnected(); }
    // Next on this page: opens the selected row when the list has the focus.
    bool NextClick();
    std::string DestPath() const { return FDestPath; }
    void AddHistoryLine(const std::string& AText);
    void ListCurrentFolder(const std::string& ASelect = {});
    void OpenRow(int ARow);
    void GoToParentFolder();
    void actRefresh();
    void actNewDir(const std::string& AName = {});
    void actDelete();
    void actSave(const std::string& AFolder = {});
    void actRename();
    void UpdateDestPath();
    void ValidateControls();
    std::function<void(bool)> OnSetNextDefault, OnSetNextEnabled, OnSetCloseCancel;
    QTreeWidget* lvFiles = nullptr;
    QTreeWidget* lvHistory = nullptr;
    QLabel* lblDestPath = nullptr;
    QLineEdit* edDestPath = nullptr;
    QToolButton *btnRefresh = nullptr, *btnSave = nullptr, *btnNewDir = nullptr, *btnDelete = nullptr,
                *btnRename = nullptr;
    // The file list's column widths when last seen.
    std::vector<int> ListViewColumnsWidth;

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    std::vector<int> SelectedRows() const;
    std::vector<int> ColumnWidths() const;
    // The header's arrow on the sort column, up when ascending.
    void ShowSortArrow();
    int SelectedRow() const;
    void FillList();
    void ItemChanged(QTreeWidgetItem* AItem);
    std::string FDestPath;
    bool FControlsEnabled = true;
    bool FFilling = false;
};

// Sheet 11.
class TfrmFTPFinalAction : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPFinalAction(QWidget* AParent = nullptr);
    TFTPFinalAction Run;
    void PrepareInfo(const TFTPTree* ATree);
    void DoActions();
    void AbortActions();
    void CloseInfo();
    bool IsWorking() const { return Run.IsWorking(); }
    bool FinalSuccess() const { return Run.FinalSuccess(); }
    QProgressBar* pbMain = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblProgressValie = nullptr;
    QLabel* lblUploadingLog = nullptr;
    QTreeWidget* lvLog = nullptr;
    QCheckBox* cbAutoClose = nullptr;
};
