// The program settings dialog: five of the settings variables on two sheets
// and the file managers' "Recover deleted files" entry. OK changes only the
// variables (they reach Settings.ini when the main window closes, like every
// setting) and writes or removes the entry's files when its box changed.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QPushButton;
class QTabWidget;
class QWidget;

class TfSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfSettings(QWidget* AParent = nullptr);

    QTabWidget* pcMain = nullptr;
    QWidget* tsMain = nullptr;
    QWidget* tsMaster = nullptr;
    QCheckBox* cbDontAskOnClose = nullptr;
    QCheckBox* cbEncryptedInColor = nullptr;
    QCheckBox* cbContextMenu = nullptr;
    QCheckBox* cbMasterShowOnStartup = nullptr;
    QCheckBox* cbMasterRemember = nullptr;
    QCheckBox* cbMasterAutoclose = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Where the entry's files go and what they start (tests point both
    // elsewhere); by default the user's data folder and this program.
    std::string DataHome;
    std::string ProgramPath;
    // What OK calls when the colour setting changed (the main window's
    // file lists repaint).
    std::function<void()> OnColourSettingChanged;

    void ApplyLanguage();
    void LoadSettings();
    void SaveSettings();
    void UpdateContextMenuState();
    // Writes or removes the entry's files; a failure is shown by name.
    void RegisterContextMenu(bool ARegister);

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void btnOkClick();
    bool FEncryptedInColor = false;
    bool FContextMenu = false;
};

// Shows the dialog modally at its remembered position; AOnDialog (tests)
// sees it before it shows.
void ShowSettings(const std::function<void(TfSettings&)>& AOnDialog = {});
// The open dialog, or nullptr (tests).
TfSettings* SettingsDialog();
// Repaints the main window's file lists (the colour setting changed).
void RepaintMainFileLists();
