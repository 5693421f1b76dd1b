/*
 * Reads the contacts of a job and shows them as a list of names, a picture and escaped HTML
 * details, or paints the first contact onto a bitmap as a thumbnail. Prepare reads into a
 * TContactPrepared without touching a widget; Present moves its contacts into arInfo and calls
 * FillHeaders, whose row selection leads to ShowContact. The rows carry indexes into arInfo, so
 * the list and arInfo have to change together, with HeadersUpdating set while the list is emptied
 * or filled. GetThumbnail does its own reading and uses none of that shared state.
 */
#include "preview/ui/uPreviewContact.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewMailFile.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uBitmaps.h"

namespace {

constexpr int PictureSize = 95;

// An empty language text counts as not translated and gives way to the English default.
QString LangOr(const std::string& AText, const char* ADefault)
{
    return QString::fromStdString(AText.empty() ? std::string(ADefault) : AText);
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Travels by value inside the std::any from Prepare to Present, so the type named in Present's
// any_cast must stay exactly this one.
struct TContactPrepared {
    TContactInfos Infos;
    int CardCount = 0;
};

bool ReadContacts(TPreviewJob& AJob, TContactPrepared& AResult)
{
    return ReadContactsOfJob(AJob, AResult.Infos, AResult.CardCount);
}

QImage BuiltInPicture()
{
    // Head and shoulders are both centred on x = 47.5, the middle of the 95 pixels: 30 + 35 / 2
    // and 14 + 67 / 2. A different PictureSize needs new coordinates here.
    QImage image(PictureSize, PictureSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xE8, 0xEC, 0xF1));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xA9, 0xB4, 0xC2));
    p.drawEllipse(QRectF(30, 14, 35, 35));
    // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse:
    // shoulders from y = 56 down to its middle at y = 91.
    p.drawChord(QRectF(14, 56, 67, 70), 0, 180 * 16);
    return image;
}

// Headings: e-mail, phone, work address, home address, web page, notes.
const char* const GroupDefaults[] = {"E-mail", "Phone", "Work address", "Home address", "Web page", "Notes"};

// Groups 0 to 5 use language texts 56 to 61, in the order of GroupDefaults; group 4, for example,
// is text 60 or "Web page".
QString GroupHeading(int AGroup)
{
    return LangOr(Lang_s_PreviewMain[56 + AGroup], GroupDefaults[AGroup]);
}

// Returns a pointer into AInfo, valid as long as AInfo is. Group 5, the notes, is one string and
// not a list, so it gives null and both callers handle it after their loop over groups 0 to 4.
const std::vector<std::string>* GroupLines(const TContactInfo& AInfo, int AGroup)
{
    switch (AGroup) {
    case 0: return &AInfo.sEmails;
    case 1: return &AInfo.sPhones;
    case 2: return &AInfo.sWorkAddress;
    case 3: return &AInfo.sHomeAddress;
    case 4: return &AInfo.sUrls;
    default: return nullptr;
    }
}

}  // namespace

QImage ContactPicture(const TContactInfo& AInfo, bool* ABuiltIn)
{
    // A path or URL written in the card names a file of another machine:
    // it is never opened.
    if (!AInfo.sPictureValue.empty()) {
        QImage image;
        // The decoder takes an int length, so the size is capped before the cast; a larger value
        // would otherwise turn into a wrong or negative length. Bytes that don't decode fall
        // through to the built-in picture.
        if (image.loadFromData(AInfo.sPictureValue.data(),
                               static_cast<int>(std::min<std::size_t>(AInfo.sPictureValue.size(), INT32_MAX))) &&
            image.width() > 0 && image.height() > 0) {
            if (ABuiltIn)
                *ABuiltIn = false;
            return image;
        }
    }
    if (ABuiltIn)
        *ABuiltIn = true;
    return BuiltInPicture();
}

