// The rename dialog: a found file or folder name that cannot be saved as it
// stands; the user types a new one, lets the bad characters be replaced,
// or skips it or every further such name.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfRename : public QDialog {
    Q_OBJECT
public:
    TfRename(bool AIsFolder, const std::string& AFileName, QWidget* AParent = nullptr);
    QLineEdit* edOldFileName = nullptr;
    QLineEdit* edNewFileName = nullptr;
    QCheckBox* cbReplaceSymbols = nullptr;
    QLineEdit* edUnknownSymbols = nullptr;
    QPushButton* btnRename = nullptr;
    QPushButton* btnSkip = nullptr;
    QPushButton* btnSkipAll = nullptr;
    int FModalResult = 7;
    void btnRenameClick();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void UpdateRename();
    bool FIsFolder = false;
};

// The window's ShowRename hook: 1 rename, 7 skip, 13 skip all, 2 closed.
int ShowRenameQt(bool AIsFolder, std::string& AFileName);
