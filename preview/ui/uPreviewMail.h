// The mail frame: a found message, mailbox or The Bat! base as a message
// list (last message first), the chosen message's sender, recipients,
// subject and body (plain, or HTML in the safe document with its inline
// pictures taken from its own attachments), and its attachments, each of
// which the user can save. Also the list thumbnail of a mail file.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "preview/uPreviewMailGeneral.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class TSafeHtmlView;

class TfrPreviewMail : public TPreviewKindFrame {
public:
    explicit TfrPreviewMail(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void AddPopup(QMenu* APopupMenu) override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;

    // Saves the selected attachment; every attachment, one dialog each,
    // stopping at the first the user cancels.
    void SaveAttach();
    void SaveAllAttach();
    // The save dialog: the chosen path for a suggested name, empty when
    // cancelled (tests put their own in).
    std::function<QString(const QString& ASuggestedName)> OnChooseSaveName;

    // Attachments decoded as inline pictures of one HTML body at most, and
    // picture tags of a body shown at most (the rest are left out).
    static constexpr int MaxMailInlinePictures = 256;
    static constexpr int MaxMailHtmlPictures = 1000;

    // The bytes of attachment ANumber of the message on show (empty: none).
    TMailBytes AttachBytes(int ANumber) const;
    // A name a found attachment may be saved under: its base name, cleaned
    // like recovered names.
    static QString SaveNameOfAttachment(const std::string& AName);

    const TMails& Mails() const { return FMails; }
    TPreviewFileType ShownType() const { return FShownType; }
    int ShownMail() const { return FShownMail; }

    QTreeWidget* lvHeaders = nullptr;
    QSplitter* spText = nullptr;
    QWidget* pnText = nullptr;
    QWidget* pnTextHeaders = nullptr;
    QLabel* lblFrom = nullptr;
    QLabel* lblTo = nullptr;
    QLabel* lblSubject = nullptr;
    QLineEdit* edFrom = nullptr;
    QLineEdit* edTo = nullptr;
    QLineEdit* edSubject = nullptr;
    QToolButton* sbtnAttach = nullptr;
    QLabel* lblNoText = nullptr;
    QSplitter* spAttach = nullptr;
    QListWidget* lvAttach = nullptr;
    QStackedWidget* pnBody = nullptr;
    QTextEdit* reMain = nullptr;
    TSafeHtmlView* hvMain = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* lblStatus = nullptr;

private:
    void ApplyLanguage();
    void FillHeaders();
    void lvHeadersChange();
    void ClearShownMail();
    void ShowMail(int AIndex, int ARow);
    void LoadHtmlImages(const QString& AHtml);
    bool SaveAttachment(int ANumber);
    QString CountText() const;

    std::shared_ptr<const std::vector<std::uint8_t>> FStream;
    TMails FMails;
    TPreviewFileType FShownType = TPreviewFileType::ftUnknown;
    int FShownMail = -1;
    bool HeadersUpdating = false;
    int FHtmlImageNumber = 0;
    QMenu* FPopup = nullptr;
};