TfrPreviewContact::TfrPreviewContact(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewContact");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    spText = new QSplitter(Qt::Vertical, this);
    spText->setObjectName("spText");
    // Neither the name list nor the details can be dragged down to nothing; the list stops at its
    // minimum height of 30.
    spText->setChildrenCollapsible(false);
    layout->addWidget(spText, 1);

    lvHeaders = new QListWidget(spText);
    lvHeaders->setObjectName("lvHeaders");
    lvHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHeaders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvHeaders->setMinimumHeight(30);
    // Selecting a row is what shows a contact, by mouse, keyboard or from FillHeaders. The guard
    // keeps changes made while the list is rebuilt from calling ShowContact with arInfo half
    // replaced.
    connect(lvHeaders, &QListWidget::itemSelectionChanged, this, [this] {
        if (HeadersUpdating)
            return;
        const auto selected = lvHeaders->selectedItems();
        // The row's data is its index in arInfo; -1, for no selection, makes ShowContact blank the
        // details.
        ShowContact(selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt());
    });

    auto* body = new QWidget(spText);
    // The name list keeps its height when the panel grows.
    spText->setStretchFactor(0, 0);
    spText->setStretchFactor(1, 1);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    pnHeader = new QWidget(body);
    pnHeader->setObjectName("pnHeader");
    // 123 is the picture label of 95 + 4 = 99 pixels plus the layout's margins of 12 above and 12
    // below.
    pnHeader->setFixedHeight(123);
    pnHeader->setAutoFillBackground(true);
    QPalette hp = pnHeader->palette();
    hp.setColor(QPalette::Window, hp.color(QPalette::Base));
    pnHeader->setPalette(hp);
    auto* headerLayout = new QHBoxLayout(pnHeader);
    headerLayout->setContentsMargins(12, 12, 12, 12);
    headerLayout->setSpacing(12);
    imgPicture = new QLabel(pnHeader);
    imgPicture->setObjectName("imgPicture");
    imgPicture->setFixedSize(PictureSize + 4, PictureSize + 4);
    imgPicture->setAlignment(Qt::AlignCenter);
    imgPicture->setStyleSheet(QStringLiteral("border: 1px solid #B1B1B1;"));
    headerLayout->addWidget(imgPicture, 0, Qt::AlignTop);
    lblHeader = new QLabel(pnHeader);
    lblHeader->setObjectName("lblHeader");
    lblHeader->setWordWrap(true);
    QFont hf = lblHeader->font();
    hf.setPointSize(12);
    lblHeader->setFont(hf);
    QPalette lp = lblHeader->palette();
    lp.setColor(QPalette::WindowText, QColor(0x1E, 0x39, 0x5B));
    lblHeader->setPalette(lp);
    headerLayout->addWidget(lblHeader, 1);
    bodyLayout->addWidget(pnHeader);

    reMain = new QTextBrowser(body);
    reMain->setObjectName("reMain");
    reMain->setReadOnly(true);
    // A click must not make the browser load anything in place of the contact; the e-mail and web
    // lines are only coloured like links and carry no target.
    reMain->setOpenLinks(false);
    reMain->setOpenExternalLinks(false);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reMain->document()->setDocumentMargin(6);
    QFont tf = reMain->font();
    tf.setPointSize(9);
    reMain->setFont(tf);
    bodyLayout->addWidget(reMain, 1);

    sbMain = new QStatusBar(this);
    sbMain->setObjectName("sbMain");
    sbMain->setSizeGripEnabled(false);
    lblStatus = new QLabel(sbMain);
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sbMain->addPermanentWidget(lblStatus, 1);
    layout->addWidget(sbMain);
}

// An empty std::any stands for failure; Present recognises it because its any_cast then gives
// null.
std::any TfrPreviewContact::Prepare(TPreviewJob& AJob)
{
    TContactPrepared result;
    if (!ReadContacts(AJob, result))
        return {};
    return result;
}

