/*
 * Runs a caller's job on the GUI thread inside a modal, frameless window that lives on the stack
 * of ShowSearchProgress. That function sets the callbacks and the heading first; exec() then shows
 * the window, showEvent starts a single-shot timer, and the timer's handler runs the job and ends
 * exec() with accept(). While the job runs it holds the GUI thread, so the Cancel button can react
 * only when the job lets Qt process events.
 */
#include "ui/dialogs/uSearchProgress.h"

#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uSystemIcons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

TfSearchProgress* GSearchProgress = nullptr;

}  // namespace

TfSearchProgress::TfSearchProgress(QWidget* AParent) : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("fSearchProgress");
    setFixedSize(320, 110);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF7));
    setPalette(p);
    setStyleSheet("TfSearchProgress { border: 1px solid #D9D9D9; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 12);
    imgMain = new QLabel(this);
    imgMain->setFixedSize(48, 48);
    // Either global may still be null; the label then stays empty but keeps its 48 x 48 place.
    if (frGeneral && SystemIcons)
        imgMain->setPixmap(frGeneral->ilFiles48.Get(SystemIcons->Search));
    row->addWidget(imgMain, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    lblHeader = new QLabel(this);
    lblHeader->setObjectName("lblHeader");
    lblHeader->setTextFormat(Qt::PlainText);
    column->addWidget(lblHeader);
    column->addStretch(1);
    btnCancel = new QPushButton(QString::fromStdString(Lang_e_Controls[1]), this);
    btnCancel->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    tmrRunCode = new QTimer(this);
    // One shot per show. Going through the timer makes the job run inside exec()'s event loop, so
    // the accept() after it has a loop to end.
    tmrRunCode->setSingleShot(true);
    tmrRunCode->setInterval(1);
    connect(tmrRunCode, &QTimer::timeout, this, [this] {
        try {
            // An exception from the job stops here, because it must not travel through Qt's event
            // dispatch and accept() has to follow in either case.
            if (OnRunCode)
                OnRunCode();
        } catch (...) {
        }
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        // Cancel only passes the request on. It does not close the window, since the job may still
        // be on the stack beneath this handler.
        if (OnCancel)
            OnCancel();
        ProcessMessages();
    });
}

void TfSearchProgress::SetHeading(const std::string& AText)
{
    QString t = QString::fromStdString(AText).trimmed();
    const std::string heading =
        t.isEmpty() ? Lang_StatusBar[5] : FormatLangText(Lang_StatusBar[4], {t.toStdString()});
    const QFontMetrics fm(lblHeader->font());
    // The text gets 320 - 20 - 48 - 20 - 12 = 220 pixels: the window less its side margins, the
    // icon and 12 more. The tooltip keeps the uncut heading.
    lblHeader->setText(fm.elidedText(QString::fromStdString(heading), Qt::ElideRight, 320 - 20 - 48 - 20 - 12));
    lblHeader->setToolTip(QString::fromStdString(heading));
}

void TfSearchProgress::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    tmrRunCode->start();
}

void TfSearchProgress::reject()
{
    // Escape and the close box act as Cancel: the window closes when the
    // job has returned.
    btnCancel->click();
}

TfSearchProgress* SearchProgress() { return GSearchProgress; }

void ShowSearchProgress(QWidget* AOwner, const std::string& AText, std::function<void()> ARunCode,
                        std::function<void()> ACancel)
{
    QWidget* owner = AOwner;
    if (!owner)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "fMain") {
                owner = w;
                break;
            }
    TfSearchProgress window(owner);
    window.OnRunCode = std::move(ARunCode);
    window.OnCancel = std::move(ACancel);
    window.SetHeading(AText);
    // The fixed size makes width() valid before the window shows: an owner at x 100 and 1000 wide
    // puts it at 100 + (1000 - 320) / 2 = 440.
    if (owner)
        window.move(owner->x() + (owner->width() - window.width()) / 2,
                    owner->y() + (owner->height() - window.height()) / 2);
    GSearchProgress = &window;
    window.exec();
    GSearchProgress = nullptr;
}
