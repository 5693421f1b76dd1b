/*
 * Draws a combo box that is not editable with its choice shortened to the room the style leaves
 * for text. ShownText does the cutting, using the field that TextRect asks the style for. Painting
 * and the tool tip both rely on it, so the hint appears exactly when the drawn text differs from
 * the whole.
 */
#include "ui/common/uElidedComboBox.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>

#include "ui/common/uMessages.h"

QRect TElidedComboBox::TextRect() const
{
    QStyleOptionComboBox Option;
    initStyleOption(&Option);
    return style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
}

QString TElidedComboBox::ShownText() const
{
    const QString Whole = currentText();
    if (isEditable())
        return Whole;
    int Room = TextRect().width();
    // The icon and a 4-pixel gap use up part of the field: 120 pixels with a 16-pixel icon leave
    // 100 for the text.
    if (!itemIcon(currentIndex()).isNull())
        Room -= iconSize().width() + 4;
    return fontMetrics().elidedText(Whole, Qt::ElideRight, std::max(Room, 0));
}

void TElidedComboBox::paintEvent(QPaintEvent* AEvent)
{
    if (isEditable()) {
        QComboBox::paintEvent(AEvent);
        return;
    }
    // As QComboBox paints itself, with the label's text cut to the field.
    QStylePainter Painter(this);
    Painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox Option;
    initStyleOption(&Option);
    Painter.drawComplexControl(QStyle::CC_ComboBox, Option);
    // Only the style option is changed, so currentText() is unaffected.
    Option.currentText = ShownText();
    Painter.drawControl(QStyle::CE_ComboBoxLabel, Option);
}

bool TElidedComboBox::event(QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* Help = static_cast<QHelpEvent*>(AEvent);
        if (IsElided())
            QToolTip::showText(Help->globalPos(), PlainToolTip(currentText()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QComboBox::event(AEvent);
}
