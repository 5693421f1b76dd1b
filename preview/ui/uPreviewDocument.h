// The document frame: the plain text of a found word-processor,
// OpenDocument, WordPerfect, Write or Palm document on a page, its summary
// as details, the first characters of its text as the list thumbnail; a
// password-protected Word document shows the password panel.
#pragma once

#include "preview/uDocumentText.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QTextEdit;

class TfrPreviewDocument : public TPreviewKindFrame {
public:
    explicit TfrPreviewDocument(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;

    bool IsPasswordShown() const;

    QFrame* pnDocument = nullptr;
    QTextEdit* reMain = nullptr;
    QWidget* pnPassword = nullptr;
    QLabel* lblPassword = nullptr;
    QLabel* imgPassword = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void ShowPasswordPanel(bool AShow);
};