// Returns false when there is nothing to show: a failed Prepare, an aborted job or no contacts. In
// these cases the frame is left as it was, since ClearPreview runs only after the checks.
bool TfrPreviewContact::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        auto* prepared = std::any_cast<TContactPrepared>(&AResult);
        if (!prepared || AJob.Aborted() || prepared->Infos.empty())
            return false;
        ClearPreview();
        // Has to follow ClearPreview, which empties arInfo, and come before FillHeaders, which
        // reads it. The move leaves AResult without its contacts, so a result can be presented
        // once.
        arInfo = std::move(prepared->Infos);
        FCardCount = prepared->CardCount;
        if (Dispatcher()->OnContactSetCount)
            Dispatcher()->OnContactSetCount(FCardCount);
        FillHeaders();
        // A single contact needs no choosing, so the name list and the "Contact 1 of 1" status bar
        // are hidden.
        const bool list = arInfo.size() > 1;
        lvHeaders->setVisible(list);
        sbMain->setVisible(list);
        if (list) {
            // A height asked for through SetHeadersHeight wins over the default 73. With a
            // splitter 400 high and no request the sizes are 73 and 327; the details are given at
            // least 100, and the splitter fits the pair to its real height.
            const int height = FHeadersHeight >= 0 ? FHeadersHeight : 73;
            spText->setSizes({height, std::max(100, spText->height() - height)});
            // The request is used up here, so GetHeadersHeight reports the list's real height from
            // now on, including what the user drags it to.
            FHeadersHeight = -1;
        }
        return true;
    } catch (...) {
        // An exception part way may leave some widgets filled, so the list, details and contacts
        // are emptied before failure is reported.
        ClearPreview();
        return false;
    }
}

