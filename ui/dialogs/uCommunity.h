// The community dialog: a picture, a short text and up to five buttons
// that open the maker's pages on social networks; a button shows only when
// its link has an address (in this edition none has).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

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

void ShowCommunity();
