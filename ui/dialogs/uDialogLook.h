// What the about box and the community dialog share: a white ground,
// thin grey separator lines, literal language texts, and showing a dialog
// modally at its remembered position.
#pragma once

#include "ui/common/uMessages.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QString>
#include <QWidget>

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
