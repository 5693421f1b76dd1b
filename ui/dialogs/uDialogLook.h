// What the about box and the community dialog share: a white ground,
// thin grey separator lines, literal language texts, and showing a dialog
// modally at its remembered position.
#pragma once

#include "ui/common/uMessages.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFrame>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

inline void MakeDialogWhite(QWidget* AWidget)
{
    AWidget->setAutoFillBackground(true);
    QPalette Pal = AWidget->palette();
    Pal.setColor(QPalette::Window, Qt::white);
    AWidget->setPalette(Pal);
}

// A one-pixel line in the colour 14277081 (Windows value).
inline QFrame* DialogSeparator(QWidget* AParent, const char* AName)
{
    auto* Line = new QFrame(AParent);
    Line->setObjectName(AName);
    Line->setFixedHeight(1);
    Line->setAutoFillBackground(true);
    QPalette Pal = Line->palette();
    Pal.setColor(QPalette::Window, QColor(0xD9, 0xD9, 0xD9));
    Line->setPalette(Pal);
    return Line;
}

// A language text as a button's caption: "&" is no mnemonic.
inline QString LiteralCaption(const std::string& AText) { return QString::fromStdString(AText).replace('&', "&&"); }

template <typename TDialog>
void ShowDialogModal()
{
    try {
        TDialog Dialog(QApplication::activeWindow());
        SaveRestoreFormPosition(&Dialog, true);
        Dialog.exec();
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
    }
}

// The frame both dialogs share: white, the picture ("imgMain") on top, the
// information panel ("pnInformation", whose column AFill fills) under it,
// and OK at the bottom right, which closes with OK.
struct TPictureDialog {
    QLabel* Picture = nullptr;
    QWidget* Information = nullptr;
    QPushButton* Ok = nullptr;
};
inline TPictureDialog BuildPictureDialog(QDialog* ADialog, const char* AName,
                                         const std::function<void(QWidget*, QVBoxLayout*)>& AFill)
{
    TPictureDialog R;
    ADialog->setObjectName(AName);
    ADialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    MakeDialogWhite(ADialog);
    auto* Column = new QVBoxLayout(ADialog);
    Column->setContentsMargins(0, 0, 0, 12);
    R.Picture = new QLabel(ADialog);
    R.Picture->setObjectName("imgMain");
    Column->addWidget(R.Picture);
    R.Information = new QWidget(ADialog);
    R.Information->setObjectName("pnInformation");
    auto* Info = new QVBoxLayout(R.Information);
    Info->setContentsMargins(24, 12, 24, 12);
    AFill(R.Information, Info);
    Info->addWidget(DialogSeparator(R.Information, "sh2"));
    Column->addWidget(R.Information);
    Column->addStretch(1);
    auto* Bottom = new QHBoxLayout();
    Bottom->setContentsMargins(0, 0, 12, 0);
    Bottom->addStretch(1);
    R.Ok = new QPushButton(ADialog);
    R.Ok->setObjectName("btnOk");
    R.Ok->setDefault(true);
    QObject::connect(R.Ok, &QPushButton::clicked, ADialog, &QDialog::accept);
    Bottom->addWidget(R.Ok);
    Column->addLayout(Bottom);
    return R;
}
