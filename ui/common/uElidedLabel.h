// A one-line label that never cuts its text mid-glyph: what does not fit
// its width ends in "…", and the whole text shows as its hint (unless the
// label carries a hint of its own). text() always holds the whole text.
#pragma once

#include <QLabel>

class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The text as drawn: cut with "…" where the contents width ends.
    QString ShownText() const;
    bool IsElided() const { return ShownText() != text(); }
    // The hint a pointer resting on the label shows.
    QString EffectiveToolTip() const;
    // Laid out beside others, the label may shrink below its text.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    bool event(QEvent* AEvent) override;
};
