/*
 * Shows an executable's icon, name, type and version properties, or draws them as a small card for
 * the list. Prepare and GetThumbnail both read the facts through ReadExeFacts with options from
 * ScanOptions, and IconImage turns the icon found into a picture. Where there is none, ShellIcon48
 * supplies the icon of the file's type, which has to be fetched on the user-interface thread.
 * Missing facts are no failure for Present: name and type are still shown, beside empty values.
 */
#include "preview/ui/uPreviewExe.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "core/e_uLanguage.h"
#include "preview/uPreviewByteSource.h"
#include "preview/ui/uPreviewUiThread.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uSystemIcons.h"

using namespace PreviewExe;

namespace {

QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

// The order has to match the version values in TExeFacts, because label and value are paired by
// index alone.
const char* const kDefaultLabels[12] = {"Company:",       "Description:",       "File version:",  "Internal name:",
                                        "Copyright:",     "Trademarks:",        "Original file name:", "Product name:",
                                        "Product version:", "Comments:",        "Private build:", "Special build:"};

QString PropertyLabel(std::size_t AIndex)
{
    // Labels 0 to 11 are language texts 20 to 31: index 2 is text 22 or "File version:".
    return LangOr(Lang_s_PreviewMain[static_cast<int>(20 + AIndex)], kDefaultLabels[AIndex]);
}

// The 48-pixel icon of a name's type, made on the user-interface thread
// (icon themes and pixmaps live there); from a worker the request is
// queued and waited for a while.
QImage ShellIcon48(const std::string& AFileName)
{
    // The image is shared with the queued work because the wait can end first; work that runs late
    // then still writes to memory that exists.
    auto Result = std::make_shared<QImage>();
    auto Work = [Result, AFileName] {
        try {
            // Either object may be absent, and the image then stays null, as it does after an
            // exception, which must not escape into the user-interface thread.
            if (SystemIcons && frGeneral)
                *Result = frGeneral->ilFiles48.Get(SystemIcons->GetFileIcon(AFileName, false)).toImage();
        } catch (...) {
        }
    };
    // When the call reports failure the image is not read, as the work might still be writing to
    // it.
    if (!RunOnUiThread(Work))
        return {};
    return *Result;
}

// What Prepare hands to Present. A default one, with empty facts and a null icon, stands for a
// file that could not be read.
struct TExeShown {
    TExeFacts Facts;
    QImage Icon;
};

}  // namespace

TfrPreviewExe::TfrPreviewExe(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewExe");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    pnHeader = new QWidget(this);
    pnHeader->setObjectName("pnHeader");
    // 57 pixels of icon and names inside the layout's margins (16 above, 8 below).
    pnHeader->setFixedHeight(57 + 16 + 8);
    auto* Inner = new QWidget(pnHeader);
    Inner->setGeometry(16, 16, 400, 57);
    imgIcon = new QLabel(Inner);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setGeometry(0, 4, 48, 48);
    imgIcon->setAlignment(Qt::AlignCenter);
    lblName = new QLabel(Inner);
    lblName->setObjectName("lblName");
    // The labels sit at fixed places beside the icon, 24 pixels to the right of its 48, and
    // outside any layout; that is why Present calls adjustSize after each new text.
    lblName->move(72, 6);
    QFont Bold = lblName->font();
    Bold.setBold(true);
    lblName->setFont(Bold);
    lblType = new QLabel(Inner);
    lblType->setObjectName("lblType");
    lblType->move(72, 29);
    auto* HL = new QHBoxLayout(pnHeader);
    HL->setContentsMargins(16, 16, 16, 8);
    HL->addWidget(Inner);
    Layout->addWidget(pnHeader);

    pnProperties = new QWidget(this);
    pnProperties->setObjectName("pnProperties");
    auto* PL = new QVBoxLayout(pnProperties);
    PL->setContentsMargins(16, 8, 16, 16);
    lvMain = new QTreeWidget(pnProperties);
    lvMain->setObjectName("lvMain");
    lvMain->setColumnCount(2);
    lvMain->setRootIsDecorated(false);
    lvMain->setFrameShape(QFrame::NoFrame);
    lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvMain->header()->setSectionsClickable(false);
    lvMain->header()->resizeSection(0, 160);
    lvMain->header()->resizeSection(1, 120);
    PL->addWidget(lvMain);
    Layout->addWidget(pnProperties, 1);
}

