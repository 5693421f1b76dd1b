// The kind frames of every dispatcher, one line per kind.
#include "preview/ui/uPreviewArchive.h"
#include "preview/ui/uPreviewDocument.h"
#include "preview/ui/uPreviewExe.h"
#include "preview/ui/uPreviewFrame.h"
#include "preview/ui/uPreviewImage.h"
#include "preview/ui/uPreviewHtml.h"
#include "preview/ui/uPreviewMail.h"
#include "preview/ui/uPreviewContact.h"
#include "preview/ui/uPreviewMultimedia.h"
#include "preview/ui/uPreviewPDF.h"
#include "preview/ui/uPreviewSpreadsheet.h"
#include "preview/ui/uPreviewText.h"
#include "preview/ui/uPreview_main.h"

TPreviewKindFrame::TPreviewKindFrame(TfrPreview_main* ADispatcher) : QFrame(ADispatcher), FDispatcher(ADispatcher)
{
    // A child widget appears together with its parent unless it was hidden explicitly, so without
    // this the kind frames would show before one of them is chosen.
    hide();
}

// Each frame gets the dispatcher as its Qt parent, which deletes it, so the raw pointers made here
// need no delete. The frames must exist before a job asks for their kind, as SetKindFrame is what
// ties a kind to its frame.
void CreatePreviewKindFrames(TfrPreview_main* ADispatcher)
{
    // The picture frame is also kept under its own type, which gives access to members that the
    // base class lacks, such as the quarter turns. Both pointers name one object.
    ADispatcher->frPreviewImage = new TfrPreviewImage(ADispatcher);
    ADispatcher->SetKindFrame(TPreviewType::ptImage, ADispatcher->frPreviewImage);
    ADispatcher->SetKindFrame(TPreviewType::ptText, new TfrPreviewText(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptHtml, new TfrPreviewHtml(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptPDF, new TfrPreviewPDF(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptMultimedia, new TfrPreviewMultimedia(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptDocument, new TfrPreviewDocument(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptSpreadsheet, new TfrPreviewSpreadsheet(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptArchive, new TfrPreviewArchive(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptExe, new TfrPreviewExe(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptMail, new TfrPreviewMail(ADispatcher));
    ADispatcher->SetKindFrame(TPreviewType::ptContact, new TfrPreviewContact(ADispatcher));
}
