// The user's side of the file list: how a change of the selection reaches
// the main window, and what the keys do.
#include "ui/main/uFileList.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QTimer>
#include <QTreeView>

void TfrFileList::tmrOnChangedTimer()
{
    if (FPreviewChanging)
        return;
    FPreviewChanging = true;
    try {
        tmrOnChanged->stop();
        // The whole selection counts: A+B then A+C is a change even though
        // the first row and the count stay.
        std::vector<std::int64_t> Selection = SelectedFileNumbers();
        if (!FSelectionReported || Selection != FReportedSelection) {
            FReportedSelection = std::move(Selection);
            FSelectionReported = true;
            if (OnSelectionChanged)
                OnSelectionChanged();
        }
    } catch (...) {
    }
    FPreviewChanging = false;
}

bool TfrFileList::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        if (AEvent->type() == QEvent::KeyPress && (AWatched == lvDetails || AWatched == lvIcons) &&
            KeyDown(*static_cast<QKeyEvent*>(AEvent)))
            return true;
    } catch (...) {
    }
    return QFrame::eventFilter(AWatched, AEvent);
}

bool TfrFileList::KeyDown(QKeyEvent& AKey)
{
    const auto Trigger = [this](const char* AName) {
        QAction* A = OnGetAction ? OnGetAction(AName) : nullptr;
        if (A && A->isEnabled())
            A->trigger();
    };
    const bool Alt = AKey.modifiers() & Qt::AltModifier;
    switch (AKey.key()) {
    case Qt::Key_Backspace:
        if (OnBackClicked)
            OnBackClicked();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (Alt) {
            Trigger("actProperties");
            return true;
        }
        if (SelectedCount() != 1)
            return true;
        const std::int64_t File = GetSelected();
        if (!Files || File < 0 || Files->IsWrongNumber(static_cast<std::int32_t>(File)))
            return true;
        Trigger(Files->List[static_cast<std::size_t>(File)].FileInfo.blnFolder ? "actOpen" : "actPreviewFullScreen");
        return true;
    }
    case Qt::Key_Escape:
        if (Analysing) {
            Trigger("actStopAnalyse");
        } else if (Searching) {
            if (OnStopSearching)
                OnStopSearching();
            QCoreApplication::processEvents();
        }
        return true;
    case Qt::Key_Delete: {
        QAction* A = OnGetAction ? OnGetAction("actCloseDisk") : nullptr;
        if (A && A->isVisible() && A->isEnabled())
            A->trigger();
        return true;
    }
    case Qt::Key_F5:
        Trigger("actRefresh");
        return true;
    default:
        break;
    }
    return false;
}