TScanOptions TfrPreviewExe::ScanOptions(bool AThumbnail)
{
    TScanOptions O;
    O.Thumbnail = AThumbnail;
    // Reports whether Qt can decode the icon bytes. The format is fixed to ICO just as in
    // IconImage, so an icon accepted here also decodes there.
    O.OnLoadIcon = [](const std::vector<std::uint8_t>& AIcon) {
        QImage I;
        return I.loadFromData(AIcon.data(), static_cast<int>(AIcon.size()), "ICO") && !I.isNull();
    };
    return O;
}

// A null image means no icon was found or it didn't decode; callers then fall back on ShellIcon48.
QImage TfrPreviewExe::IconImage(const TExeFacts& AFacts)
{
    if (!AFacts.HasIcon)
        return {};
    QImage I;
    if (!I.loadFromData(AFacts.Icon.IconFile.data(), static_cast<int>(AFacts.Icon.IconFile.size()), "ICO"))
        return {};
    return I;
}

// Gives a TExeShown in every case, an empty one if there is no source, the job is aborted or
// reading throws.
std::any TfrPreviewExe::Prepare(TPreviewJob& AJob)
{
    try {
        auto Shown = std::make_shared<TExeShown>();
        if (AJob.Source && !AJob.Aborted()) {
            AJob.ConnectSource(false);
            TScanOptions O = ScanOptions(false);
            // The callback holds AJob by reference, which works because O is gone before this
            // method returns.
            O.OnProgress = [&AJob](double P) { AJob.ChangeProgress(P); };
            Shown->Facts = ReadExeFacts(*AJob.Source, O);
            Shown->Icon = IconImage(Shown->Facts);
        }
        return Shown;
    } catch (...) {
        return std::make_shared<TExeShown>();
    }
}

// Returns true even after an exception, so the frame counts as shown whatever could be read.
bool TfrPreviewExe::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        auto* S = std::any_cast<std::shared_ptr<TExeShown>>(&AResult);
        const TExeShown Empty;
        // A result of another type or a null pointer is replaced by the empty one, so the code
        // below needs no further checks.
        const TExeShown& Shown = S && *S ? **S : Empty;
        if (!Shown.Icon.isNull())
            imgIcon->setPixmap(QPixmap::fromImage(Shown.Icon));
        else
            imgIcon->setPixmap(QPixmap::fromImage(ShellIcon48(AJob.FileName)));
        lblName->setText(QString::fromStdString(AJob.FileName));
        lblName->adjustSize();
        lblType->setText(QString::fromStdString(Dispatcher()->GetFileType(AJob.FileName, false)));
        lblType->adjustSize();
        lvMain->clear();
        // The value column is fitted once, on the first file, so that a width the user sets later
        // stays. A list 600 wide gives 600 - 160 - 20 = 420; a result under 50 is dropped and the
        // column keeps its 120.
        if (FirstStart) {
            FirstStart = false;
            const int Width = lvMain->viewport()->width() - lvMain->header()->sectionSize(0) - 20;
            if (Width >= 50)
                lvMain->header()->resizeSection(1, Width);
        }
        lvMain->setHeaderLabels({LangOr(Lang_s_PreviewMain[41], "Property"), LangOr(Lang_s_PreviewMain[42], "Value")});
        // Each property gets a row even when its value is empty, so the list looks the same for
        // every file.
        for (std::size_t I = 0; I < kVersionKeys.size(); ++I) {
            auto* Row = new QTreeWidgetItem(lvMain);
            Row->setText(0, PropertyLabel(I));
            Row->setText(1, QString::fromStdString(Shown.Facts.Version[I]));
        }
        return true;
    } catch (...) {
        return true;
    }
}

