// The archive frame: the entries of a found archive or disk image as a
// browsable folder tree, one folder at a time with a ".." row to go up, in
// four view styles (large icons, details, icons, list), with the count and
// size of the shown or selected entries for the status strip, a password
// panel when encryption keeps the archive from being listed, and a list
// thumbnail of the top-level names. The listing runs on the worker
// (uPreviewArchive.h); the rows are served on demand from a model.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "preview/uPreviewArchive.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QItemSelectionModel;
class QAbstractItemView;
class TArchiveListModel;
class TPreviewByteSource;

class TfrPreviewArchive : public TPreviewKindFrame {
public:
    explicit TfrPreviewArchive(TfrPreview_main* ADispatcher);
    ~TfrPreviewArchive() override;

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void AddPopup(QMenu* APopupMenu) override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;

    // The view buttons apply: a list is on show, not the password panel.
    bool CanShowMenuButtons() const { return !IsPasswordProtected; }
    // 0 large icons, 1 details, 2 icons, 3 list.
    void ChangeViewStyle(int aListViewStyle);
    // 0 -> 2 -> 3 -> 1 -> 0.
    void SetNextViewStyle();
    // Shows folder entry ADir (-1: the top level).
    void ShowDir(int ADir);
    void GoUp();
    // Double-click or Enter on a row: ".." goes up, a folder opens.
    void OpenRow(int ARow);
    void SelectAll();
    void btnPasswordClick();
    // Lists the archive on show again with APassword, which is kept for
    // the rest of the run (the dialog's OK does the same).
    void TryPassword(const QString& APassword);

    // The row texts (tests, screenshots): caption, type, size.
    int RowCount() const;
    QString RowText(int ARow, int AColumn) const;
    // The view in use for the current style.
    QAbstractItemView* lvMain() const;

    PreviewArchive::TFilesInfo ArchiveFiles;
    int ShownDir = -1;
    std::vector<int> ShownItems;
    int ViewStyle = -1;
    std::string PreviewedFileName;
    bool IsPasswordProtected = false;

    QStackedWidget* pnList = nullptr;
    QTreeView* lvDetails = nullptr;  // details style
    QListView* lvIcons = nullptr;    // icon and list styles
    QWidget* pnPassword = nullptr;
    QLabel* lblPassword = nullptr;
    QLabel* imgPassword = nullptr;
    QPushButton* btnPassword = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TListed;
    void ShowListed(const TListed& AListed);
    void ShowPasswordPanel(bool APasswordTried);
    void ShowList();
    void ReportInfo();
    bool HandleKey(QKeyEvent* AEvent);
    bool HasUpRow() const { return ShownDir != -1; }
    // The entry of a row; -1 for ".." and rows beyond the entries.
    int EntryOfRow(int ARow) const;
    std::vector<int> SelectedRows() const;
    void CentrePasswordPanel();

    TArchiveListModel* FModel = nullptr;
    QItemSelectionModel* FSelection = nullptr;
    std::shared_ptr<TPreviewByteSource> FSource;
    QMenu* FPopupMenu = nullptr;
};
