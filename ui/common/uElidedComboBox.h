// A drop-down list whose shown choice never ends mid-glyph: where the box is
// narrower than the choice, the text ends in "…" and the whole choice shows
// as the box's hint. currentText() always holds the whole text.
#pragma once

#include <QComboBox>

class TElidedComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // The choice as drawn: cut with "…" where the edit field ends.
    QString ShownText() const;
    bool IsElided() const { return ShownText() != currentText(); }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    bool event(QEvent* AEvent) override;

private:
    QRect TextRect() const;
};