// Reads the facts even when no content is wanted, and then succeeds without a bitmap. A job
// without a source still gets a card, with name, type and empty values.
bool TfrPreviewExe::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        if (AJob.Aborted())
            return false;
        TExeFacts Facts;
        if (AJob.Source) {
            AJob.ConnectSource(false);
            Facts = ReadExeFacts(*AJob.Source, ScanOptions(true));
        }
        if (!ARequest.ReceiveType.rtContent)
            return true;
        QImage Icon = IconImage(Facts);
        if (Icon.isNull())
            Icon = ShellIcon48(AJob.FileName);
        const int W = std::max(ARequest.Width, 40);
        const int H = std::max(ARequest.Height, 40);
        QImage Card(W, H, QImage::Format_RGB32);
        Card.fill(ARequest.Background);
        QPainter P(&Card);
        const QColor Band = GetWindowColorShade2();
        P.fillRect(QRect(0, 0, W, 34), Band);
        if (!Icon.isNull()) {
            // The icon is first laid on the band's colour, so its transparent parts blend into the
            // band when it is scaled down on an image without transparency.
            QImage Back(Icon.size(), QImage::Format_RGB32);
            Back.fill(Band);
            {
                // The inner block ends this painter before Back is scaled.
                QPainter B(&Back);
                B.drawImage(0, 0, Icon);
            }
            P.drawImage(6, 6, Back.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        P.setPen(GetWindowTextColorLight());
        QFont F = P.font();
        F.setPointSize(7);
        P.setFont(F);
        // Draws one line and shortens a text that is too long with dots. A card 40 wide gives the
        // name a rectangle from x = 36 to 34, which is -1 wide, hence the lower limit of 0.
        auto Line = [&P](const QRect& R, const QString& T) {
            P.drawText(R, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       P.fontMetrics().elidedText(T, Qt::ElideRight, std::max(R.width(), 0)));
        };
        Line(QRect(QPoint(36, 6), QPoint(W - 6, H - 6)), QString::fromStdString(AJob.FileName));
        Line(QRect(QPoint(36, 20), QPoint(W - 6, H - 6)),
             QString::fromStdString(Dispatcher() ? Dispatcher()->GetFileType(AJob.FileName, false) : std::string()));
        F.setPointSize(6);
        P.setFont(F);
        for (std::size_t K = 0; K < kVersionKeys.size(); ++K) {
            // Rows are 12 apart, starting 2 pixels below the 34 pixel band. On a card 100 high the
            // limit is 94: rows at 36 to 84 are drawn and the sixth, at 96, ends the loop.
            const int Y = 36 + 12 * static_cast<int>(K);
            if (Y > H - 6)
                break;
            // Labels get 45 pixels, x = 6 to 50, and longer ones are shortened; values start at
            // 58.
            Line(QRect(QPoint(6, Y), QPoint(50, H - 6)), PropertyLabel(K));
            Line(QRect(QPoint(58, Y), QPoint(W - 6, H - 6)), QString::fromStdString(Facts.Version[K]));
        }
        P.end();
        AResult.Bitmap = Card;
        return true;
    } catch (...) {
        return false;
    }
}

// FirstStart is not reset, so the column widths outlast a change of file.
void TfrPreviewExe::ClearPreview()
{
    imgIcon->clear();
    lblName->clear();
    lblType->clear();
    lvMain->clear();
}

// The property list takes the focus because the rest of the frame is plain labels; IsFocused asks
// the same widget.
void TfrPreviewExe::SetFocusToShowed()
{
    lvMain->setFocus();
}

bool TfrPreviewExe::IsFocused() const
{
    return lvMain->hasFocus();
}
