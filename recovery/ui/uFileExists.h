// The file-exists dialog: the name a file would take is already used at
// the target; the user replaces, skips or renames, once or for all later
// clashes of the same save.
#pragma once

#include "core/e_uHooks.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TfFileExists : public QDialog {
    Q_OBJECT
public:
    explicit TfFileExists(QWidget* AParent = nullptr);
    // Fills the dialog (folder shown without trailing slashes).
    void Fill(const std::string& AExistingName, const std::string& AFolder, const std::string& ASuggested,
              bool ACanReplace);
    EngineHooks::TRenameResult FRenameResult = EngineHooks::TRenameResult::rrSkip;
    QLabel* lblName = nullptr;
    QLabel* lblPath = nullptr;
    QLabel* imgLogo = nullptr;
    QLineEdit* edNewFileName = nullptr;
    QWidget* pnReplace = nullptr;
    QPushButton* btnReplace = nullptr;
    QPushButton* btnReplaceAll = nullptr;
    QPushButton* btnSkip = nullptr;
    QPushButton* btnSkipAll = nullptr;
    QPushButton* btnRename = nullptr;
    QPushButton* btnRenameAll = nullptr;
    // The folder as the dialog shows it.
    static std::string FolderCaption(const std::string& AFolder);

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void Answer(EngineHooks::TRenameResult AResult);
    void btnRenameClick();
    int FWidth = 0;
};

// The window's ShowFileExists hook.
void ShowFileExistsQt(const std::string& AExistingName, const std::string& AFolder,
                      const std::string& ASuggested, bool ACanReplace,
                      EngineHooks::TRenameResult& ARenameResult, std::string& ANewName);
// Installs the recovery dialogs' hooks (file exists, rename).
void InstallRecoveryDialogHooks();
