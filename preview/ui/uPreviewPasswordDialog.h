// The password dialog of the previews (PDF, spreadsheets, archives): a
// masked box whose OK button is enabled only while it holds text.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TfPreviewPasswordDialog : public QDialog {
public:
    explicit TfPreviewPasswordDialog(QWidget* AParent = nullptr);

    QLabel* lblCaption = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void edPasswordChange();
};

// Shows the dialog modally; true with the entered text when closed with OK.
bool ShowPreviewPasswordDialog(QWidget* AParent, QString& APassword);
