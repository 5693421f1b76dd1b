/*
 * Connects the tool bar's PDF and multimedia commands, and the page and zoom boxes, to the frame
 * of their kind. The frame is looked up when a command fires rather than when it is connected, so
 * a frame that is created or replaced later is still reached. ConnectKindTools needs the panel's
 * actions, edit boxes and frPreview_main to exist already.
 */
#include "preview/ui/uPreviewTools.h"

#include <QAction>
#include <QLineEdit>
#include <QToolButton>

#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewMultimedia.h"
#include "preview/ui/uPreviewPDF.h"
#include "preview/ui/uPreview_main.h"

namespace {

// An action the panel does not have is skipped. APanel is the context of the connection, so it
// ends with the panel; when the kind has no frame of type TFrame, the cast gives null and the
// command does nothing.
template <typename TFrame, typename TCall>
void Forward(TfrPreview* APanel, const char* AAction, TPreviewType AType, TCall ACall)
{
    QAction* action = APanel->Action(AAction);
    if (!action)
        return;
    QObject::connect(action, &QAction::triggered, APanel, [APanel, AType, ACall] {
        if (auto* frame = dynamic_cast<TFrame*>(APanel->frPreview_main->KindFrame(AType)))
            ACall(*frame);
    });
}

}  // namespace

void ConnectKindTools(TfrPreview* APanel)
{
    using P = TfrPreviewPDF;
    const TPreviewType pdf = TPreviewType::ptPDF;
    Forward<P>(APanel, "actPDFFirstPage", pdf, [](P& F) { F.GoFirstPage(); });
    Forward<P>(APanel, "actPDFPrevPage", pdf, [](P& F) { F.GoPrevPage(); });
    Forward<P>(APanel, "actPDFNextPage", pdf, [](P& F) { F.GoNextPage(); });
    Forward<P>(APanel, "actPDFLastPage", pdf, [](P& F) { F.GoLastPage(); });
    Forward<P>(APanel, "actPDFZoomIn", pdf, [](P& F) { F.ZoomIn(); });
    Forward<P>(APanel, "actPDFZoomOut", pdf, [](P& F) { F.ZoomOut(); });
    Forward<P>(APanel, "actPDFZoomWidth", pdf, [](P& F) { F.ZoomFitWidth(); });
    Forward<P>(APanel, "actPDFZoomPage", pdf, [](P& F) { F.ZoomFitPage(); });
    using M = TfrPreviewMultimedia;
    const TPreviewType media = TPreviewType::ptMultimedia;
    Forward<M>(APanel, "actMultimediaPlay", media, [](M& F) { F.Play(); });
    Forward<M>(APanel, "actMultimediaStop", media, [](M& F) { F.Stop(); });
    Forward<M>(APanel, "actMultimediaRew", media, [](M& F) { F.Rew(); });
    Forward<M>(APanel, "actMultimediaFwd", media, [](M& F) { F.Fwd(); });
    Forward<M>(APanel, "actMultimediaVolume", media, [APanel](M& F) {
        QWidget* button = APanel->tbtnMultimediaVolume;
        // Passes the screen x of the button's middle: a button 24 wide at x 300 gives 312. Without
        // a button it passes -1.
        F.ShowVolume(button ? button->mapToGlobal(QPoint(button->width() / 2, 0)).x() : -1);
    });
    // A page number or zoom typed into the tool bar's boxes.
    QObject::connect(APanel->edPDFPages, &QLineEdit::returnPressed, APanel, [APanel] {
        // Text that is not a number converts to 0, which is then what GoPage receives.
        if (auto* F = dynamic_cast<P*>(APanel->frPreview_main->KindFrame(TPreviewType::ptPDF)))
            F->GoPage(APanel->edPDFPages->text().toInt());
    });
    QObject::connect(APanel->edPDFZoom, &QLineEdit::returnPressed, APanel, [APanel] {
        if (auto* F = dynamic_cast<P*>(APanel->frPreview_main->KindFrame(TPreviewType::ptPDF)))
            F->SetZoom(APanel->edPDFZoom->text().toInt());
    });
}
