// The about box: the program's picture, version, the maker's notice and
// two links (the web site and the about page).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;
class QWidget;

// A label that opens a link when clicked, underlined while the pointer is
// over it.
class TLinkLabel;

class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* AParent = nullptr);
    QLabel* imgMain = nullptr;
    QWidget* pnInformation = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    TLinkLabel* lblWeb = nullptr;
    TLinkLabel* lblSupport = nullptr;
    QPushButton* btnOk = nullptr;
    void ApplyLanguage();

protected:
    void showEvent(QShowEvent* AEvent) override;
};

void ShowAboutBox();
