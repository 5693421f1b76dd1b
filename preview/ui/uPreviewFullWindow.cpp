/*
 * Runs a modal window that previews one file over the screen's work area, one window at a time.
 * ShowPreviewFullWindow stores the new window in a file-wide pointer, lets the caller set up its
 * panel and then blocks in exec() until it closes. Showing the window starts the preview and a
 * short series of focus attempts; closing or destroying it clears the panel.
 */
#include "preview/ui/uPreviewFullWindow.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "preview/ui/uPreview.h"

namespace {
TfPreviewFullWindow* fPreviewFullWindow = nullptr;
}

TfPreviewFullWindow::TfPreviewFullWindow(std::int32_t AFileNumber, bool AIsRecoveryList)
    : FFileNumber(AFileNumber), FRecoveryList(AIsRecoveryList)
{
    setObjectName("fPreviewFullWindow");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    frPreview = new TfrPreview(this);
    frPreview->SetFrameToFullScreen();
    frPreview->OnClose = [this] { close(); };
    Layout->addWidget(frPreview);
    tmrSetFocus = new QTimer(this);
    tmrSetFocus->setInterval(200);
    connect(tmrSetFocus, &QTimer::timeout, this, [this] {
        // The frame on show gets the focus four times while it settles.
        const int Count = FSetFocusTimerCount++;
        // Count is the value before the increment: the ticks see 0, 1, 2 and 3, and the fourth,
        // about 800 ms after showing, stops the timer but still sets the focus.
        if (Count == 3)
            tmrSetFocus->stop();
        frPreview->SetFocusToShowed();
    });
}

TfPreviewFullWindow::~TfPreviewFullWindow()
{
    if (frPreview)
        frPreview->ClearPreview();
}

void TfPreviewFullWindow::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    frPreview->ChangeLanguage();
    frPreview->PreviewFile(FFileNumber, FRecoveryList);
    FSetFocusTimerCount = 0;
    tmrSetFocus->start();
}

void TfPreviewFullWindow::reject()
{
    // Esc: the panel's own handling clears the preview first.
    frPreview->ClearPreview();
    QDialog::reject();
}

void ShowPreviewFullWindow(std::int32_t FileNumber, bool IsRecoveryList,
                           const std::function<void(TfrPreview*)>& AConfigure)
{
    // exec() runs a nested event loop, so a second request can arrive while the window is open; it
    // is dropped here.
    if (fPreviewFullWindow)
        return;
    try {
        auto* Form = new TfPreviewFullWindow(FileNumber, IsRecoveryList);
        // Stored before AConfigure and exec() run, so that the delete below also frees the window
        // when one of them throws. If the constructor throws, the pointer is still null and the
        // delete does nothing.
        fPreviewFullWindow = Form;
        if (AConfigure)
            AConfigure(Form->frPreview);
        // The screen's whole work area even where no window manager
        // maximises (a bare X server, a kiosk session).
        const QWidget* Active = QApplication::activeWindow();
        if (QScreen* Screen = Active ? Active->screen() : QGuiApplication::primaryScreen())
            Form->setGeometry(Screen->availableGeometry());
        Form->setWindowState(Qt::WindowMaximized);
        Form->exec();
    } catch (...) {
    }
    delete fPreviewFullWindow;
    fPreviewFullWindow = nullptr;
}

bool IsPreviewFullWindowShowing()
{
    return fPreviewFullWindow && fPreviewFullWindow->isVisible();
}

TfPreviewFullWindow* PreviewFullWindow()
{
    return fPreviewFullWindow;
}
