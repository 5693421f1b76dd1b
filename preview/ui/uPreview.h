// The preview pane: a header (title, progress bar, full-screen and close
// buttons), the dispatcher in the middle and a tool strip whose tools
// follow the kind on show. The main window owns one; the full-window
// preview owns a second, switched to full-window mode.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>

#include "preview/uPreviewDetails.h"
#include "preview/uPreviewKinds.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;
class QWidget;
class TfrPreview_main;

class TfrPreview : public QFrame {
    Q_OBJECT
public:
    explicit TfrPreview(QWidget* AOwner);
    ~TfrPreview() override;

    virtual void ChangeLanguage();

    void PreviewFile(std::int32_t FileIndex, bool IsRecoveryList);
    void ClearPreview();
    // A list thumbnail of one file; false without work for a wrong number,
    // a folder, or a file whose thumbnail was made already.
    bool GetThumbnail(std::int32_t FileIndex, bool& AbortedByPreview);
    void AbortThumbnail();
    TDetails GetDetails(std::int32_t FileIndex);
    void SetFocusToShowed();
    void BeforeFullScreen();
    QLabel* GetImage() const;
    bool IsPreviewedImage() const;
    bool IsRecoveryListPreview() const;
    void SetFrameToFullScreen();

    TfrPreview_main* frPreview_main = nullptr;
    bool MultimediaMute = false;
    double MultimediaVolume = 1;
    bool IsFullScreen = false;

    // Fired when the full-window preview is to close.
    std::function<void()> OnClose;
    std::function<void(QLabel* AImage)> OnImageReceived;

    // What the panel needs of the main window.
    std::function<bool()> OnGetIsFullWindowShowing;
    std::function<void(bool AEnabled)> OnSetFullScreenEnabled;
    std::function<void()> OnHidePreview;
    std::function<void(std::int32_t FileIndex, bool IsRecoveryList)> OnShowFullWindowPreview;
    // The 48-pixel image index of the item selected in the recovery list
    // (IsRecoveryList) or the file list; -1 when nothing is selected.
    std::function<int(bool IsRecoveryList)> OnGetSelectedIconIndex;
    // Opens the change-first-cluster dialog for a file (hidden tool while
    // unassigned).
    std::function<void(std::int32_t FileIndex)> OnChangeFirstCluster;

    // Controls, by their names.
    QFrame* pnHeader = nullptr;
    QLabel* lblHeader = nullptr;
    QProgressBar* pgMain = nullptr;
    QToolButton* sbtnFullScreen = nullptr;
    QToolButton* sbtnClose = nullptr;
    QFrame* pnMenu = nullptr;
    QToolBar* tbChangeFirstCluster = nullptr;
    QToolBar* tbImage = nullptr;
    QWidget* pnMultimedia = nullptr;
    QWidget* pnPDF = nullptr;
    QWidget* pnArchive = nullptr;
    QLabel* lblMultimediaInfo = nullptr;
    QToolButton* tbtnMultimediaVolume = nullptr;
    QLabel* lblPDFPages = nullptr;
    QLineEdit* edPDFPages = nullptr;
    QLabel* lblPDFZoom = nullptr;
    QLineEdit* edPDFZoom = nullptr;
    QToolButton* tbtnArchiveView = nullptr;
    QLabel* lblArchiveInfo = nullptr;
    QMenu* pmImage = nullptr;
    QMenu* pmMultimedia = nullptr;
    QMenu* pmPDF = nullptr;
    QMenu* pmArchive = nullptr;
    QMenu* pmMail = nullptr;

    // The panel's actions by name ("actRotate90Left"...); nullptr for none.
    QAction* Action(const char* AName) const;

    // Handlers of the dispatcher's events (public for tests).
    void SetChangeFirstClusterVisible(bool Value);
    void StatusChanged(bool Finished);
    void TypeChanged(TPreviewType AType);
    void ProgressChanged(double x);
    void MultimediaVolumeChanged(bool Mute, double Volume);
    void MultimediaPaused(bool Paused);
    void ArchiveViewStyleChanged(int ViewStyle);
    void ArchiveInfoChanged(int Count, bool HasSize, std::int64_t Size);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    QAction* MakeAction(const char* AName, const QString& ACaption);
    void ArrangeRightParts();
    void CloseClicked();
    void LeavePDFBox(QLineEdit* ABox, QLabel* ALabel, bool AApply);

    bool FChangeFirstClusterShown = false;
};
