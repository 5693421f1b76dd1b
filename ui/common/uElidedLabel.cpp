/*
 * Draws a label's single plain line shortened to its contents width and offers the whole text as a
 * tool tip. Painting, hint and IsElided share ShownText, so they agree on whether something was
 * cut.
 */
#include "ui/common/uElidedLabel.h"

#include <QHelpEvent>
#include <algorithm>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "ui/common/uMessages.h"

QString TElidedLabel::ShownText() const
{
    const QString Whole = text();
    // Wrapped, rich and multi-line texts are left whole, as elidedText handles one plain line.
    if (wordWrap() || textFormat() == Qt::RichText || Whole.contains(QLatin1Char('\n')))
        return Whole;
    return fontMetrics().elidedText(Whole, Qt::ElideRight, std::max(contentsRect().width(), 0));
}

QString TElidedLabel::EffectiveToolTip() const
{
    if (!toolTip().isEmpty())
        return toolTip();
    return IsElided() ? PlainToolTip(text()) : QString();
}

QSize TElidedLabel::minimumSizeHint() const
{
    if (wordWrap())
        return QLabel::minimumSizeHint();
    const QSize Hint = QLabel::minimumSizeHint();
    // Caps the minimum at the width of one wide letter and the ellipsis, so a layout may squeeze
    // the label; a shorter text keeps its own smaller hint.
    return {std::min(Hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("W…"))), Hint.height()};
}

void TElidedLabel::paintEvent(QPaintEvent* AEvent)
{
    const QString Shown = ShownText();
    if (Shown == text() || !pixmap().isNull()) {
        QLabel::paintEvent(AEvent);
        return;
    }
    QPainter Painter(this);
    // QLabel's painting is bypassed here, so the frame has to be drawn too.
    drawFrame(&Painter);
    style()->drawItemText(&Painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), Shown,
                          foregroundRole());
}

bool TElidedLabel::event(QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString Tip = EffectiveToolTip();
        auto* Help = static_cast<QHelpEvent*>(AEvent);
        if (Tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(Help->globalPos(), Tip, this);
        return true;
    }
    return QLabel::event(AEvent);
}
