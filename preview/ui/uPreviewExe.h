// The executable frame: a found Windows program's or library's own icon
// (or its type's icon), its name and type, and twelve version properties
// in a two-column list; the list thumbnail is a card with the same facts.
// The facts are read on the worker (uPreviewExe.h); nothing is loaded or
// run.
#pragma once

#include <QImage>

#include "preview/uPreviewExe.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QTreeWidget;

class TfrPreviewExe : public TPreviewKindFrame {
public:
    explicit TfrPreviewExe(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;

    // The best icon of the facts as a picture at its own size; null
    // without one (or when it does not decode).
    static QImage IconImage(const PreviewExe::TExeFacts& AFacts);
    // The scan options of the window: candidates count only when they
    // decode as icons.
    static PreviewExe::TScanOptions ScanOptions(bool AThumbnail);

    bool FirstStart = true;
    QWidget* pnHeader = nullptr;
    QLabel* imgIcon = nullptr;
    QLabel* lblName = nullptr;
    QLabel* lblType = nullptr;
    QWidget* pnProperties = nullptr;
    QTreeWidget* lvMain = nullptr;
};
