// The web-page frame: a found HTML page in the safe document (no pictures
// from anywhere, no links followed), its title and head as details, and the
// top of the page as the list thumbnail.
#pragma once

#include <atomic>

#include "preview/ui/uPreviewFrame.h"

class TSafeHtmlView;

class TfrPreviewHtml : public TPreviewKindFrame {
public:
    explicit TfrPreviewHtml(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;

    TSafeHtmlView* hvMain = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    std::atomic<int> FLayoutWidth{400};
};
