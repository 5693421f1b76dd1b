// Names from a disk shown as they stand: an "&" in a menu item is not a
// mnemonic, and "<b>" in a hint is not markup.
#pragma once

#include <QString>

#include "ui/common/uMessages.h"

#include <string>

// A menu item's or button's caption for a text shown literally.
inline QString MenuText(const std::string& AText)
{
    return QString::fromStdString(AText).replace('&', "&&");
}

// A tool tip that shows AText literally (Qt would take text that looks like
// markup as rich text): the program's one rule for that, PlainToolTip.
inline QString PlainHint(const QString& AText) { return PlainToolTip(AText); }
inline QString PlainHint(const std::string& AText)
{
    return PlainHint(QString::fromStdString(AText));
}
