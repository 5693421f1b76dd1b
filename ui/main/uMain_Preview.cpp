// The main window's side of the preview pane: what it previews, the hooks
// the pane needs and the full-window preview.
#include "ui/main/uMain.h"

#include <QAction>
#include <QImage>
#include <QLabel>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewFullWindow.h"
#include "preview/ui/uPreviewImage.h"
#include "recovery/ui/uChangeFirstCluster.h"
#include "ui/dialogs/uProperties.h"
#include "ui/main/uFileList.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uStatusBar.h"

void TfMain::WirePreview()
{
    frPreview->OnGetIsFullWindowShowing = [] { return IsPreviewFullWindowShowing(); };
    frPreview->OnSetFullScreenEnabled = [this](bool AEnabled) {
        if (QAction* A = Action("actPreviewFullScreen"))
            A->setEnabled(AEnabled && A->isVisible());
    };
    // List thumbnails: the file list asks the pane for one file at a time.
    frFileList->OnGetThumbnail = [this](int AFileNumber, bool& AAbortedByPreview) {
        return frPreview->GetThumbnail(AFileNumber, AAbortedByPreview);
    };
    frFileList->OnThumbnailAbort = [this] { frPreview->AbortThumbnail(); };
    frFileList->OnThumbnailStart = [this] { frStatusBar->ThumbnailStart(); };
    frFileList->OnThumbnailStop = [this] { frStatusBar->ThumbnailStop(); };
    frFileList->OnThumbnailProgress = [this](double APosition) { frStatusBar->ThumbnailProgress(APosition); };
    frStatusBar->OnThumbnailsAbort = [this] { frFileList->AbortThumbnails(); };
    frPreview->OnHidePreview = [this] {
        if (QAction* A = Action("actPreview"))
            A->trigger();
    };
    // A deleted FAT file with several candidate first clusters: the pane's
    // button opens the chooser on the model's record, and each choice
    // previews the file again.
    OnChangePreview = [this] { ChangePreview(); };
    // The properties dialog's details page asks the pane for a file's details.
    OnGetPreviewDetails = [this](std::int32_t AFileNumber) { return frPreview->GetDetails(AFileNumber); };
    frPreview->OnChangeFirstCluster = [this](std::int32_t AFileNumber) {
        if (Files && !Files->IsWrongNumber(AFileNumber))
            ShowChangeFirstCluster(Files->List[static_cast<std::size_t>(AFileNumber)], false, true);
    };
    frPreview->OnShowFullWindowPreview = [this](int AFileNumber, bool AIsRecoveryList) {
        ShowFullWindowPreview(AFileNumber, AIsRecoveryList);
    };
    frPreview->OnGetSelectedIconIndex = [this](bool AIsRecoveryList) -> int {
        if (AIsRecoveryList)
            return frRecoveryList ? frRecoveryList->SelectedImageIndex() : -1;
        if (!frFileList || !Files)
            return -1;
        const int N = frFileList->GetSelected();
        if (Files->IsWrongNumber(N))
            return -1;
        return Files->List[static_cast<std::size_t>(N)].FileInfo.IconIndex;
    };
    // A previewed picture: its size to the status bar, the picture itself
    // as decoded rather than as scaled for the pane.
    frPreview->OnImageReceived = [this](QLabel* AImage) {
        if (!AImage || !frStatusBar)
            return;
        const auto* Frame = dynamic_cast<const TfrPreviewImage*>(AImage->parentWidget());
        frStatusBar->ImageReceived(Frame ? Frame->Picture() : AImage->pixmap().toImage());
    };
    if (QAction* A = Action("actPreviewFullScreen"))
        connect(A, &QAction::triggered, this, [this] {
            if (frFileList)
                ShowFullWindowPreview(frFileList->GetSelected(), false);
        });
}

QImage TfMain::PreviewPicture() const
{
    if (!frPreview)
        return {};
    for (QWidget* W : frPreview->findChildren<QWidget*>())
        if (const auto* Frame = dynamic_cast<const TfrPreviewImage*>(W))
            if (Frame->isVisible() && !Frame->Picture().isNull())
                return Frame->Picture();
    return {};
}

void TfMain::PreviewPictureToStatusBar()
{
    const QImage Picture = PreviewPicture();
    if (!Picture.isNull() && frStatusBar)
        frStatusBar->ImageReceived(Picture);
}

void TfMain::ChangePreview()
{
    try {
        if (!frPreview || !frFileList)
            return;
        const int N = frFileList->SelectedCount() == 1 ? frFileList->GetSelected() : -1;
        if (frStatusBar && Files && !Files->IsWrongNumber(N))
            frStatusBar->PhotoIndex = Files->List[static_cast<std::size_t>(N)].FileInfo.IconIndex;
        const bool IsFile = ViewCategory == TViewCategory::vcFiles ||
                            ViewCategory == TViewCategory::vcSearchResults;
        if (FShowPreview && IsFile && !PreviewLink.IsFileWrongNumber(N) && !PreviewLink.GetFileIsFolder(N))
            frPreview->PreviewFile(N, false);
        else
            frPreview->ClearPreview();
    } catch (...) {
    }
}

void TfMain::ShowFullWindowPreview(int AFileNumber, bool AIsRecoveryList)
{
    try {
        if (PreviewLink.IsFileWrongNumber(AFileNumber))
            return;
        frPreview->BeforeFullScreen();
        ShowPreviewFullWindow(AFileNumber, AIsRecoveryList, [this](TfrPreview* APanel) {
            APanel->OnGetSelectedIconIndex = frPreview->OnGetSelectedIconIndex;
        });
    } catch (...) {
    }
}