void TfrPreviewContact::FillHeaders()
{
    // Clearing the list can drop a selection, and that signal must not reach ShowContact while the
    // rows are being replaced.
    HeadersUpdating = true;
    lvHeaders->clear();
    for (std::size_t i = 0; i < arInfo.size(); ++i) {
        // Built with the list as parent, the item adds itself to it and is owned by it, so nothing
        // here deletes it.
        auto* item = new QListWidgetItem(Q(arInfo[i].sFormattedName), lvHeaders);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    HeadersUpdating = false;
    // The flag is off again, so selecting row 0 runs the selection handler and shows the first
    // contact.
    if (lvHeaders->count() > 0)
        lvHeaders->setCurrentRow(0);
    else
        ShowContact(-1);
    // FShownContact is still -1 if the selection raised no signal; the first contact is then shown
    // directly.
    if (FShownContact < 0 && !arInfo.empty())
        ShowContact(0);
}

// Fills the status text, name, details and picture from arInfo[AIndex]. An index outside arInfo,
// such as the -1 of an empty selection, blanks them, hides the picture and leaves just the count.
void TfrPreviewContact::ShowContact(int AIndex)
{
    reMain->clear();
    const QString countText =
        QString::fromStdString(FormatLangText(LangOr(Lang_s_PreviewMain[55], "of %s").toStdString(),
                                              {FormatNumber(static_cast<std::int64_t>(arInfo.size()))})) +
        QStringLiteral("  ");
    if (AIndex < 0 || AIndex >= static_cast<int>(arInfo.size())) {
        FShownContact = -1;
        imgPicture->clear();
        imgPicture->hide();
        lblHeader->clear();
        lblStatus->setText(countText);
        return;
    }
    FShownContact = AIndex;
    const TContactInfo& c = arInfo[static_cast<std::size_t>(AIndex)];
    // Indexes start at 0 and the text at 1: index 0 of three contacts reads "Contact 1", four
    // spaces, "of 3" in the default texts. The two spaces ending countText keep it off the right
    // edge.
    lblStatus->setText(QString::fromStdString(FormatLangText(LangOr(Lang_s_PreviewMain[54], "Contact %s").toStdString(),
                                                             {FormatNumber(AIndex + 1)})) +
                       QStringLiteral("    ") + countText);
    lblHeader->setText(Q(c.sFormattedName));

    // The details as HTML with every text escaped: nothing in a card is markup.
    const QColor heading(0x5A, 0x67, 0x79);
    const QColor link = QApplication::palette().color(QPalette::Link);
    QString html;
    // Blank texts add no line. Both values go into a single arg call, which replaces them in one
    // pass; with chained calls a "%2" inside the first value would be taken for a placeholder.
    auto line = [&](const QString& AText, const QString& AStyle = QString()) {
        if (AText.trimmed().isEmpty())
            return;
        html += QStringLiteral("<div style=\"%1\">%2</div>").arg(AStyle, AText.toHtmlEscaped());
    };
    // Puts an empty line between blocks but not at the top, so a card with nothing but phones
    // starts right at its heading.
    auto separator = [&] {
        if (!html.isEmpty())
            html += QStringLiteral("<div>&nbsp;</div>");
    };
    line(Q(c.sNickName));
    line(Q(c.sCompany));
    line(Q(c.sJobTitle));
    for (int g = 0; g < 5; ++g) {
        const auto* lines = GroupLines(c, g);
        if (!lines || lines->empty())
            continue;
        separator();
        line(GroupHeading(g), QStringLiteral("color:%1").arg(heading.name()));
        // Groups 0 and 4, e-mails and web pages, get the link look.
        const bool links = g == 0 || g == 4;
        for (const std::string& l : *lines)
            line(Q(l), links ? QStringLiteral("color:%1;text-decoration:underline").arg(link.name()) : QString());
    }
    if (!QString::fromStdString(c.sNotes).trimmed().isEmpty()) {
        separator();
        line(GroupHeading(5), QStringLiteral("color:%1").arg(heading.name()));
        // The notes keep their own line breaks and runs of spaces through pre-wrap, which is why
        // they don't go through line.
        html += QStringLiteral("<div style=\"white-space:pre-wrap\">%1</div>").arg(Q(c.sNotes).toHtmlEscaped());
    }
    reMain->setHtml(html);

    bool builtIn = true;
    const QImage picture = ContactPicture(c, &builtIn);
    FBuiltInPicture = builtIn;
    // The picture is fitted into the 95 pixel square with its proportions kept, so one of 300 by
    // 60 becomes 95 by 19; smaller ones are enlarged.
    imgPicture->setPixmap(QPixmap::fromImage(
        picture.scaled(PictureSize, PictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Undoes the hide of an earlier call that had no contact to show.
    imgPicture->show();
    QTextCursor cursor = reMain->textCursor();
    // With the cursor at the start, the details open at their top.
    cursor.movePosition(QTextCursor::Start);
    reMain->setTextCursor(cursor);
}

// Draws the first contact: a band with picture and name, then rows of small text until the height
// is used up. True without a bitmap means the file could be read but no content was asked for.
bool TfrPreviewContact::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        TContactPrepared prepared;
        if (!ReadContacts(AJob, prepared))
            return false;
        if (!ARequest.ReceiveType.rtContent)
            return true;
        const TContactInfo& c = prepared.Infos.front();
        // Smaller requests are raised to 60, which leaves the name 60 - 6 - 52 = 2 pixels and
        // keeps every rectangle below at a positive width.
        const int width = std::max(ARequest.Width, 60), height = std::max(ARequest.Height, 60);
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        out.fill(ARequest.Background);
        QPainter p(&out);
        p.fillRect(0, 0, width, 50, GetWindowColorShade2());
        const QImage picture = ContactPicture(c).scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Centres the picture in the 40 pixel box at (6, 6): one scaled to 40 by 20 is drawn at y
        // = 6 + 10 = 16.
        p.drawImage(6 + (40 - picture.width()) / 2, 6 + (40 - picture.height()) / 2, picture);
        const QColor text = QApplication::palette().color(QPalette::WindowText);
        const QColor light30 = DarkenColor(text, -30), light50 = DarkenColor(text, -50);
        const QColor link = DarkenColor(QApplication::palette().color(QPalette::Link), -20);
        QFont font = QApplication::font();
        font.setPointSize(8);
        p.setFont(font);
        p.setPen(light30);
        p.drawText(QRect(52, 6, width - 6 - 52, 40), Qt::TextWordWrap | Qt::AlignVCenter, Q(c.sFormattedName));
        font.setPointSize(7);
        p.setFont(font);
        // Text starts 2 pixels below the 50 pixel band. A row is drawn if its top is not past
        // bottom: at height 120, bottom is 114, so rows at 52, 63 and on to 107 are drawn and one
        // at 118 is not.
        int y = 52;
        const int bottom = height - 6;
        // Each call moves y down by the row height of 11, so callers test y against bottom before
        // calling.
        auto drawLine = [&](const QString& AText, const QColor& AColor, bool AUnderline) {
            QFont f = font;
            f.setUnderline(AUnderline);
            p.setFont(f);
            p.setPen(AColor);
            p.drawText(QRect(6, y, width - 12, 11), Qt::AlignLeft | Qt::AlignVCenter, AText);
            y += 11;
        };
        bool any = false;
        for (const std::string* s : {&c.sNickName, &c.sCompany, &c.sJobTitle})
            if (!s->empty() && y <= bottom) {
                drawLine(Q(*s), light30, false);
                any = true;
            }
        if (any)
            y += 4;
        for (int g = 0; g < 5; ++g) {
            const auto* lines = GroupLines(c, g);
            if (!lines || lines->empty() || y > bottom)
                continue;
            drawLine(GroupHeading(g), light50, false);
            const bool links = g == 0 || g == 4;
            for (const std::string& l : *lines)
                if (y <= bottom)
                    drawLine(Q(l), links ? link : light30, links);
            y += 4;
        }
        if (!c.sNotes.empty() && y <= bottom) {
            drawLine(GroupHeading(5), light50, false);
            // Nothing wraps here: each line of the notes takes one row and is cut at the right
            // edge.
            for (const QString& l : Q(c.sNotes).split(QLatin1Char('\n')))
                if (y <= bottom)
                    drawLine(l, light30, false);
        }
        p.end();
        AResult.Bitmap = out;
        AResult.UseHighQuality = true;
        return true;
    } catch (...) {
        return false;
    }
}

// Leaves FHeadersHeight alone: Present calls this first and still needs a height requested before
// it.
void TfrPreviewContact::ClearPreview()
{
    HeadersUpdating = true;
    lvHeaders->clear();
    HeadersUpdating = false;
    reMain->clear();
    arInfo.clear();
    FCardCount = 0;
    FShownContact = -1;
}

void TfrPreviewContact::SetFocusToShowed() { reMain->setFocus(); }
bool TfrPreviewContact::IsFocused() const { return reMain->hasFocus(); }

// True tells the caller the key was used. Ctrl+A is taken only while the details have the focus,
// so elsewhere it keeps its other meaning.
bool TfrPreviewContact::AppMessage(QKeyEvent* AEvent)
{
    if (AEvent && reMain->hasFocus() && (AEvent->modifiers() & Qt::ControlModifier) && AEvent->key() == Qt::Key_A) {
        reMain->selectAll();
        return true;
    }
    return false;
}

int TfrPreviewContact::GetHeadersHeight() const { return FHeadersHeight >= 0 ? FHeadersHeight : lvHeaders->height(); }

// With the list hidden the height just waits in FHeadersHeight for the next Present that has more
// than one contact; with the list visible it is applied at once as well.
void TfrPreviewContact::SetHeadersHeight(int ANewHeight)
{
    FHeadersHeight = ANewHeight;
    if (lvHeaders->isVisible())
        spText->setSizes({ANewHeight, std::max(100, spText->height() - ANewHeight)});
}
