// The password dialog of the previews (PDF, spreadsheets, archives): a
// masked box whose OK button is enabled only while it holds text; and the
// panel a preview frame shows in place of an encrypted file.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPixmap;
class QPushButton;
class QWidget;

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

// The password panel of a preview frame: black, 244 x 77, hidden, with the
// 48-pixel picture on the left (none for a null APicture) and the word-wrapped
// caption above the password button on the right (no button when AWithButton
// is false). The widgets carry the object names pnPassword, imgPassword,
// lblPassword and btnPassword.
struct TPreviewPasswordPanel {
    QWidget* pnPassword = nullptr;
    QLabel* imgPassword = nullptr;     // null without a picture
    QLabel* lblPassword = nullptr;
    QPushButton* btnPassword = nullptr;  // null without a button
};
TPreviewPasswordPanel BuildPreviewPasswordPanel(QWidget* AFrame, const QPixmap& APicture, bool AWithButton);
// Centres the panel across AFrame with its top at a third of the free height.
void PlacePreviewPasswordPanel(QWidget* AFrame, QWidget* APanel);
