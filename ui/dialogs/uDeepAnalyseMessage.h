// The deep-scan prompt: before the signature search of a drive the user
// confirms it and may restrict it to chosen file types, picked in a tree of
// the searchable types grouped by kind. The confirmed choice filters every
// file that the search finds.
#pragma once

#include "core/e_uFolderTree.h"

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;
class TFolderTreeAdapter;

enum class TMasterFileChoice { fcAll, fcTypes };

struct TMasterFile {
    TMasterFileChoice FileChoice = TMasterFileChoice::fcAll;
    std::vector<std::string> FileTypes;  // ".JPG": a dot and the upper-case extension
};

// The last confirmed choice; all files until a prompt is confirmed.
extern TMasterFile DeepAnalyseFileTypes;

// The file-type chooser, a page of its host.
class TfrmMasterFileTypes : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterFileTypes(QWidget* AParent = nullptr);
    ~TfrmMasterFileTypes() override;

    QRadioButton* rbAllFiles = nullptr;
    QRadioButton* rbFileTypes = nullptr;
    QTreeView* tvFileTypes = nullptr;
    QToolButton* sbtnSelectAll = nullptr;
    QToolButton* sbtnClearSelection = nullptr;
    QToolButton* sbtnInvertSelection = nullptr;
    QAction* actSelectAll = nullptr;
    QAction* actClearSelection = nullptr;
    QAction* actInvertSelection = nullptr;
    QAction* miSelect = nullptr;
    QAction* miExpandAll = nullptr;
    QAction* miCollapseAll = nullptr;
    QMenu* pmMain = nullptr;
    TFolderTreeAdapter* Tree() const { return FTree; }

    // Check boxes for every node added from now on (the host switches them on).
    void EnableCheckBoxes();
    void PrepareInfo();
    void PostInfo();
    void ChangeLanguage();
    bool IsFilesChosen() const;
    bool CanFileBeAdded(const std::string& anExt) const;
    const TMasterFile& FileTypes() const { return FFileTypes; }
    // A check changed on ANode: its ancestors are checked when it is, its
    // descendants take its state.
    void NodeCheckChanged(TTreeNode ANode);
    void UpdateActions();
    void SelectAll(bool AChecked);
    void InvertSelection();

private:
    void FillTree();
    TFolderTreeAdapter* FTree = nullptr;
    TMasterFile FFileTypes;
    bool FPropagating = false;
};

class TfDeepAnalyseMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfDeepAnalyseMessage(QWidget* AParent = nullptr);
    ~TfDeepAnalyseMessage() override;

    TfrmMasterFileTypes* frmMasterFileTypes = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* imgLogo = nullptr;
    QLabel* imgWizard = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void ApplyLanguage();
    void btnOkClick();

protected:
    void showEvent(QShowEvent* AEvent) override;
};

// Shows the prompt modally; True when it closed with OK. False at once
// while a prompt is already open.
bool ShowDeepAnalyseMessage(QWidget* AParent = nullptr);
bool IsDeepAnalyseMessageShowing();
// The prompt while it exists (tests answer it).
TfDeepAnalyseMessage* DeepAnalyseMessage();
// Whether a found file of extension AExt (".jpg") passes the confirmed
// choice; True on any error.
bool CanDeepFileBeAdded(const std::string& AExt);
