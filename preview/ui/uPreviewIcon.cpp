/*
 * Shows a file's icon in a centred label, taken either from a hook of the dispatcher or from the
 * shared 48-pixel image list.
 */
#include "preview/ui/uPreviewIcon.h"

#include <QLabel>
#include <QVBoxLayout>

#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uBitmaps.h"

TfrPreviewIcon::TfrPreviewIcon(TfrPreview_main* ADispatcher) : QFrame(ADispatcher), FDispatcher(ADispatcher)
{
    setObjectName("frPreviewIcon");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    imgIcon = new QLabel(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setAlignment(Qt::AlignCenter);
    Layout->addWidget(imgIcon);
    hide();
}

bool TfrPreviewIcon::PreviewFile()
{
    try {
        // A hook that is set takes over completely: its result is returned and the image list is
        // not consulted.
        if (FDispatcher->OnGetIcon)
            return FDispatcher->OnGetIcon(imgIcon, palette().color(backgroundRole()),
                                          FDispatcher->PreviewedFile.IsRecoveryList);
        const int Index = PreviewLink.GetFileIconIndex(FDispatcher->PreviewedFile.FileIndex);
        imgIcon->clear();
        // Without the shared lists the label stays empty, yet the call still counts as a success.
        if (frGeneral)
            AssignImageListIcon(frGeneral->ilFiles48, Index, imgIcon);
        return true;
    } catch (...) {
        return false;
    }
}
