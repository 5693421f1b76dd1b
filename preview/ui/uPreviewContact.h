// The contact frame: a found vCard file (one or more cards) or Windows
// Contacts file as a list of names (when there is more than one), and the
// chosen person's picture, name and details; also the list thumbnail.
// A picture is only ever the one embedded in the file, or the built-in one.
#pragma once

#include "preview/uPreviewContactRead.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QListWidget;
class QSplitter;
class QStatusBar;
class QTextBrowser;

class TfrPreviewContact : public TPreviewKindFrame {
public:
    explicit TfrPreviewContact(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;

    int GetHeadersHeight() const;
    void SetHeadersHeight(int ANewHeight);

    const TContactInfos& Contacts() const { return arInfo; }
    int ShownContact() const { return FShownContact; }
    // Whether the picture on show is the built-in one.
    bool ShowsBuiltInPicture() const { return FBuiltInPicture; }

    QListWidget* lvHeaders = nullptr;
    QSplitter* spText = nullptr;
    QWidget* pnHeader = nullptr;
    QLabel* imgPicture = nullptr;
    QLabel* lblHeader = nullptr;
    QTextBrowser* reMain = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* lblStatus = nullptr;

private:
    void FillHeaders();
    void ShowContact(int AIndex);

    TContactInfos arInfo;
    int FCardCount = 0;
    int FShownContact = -1;
    bool HeadersUpdating = false;
    bool FBuiltInPicture = true;
    int FHeadersHeight = -1;
};

// The picture of a contact: the embedded bytes when they decode to a
// picture of some area, else the built-in picture; ABuiltIn tells which.
QImage ContactPicture(const TContactInfo& AInfo, bool* ABuiltIn = nullptr);
