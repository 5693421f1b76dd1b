// The about box and the community dialog.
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

class TfCommunity : public QDialog {
    Q_OBJECT
public:
    explicit TfCommunity(QWidget* AParent = nullptr);
    QLabel* imgMain = nullptr;
    QWidget* pnButtons = nullptr;
    // Facebook, Twitter, Linkedin, VK, YouTube: picture index and link
    // number are the button's position.
    QPushButton* Buttons[5] = {};
    QLabel* lblInfo = nullptr;
    QPushButton* btnOk = nullptr;
    void ApplyLanguage();

protected:
    void showEvent(QShowEvent* AEvent) override;
};

void ShowAboutBox();
void ShowCommunity();
