/*
 * Builds the empty shell of a wizard in one pass and returns pointers to its parts. Every widget
 * hangs off ADialog through Qt parenting, so the dialog deletes them and TWizardFrame only borrows
 * them. Heading text, sheet contents, button captions and click handling are left to the caller,
 * whose dialog must not have a layout yet.
 */
#include "ui/common/uWizardFrame.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

TWizardFrame BuildWizardFrame(QDialog* ADialog, int ASheets, const char* ACommentName)
{
    TWizardFrame f;
    ADialog->setModal(true);
    ADialog->resize(714, 491);
    ADialog->setMinimumSize(600, 400);
    auto* column = new QVBoxLayout(ADialog);
    column->setContentsMargins(0, 0, 0, 8);

    auto* top = new QWidget(ADialog);
    top->setObjectName("pnTop");
    top->setAutoFillBackground(true);
    // The white shows only because autoFillBackground is on. The text colour is fixed along with
    // it, so that a dark desktop theme cannot put light text on the white band.
    QPalette p = top->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    top->setPalette(p);
    top->setFixedHeight(61);
    auto* topColumn = new QVBoxLayout(top);
    f.Heading = new QLabel(top);
    f.Heading->setObjectName("lblHeading");
    f.Heading->setTextFormat(Qt::PlainText);
    QFont bold = f.Heading->font();
    bold.setBold(true);
    f.Heading->setFont(bold);
    f.Comment = new QLabel(top);
    f.Comment->setObjectName(ACommentName);
    f.Comment->setTextFormat(Qt::PlainText);
    f.Comment->setWordWrap(true);
    topColumn->addWidget(f.Heading);
    topColumn->addWidget(f.Comment);
    column->addWidget(top);

    f.Pages = new QStackedWidget(ADialog);
    f.Pages->setObjectName("pcMain");
    for (int i = 0; i < ASheets; ++i) {
        auto* sheet = new QWidget(f.Pages);
        sheet->setObjectName(QString("ts%1").arg(i));
        auto* l = new QVBoxLayout(sheet);
        l->setContentsMargins(12, 8, 12, 8);
        f.Pages->addWidget(sheet);
    }
    // Stretch 1 gives the sheets the extra height when the dialog grows; the band stays at 61
    // pixels.
    column->addWidget(f.Pages, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(12, 0, 12, 0);
    const auto button = [&](QPushButton*& AButton, const char* AName) {
        AButton = new QPushButton(ADialog);
        AButton->setObjectName(AName);
        AButton->setMinimumSize(80, 25);
    };
    button(f.Help, "btnHelp");
    f.Help->setShortcut(QKeySequence(Qt::Key_F1));
    button(f.Back, "btnBack");
    button(f.Next, "btnNext");
    button(f.Close, "btnClose");
    buttons->addWidget(f.Help);
    // The stretch keeps Help at the left edge and the other three buttons together at the right.
    buttons->addStretch(1);
    buttons->addWidget(f.Back);
    buttons->addWidget(f.Next);
    buttons->addWidget(f.Close);
    column->addLayout(buttons);
    return f;
}
