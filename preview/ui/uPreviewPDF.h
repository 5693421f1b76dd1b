// The PDF frame: a found PDF page by page at a zoom, with page navigation,
// fit modes, the password panel (the password entered last is tried first
// on every later document), the document information as details and the
// first page as the list thumbnail.
#pragma once

#include <QString>

#include <memory>

#include "preview/ui/uPdfReader.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QPushButton;
class QScrollArea;
class TPreviewIODevice;

// The password last entered for a PDF, for the program's run.
extern QString PDFPassword;

class TfrPreviewPDF : public TPreviewKindFrame {
public:
    explicit TfrPreviewPDF(TfrPreview_main* ADispatcher);
    ~TfrPreviewPDF() override;

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    void AddPopup(QMenu* APopupMenu) override { FPopupMenu = APopupMenu; }

    // The PDF tools apply: a document is on show, not its password panel.
    bool CanShowMenuButtons() const { return pnPassword->isHidden() && PageCount() > 0; }
    bool IsPasswordShown() const;
    int GetCurrentPage() const { return FPage + 1; }
    int PageCount() const;
    void GoPage(int APageNumber);
    void GoFirstPage() { GoPage(1); }
    void GoPrevPage() { GoPage(FPage); }
    void GoNextPage() { GoPage(FPage + 2); }
    void GoLastPage() { GoPage(PageCount()); }
    int GetCurrentZoom() const { return FZoom; }
    void SetZoom(int ANewZoom);
    void ZoomIn();
    void ZoomOut();
    void ZoomFitWidth();
    void ZoomFitPage();
    // Asks for the password and loads the document again with it.
    void btnPasswordClick();
    // Loads the document on show again with APassword (tests; the dialog's
    // OK does the same).
    void TryPassword(const QString& APassword);

    QScrollArea* svPages = nullptr;
    QLabel* imgPage = nullptr;
    QWidget* pnPassword = nullptr;
    QLabel* lblPassword = nullptr;
    QLabel* imgPassword = nullptr;
    QPushButton* btnPassword = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TLoaded;
    void ShowLoadResult(TPdfLoadResult AResult, bool APasswordGiven);
    void RenderPage();
    void ReportNavigate();
    void ReportZoom();
    void CentrePasswordPanel();

    std::shared_ptr<TLoaded> FLoaded;
    int FPage = 0;
    int FZoom = 100;
    QMenu* FPopupMenu = nullptr;
};
