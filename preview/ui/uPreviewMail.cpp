/*
 * Shows single messages and mail containers, with headers, body and attachments, and draws a
 * message as a thumbnail. Prepare parses on the worker; Present takes over the messages together
 * with the raw bytes, because attachments are parsed out of those bytes only when needed.
 * FillHeaders builds the list, selecting a row leads through lvHeadersChange to ShowMail, and
 * ClearShownMail empties the message area before each change. FShownMail, an index into FMails or
 * -1, tells the attachment methods which message is meant.
 */
#include "preview/ui/uPreviewMail.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "preview/uPreviewMailFile.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uSystemIcons.h"

namespace {

QString LangOr(const std::string& AText, const char* ADefault)
{
    // Falls back to the built-in English text when the language has no string for this entry.
    return QString::fromStdString(AText.empty() ? std::string(ADefault) : AText);
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// What Prepare hands to Present inside the std::any. The raw bytes sit behind a shared pointer, so
// passing them on to the frame copies a pointer and not the whole container.
struct TMailPrepared {
    TPreviewFileType Type = TPreviewFileType::ftUnknown;
    std::shared_ptr<const std::vector<std::uint8_t>> Stream;
    TMails Mails;
};

// Line breaks of an HTML body between tags become "<br>", three in a row
// two; breaks inside a tag stay blanks (a tag may span lines).
QString HtmlBodyWithBreaks(const QString& ABody)
{
    // For example, "a", a CR LF pair and "b" become "a<br>b". A "<" in plain text also counts as
    // the start of a tag, and breaks after it are kept as they are until the next ">".
    QString out;
    out.reserve(ABody.size() + ABody.size() / 8);
    bool inTag = false;
    const QString body = ABody.trimmed();
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('<'))
            inTag = true;
        else if (c == QLatin1Char('>'))
            inTag = false;
        if (!inTag && (c == QLatin1Char('\r') || c == QLatin1Char('\n'))) {
            // A CR LF pair is one break, so its second character is skipped.
            if (c == QLatin1Char('\r') && i + 1 < body.size() && body[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QStringLiteral("<br>");
            continue;
        }
        out += c;
    }
    static const QRegularExpression Triple(QStringLiteral("<br><br><br>"), QRegularExpression::CaseInsensitiveOption);
    // One pass is not enough for longer runs: five breaks become four, then three, then two. The
    // pattern also matches "<BR>" tags that were in the body already.
    while (out.contains(Triple))
        out.replace(Triple, QStringLiteral("<br><br>"));
    return out;
}

// The body with its picture tags after the first AMax left out: the text
// view lays a paragraph out again for every picture in it, so thousands of
// them would hold the window for minutes.
QString WithPicturesCapped(const QString& AHtml, int AMax)
{
    static const QRegularExpression Tag(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype from = 0;
    int count = 0;
    auto it = Tag.globalMatch(AHtml);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Tags within the limit stay part of the pending text, which begins at from. Only a
        // dropped tag flushes that text and moves from past itself. With a limit of 2 and three
        // tags, the first flush happens at the third tag and carries the first two along.
        if (++count <= AMax)
            continue;
        out += QStringView(AHtml).mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
    }
    // A dropped tag ends beyond position 0, so zero means that none was dropped and the text can
    // be returned unchanged.
    if (from == 0)
        return AHtml;
    out += QStringView(AHtml).mid(from);
    return out;
}

// How much of an HTML body is parsed for a thumbnail. It counts bytes of the stored text, so the
// cut may fall inside a tag or a multi-byte character.
constexpr std::size_t ThumbnailHtmlBytes = 256 * 1024;

QIcon FileIcon(const std::string& AName, int ASize)
{
    // Both globals may be null; then, or when the list has no picture for the index, the style's
    // general file icon is used.
    if (frGeneral && SystemIcons) {
        const int index = SystemIcons->GetFileIcon(AName, false);
        const QPixmap p = (ASize >= 32 ? frGeneral->ilFiles32 : frGeneral->ilFiles20).Get(index);
        if (!p.isNull())
            return QIcon(p);
    }
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QIcon PaperClipIcon()
{
    // The desktop theme's icon is preferred. The drawn clip is the fall-back, at 22 by 16 pixels,
    // the icon size set for the message list.
    QIcon icon = QIcon::fromTheme(QStringLiteral("mail-attachment"));
    if (!icon.isNull())
        return icon;
    QPixmap p(22, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5A, 0x67, 0x79), 1.4));
    painter.drawRoundedRect(QRectF(8, 1.5, 6, 13), 3, 3);
    painter.drawLine(QPointF(11, 4), QPointF(11, 11));
    return QIcon(p);
}

}  // namespace

TfrPreviewMail::TfrPreviewMail(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewMail");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The widgets nest as follows: spText holds the message list above pnText; pnText stacks the
    // header fields, the note for a missing body and spAttach; spAttach holds the attachment list
    // beside the body. ShowMail and ClearShownMail work by showing and hiding these parts.
    spText = new QSplitter(Qt::Vertical, this);
    spText->setObjectName("spText");
    spText->setChildrenCollapsible(false);
    layout->addWidget(spText, 1);

    lvHeaders = new QTreeWidget(spText);
    lvHeaders->setObjectName("lvHeaders");
    lvHeaders->setColumnCount(4);
    lvHeaders->setRootIsDecorated(false);
    lvHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHeaders->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvHeaders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row instead of all of them, which matters for a mailbox with very
    // many messages.
    lvHeaders->setUniformRowHeights(true);
    lvHeaders->header()->setSectionsClickable(false);
    lvHeaders->header()->setStretchLastSection(true);
    lvHeaders->setColumnWidth(0, 26);
    lvHeaders->setColumnWidth(1, 150);
    lvHeaders->setColumnWidth(2, 150);
    lvHeaders->setColumnWidth(3, 300);
    lvHeaders->setIconSize(QSize(22, 16));
    lvHeaders->setMinimumHeight(40);
    // This signal also fires when code changes the rows, which is why HeadersUpdating is raised
    // around such changes.
    connect(lvHeaders, &QTreeWidget::itemSelectionChanged, this, [this] { lvHeadersChange(); });

    pnText = new QWidget(spText);
    pnText->setObjectName("pnText");
    // The list keeps its height when the panel grows; the message takes the rest.
    spText->setStretchFactor(0, 0);
    spText->setStretchFactor(1, 1);
    auto* text = new QVBoxLayout(pnText);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);

    pnTextHeaders = new QWidget(pnText);
    pnTextHeaders->setObjectName("pnTextHeaders");
    auto* grid = new QGridLayout(pnTextHeaders);
    grid->setContentsMargins(4, 3, 4, 3);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    // Builds one label and field pair and stores both in the members passed by reference; the name
    // "From" gives the object names "lblFrom" and "edFrom". The fields are read-only line edits
    // rather than labels, so their text can be selected and copied.
    auto row = [&](int ARow, QLabel*& ALabel, QLineEdit*& AEdit, const char* AName) {
        ALabel = new QLabel(pnTextHeaders);
        ALabel->setObjectName(QStringLiteral("lbl") + QLatin1String(AName));
        ALabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ALabel->setFixedHeight(18);
        AEdit = new QLineEdit(pnTextHeaders);
        AEdit->setObjectName(QStringLiteral("ed") + QLatin1String(AName));
        AEdit->setReadOnly(true);
        AEdit->setFrame(false);
        AEdit->setFixedHeight(18);
        grid->addWidget(ALabel, ARow, 0);
        grid->addWidget(AEdit, ARow, 1);
    };
    row(0, lblFrom, edFrom, "From");
    row(1, lblTo, edTo, "To");
    row(2, lblSubject, edSubject, "Subject");
    sbtnAttach = new QToolButton(pnTextHeaders);
    sbtnAttach->setObjectName("sbtnAttach");
    sbtnAttach->setAutoRaise(true);
    sbtnAttach->setIcon(PaperClipIcon());
    sbtnAttach->setFixedHeight(18);
    grid->addWidget(sbtnAttach, 2, 2);
    auto* line = new QFrame(pnTextHeaders);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #D9D9D9;"));
    grid->addWidget(line, 3, 0, 1, 3);
    // The fixed height keeps the header fields compact and leaves spare room to the body or the
    // note below.
    pnTextHeaders->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    text->addWidget(pnTextHeaders);
    connect(sbtnAttach, &QToolButton::clicked, this, [this] {
        // FPopup is null until AddPopup has been called; until then the button does nothing.
        if (FPopup)
            FPopup->popup(sbtnAttach->mapToGlobal(QPoint(0, sbtnAttach->height())));
    });

    lblNoText = new QLabel(pnText);
    lblNoText->setObjectName("lblNoText");
    lblNoText->setWordWrap(true);
    lblNoText->setContentsMargins(12, 8, 12, 12);
    lblNoText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // In place of the body (an index holds none): it takes the body's room.
    text->addWidget(lblNoText, 1);

    spAttach = new QSplitter(Qt::Horizontal, pnText);
    spAttach->setObjectName("spAttach");
    spAttach->setChildrenCollapsible(false);
    lvAttach = new QListWidget(spAttach);
    lvAttach->setObjectName("lvAttach");
    lvAttach->setViewMode(QListView::IconMode);
    lvAttach->setResizeMode(QListView::Adjust);
    lvAttach->setMovement(QListView::Static);
    lvAttach->setWordWrap(true);
    lvAttach->setIconSize(QSize(32, 32));
    lvAttach->setGridSize(QSize(110, 64));
    lvAttach->setFrameShape(QFrame::NoFrame);
    lvAttach->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvAttach->setSelectionMode(QAbstractItemView::SingleSelection);
    lvAttach->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvAttach, &QListWidget::itemSelectionChanged, this, [this] {
        // Tells the owner of the hook whether an attachment is selected, so a save command can
        // follow the selection.
        if (Dispatcher()->OnMailSaveAttachEnabled)
            Dispatcher()->OnMailSaveAttachEnabled(!lvAttach->selectedItems().isEmpty());
    });
    connect(lvAttach, &QListWidget::itemDoubleClicked, this, [this] { SaveAttach(); });
    connect(lvAttach, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        if (FPopup)
            FPopup->popup(lvAttach->viewport()->mapToGlobal(APos));
    });

    // The stack holds one view for plain text and one for HTML; ShowMail fills the one that suits
    // the message and brings it to the front.
    pnBody = new QStackedWidget(spAttach);
    reMain = new QTextEdit(pnBody);
    reMain->setObjectName("reMain");
    reMain->setReadOnly(true);
    reMain->setAcceptRichText(false);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    hvMain = new TSafeHtmlView(pnBody);
    hvMain->setObjectName("hvMain");
    hvMain->setFrameShape(QFrame::NoFrame);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    hvMain->document()->setDefaultFont(font);
    pnBody->addWidget(reMain);
    pnBody->addWidget(hvMain);
    spAttach->setStretchFactor(0, 0);
    spAttach->setStretchFactor(1, 1);
    spAttach->setSizes({130, 400});
    text->addWidget(spAttach, 1);

    sbMain = new QStatusBar(this);
    sbMain->setObjectName("sbMain");
    sbMain->setSizeGripEnabled(false);
    lblStatus = new QLabel(sbMain);
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sbMain->addPermanentWidget(lblStatus, 1);
    layout->addWidget(sbMain);

    // The save dialog sits behind a replaceable function. An empty result means that the user
    // cancelled, and SaveAttachment relies on that.
    OnChooseSaveName = [this](const QString& ASuggested) {
        return QFileDialog::getSaveFileName(this, QString(), ASuggested);
    };
    // Starts in the same empty state that the frame returns to between messages.
    ClearShownMail();
}

// ---- Reading (worker thread) ----------------------------------------------------------

std::any TfrPreviewMail::Prepare(TPreviewJob& AJob)
{
    TMailPrepared result;
    auto data = std::make_shared<std::vector<std::uint8_t>>();
    // On failure the result is an empty std::any, which Present recognises by its null cast.
    if (!ReadMailsOfJob(AJob, result.Type, *data, result.Mails))
        return {};
    // Kept for as long as the messages are shown, because AttachBytes parses this data again for
    // each attachment it fetches.
    result.Stream = std::move(data);
    return result;
}

bool TfrPreviewMail::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        TPreviewFileType type;
        TMail mail;
        if (!ReadThumbnailMailOfJob(AJob, type, mail))
            return false;
        // A request without content ends here with success, leaving the result's picture and
        // details untouched.
        if (!ARequest.ReceiveType.rtContent)
            return true;
        // The lower bound of 16 keeps the image valid for very small or zero sizes.
        const int width = std::max(ARequest.Width, 16), height = std::max(ARequest.Height, 16);
        // A body is wrapped at 350 pixels and then cut off at the thumbnail's right edge. At a
        // width of 114 the left 106 pixels show, which look like the corner of a page. The note
        // for a separately stored body is wrapped to the visible width instead, so its lines are
        // not cut.
        int bodyWidth = 350;
        QString body = Q(mail.Text.Body).trimmed();
        if (type == TPreviewFileType::ftTheBatTBN) {
            body = LangOr(Lang_s_PreviewMain[53], "The message body is stored in a separate file.");
            bodyWidth = width - 8;
        } else if (mail.Text.IsHtml) {
            // The visible text of the page, through the safe document:
            // nothing is loaded.
            // A thumbnail shows a few lines: the start of a long page is
            // enough.
            TSafeHtmlDocument doc;
            doc.setHtml(FlattenHtmlNesting(
                WithPicturesCapped(Q(mail.Text.Body.substr(0, ThumbnailHtmlBytes)), MaxMailHtmlPictures)));
            body = doc.toPlainText().trimmed();
        }
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        out.fill(ARequest.Background);
        QPainter p(&out);
        QFont font = QApplication::font();
        font.setPointSize(7);
        p.setFont(font);
        const QFontMetrics fm(font);
        const QString labels[3] = {LangOr(Lang_s_PreviewMain[46], "From:"), LangOr(Lang_s_PreviewMain[47], "To:"),
                                   LangOr(Lang_s_PreviewMain[48], "Subject:")};
        const QString values[3] = {Q(mail.Header.sFrom), Q(mail.Header.sTo), Q(mail.Header.sTheme)};
        const int th = fm.height();
        // With a line height of 10 the header block is 45 high and its lines start at 4, 17 and
        // 30: 3 pixels between lines and 5 below the last.
        const int block = 3 * th + 15;
        p.fillRect(0, 0, width, block, GetWindowColorShade2());
        int w = 0;
        for (const QString& l : labels)
            w = std::max(w, fm.horizontalAdvance(l));
        const int tops[3] = {4, th + 7, 2 * th + 10};
        const QColor text = QApplication::palette().color(QPalette::WindowText);
        p.setPen(text);
        for (int i = 0; i < 3; ++i) {
            // The labels are right-aligned in a box that ends at w + 12, and the values start at w
            // + 16, which leaves a gap of 4 pixels.
            p.drawText(QRect(4, tops[i], w + 8, block - tops[i]), Qt::AlignRight | Qt::AlignTop, labels[i]);
            // For a width of 114 and labels 40 wide, 54 pixels remain for the value. In a narrow
            // thumbnail the figure can turn negative, so the width for shortening is held at 0 or
            // more.
            p.drawText(QRect(w + 16, tops[i], width - 4 - (w + 16), block - tops[i]), Qt::AlignLeft | Qt::AlignTop,
                       fm.elidedText(values[i], Qt::ElideRight, std::max(0, width - 4 - (w + 16))));
        }
        const int bodyHeight = height - block - 8;
        // A thumbnail too low for the header block has no body room: a height of 114 with a block
        // of 45 leaves 61, a height of 50 leaves less than zero.
        if (bodyHeight > 0 && bodyWidth > 0) {
            QImage bodyImage(bodyWidth, bodyHeight, QImage::Format_ARGB32_Premultiplied);
            bodyImage.fill(ARequest.Background);
            QPainter bp(&bodyImage);
            bp.setFont(font);
            bp.setPen(DarkenColor(text, -30));
            // Only the first 4096 characters are laid out, far more than the few visible lines
            // need.
            bp.drawText(QRect(0, 0, bodyWidth, bodyHeight), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                        body.left(4096));
            // The painter must finish before its image is drawn into another one.
            bp.end();
            p.drawImage(4, block + 4, bodyImage, 0, 0, std::min(bodyWidth, width - 8), bodyHeight);
        }
        p.end();
        AResult.Bitmap = out;
        AResult.UseHighQuality = true;
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Showing (user-interface thread) -----------------------------------------------------

bool TfrPreviewMail::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        auto* prepared = std::any_cast<TMailPrepared>(&AResult);
        // Covers an empty result from Prepare, a job given up in the meantime and a container
        // without messages.
        if (!prepared || AJob.Aborted() || prepared->Mails.empty())
            return false;
        // Must come before the new data is stored, because it resets FStream, FMails and
        // FShownType.
        ClearPreview();
        FStream = prepared->Stream;
        // The messages are moved out of the result, so the same result cannot be presented a
        // second time.
        FMails = std::move(prepared->Mails);
        FShownType = prepared->Type;
        ApplyLanguage();
        // A single message needs neither the list nor the status line with its count; the other
        // types can hold several messages.
        const bool list = FShownType != TPreviewFileType::ftSingleMail;
        lvHeaders->setVisible(list);
        sbMain->setVisible(list);
        // At a height of 600 the list gets 150 and the message 450. The bound of 100 covers a
        // splitter that has not been laid out yet or is very low.
        if (list)
            spText->setSizes({150, std::max(100, spText->height() - 150)});
        // Runs last, since it shows the first message and for that needs the messages, their type
        // and the stream in place.
        FillHeaders();
        return true;
    } catch (...) {
        // Drops whatever was filled in before the exception, so no half-shown message stays
        // behind.
        ClearPreview();
        return false;
    }
}

void TfrPreviewMail::ApplyLanguage()
{
    lvHeaders->setHeaderLabels({QString(), LangOr(Lang_s_PreviewMain[43], "From"), LangOr(Lang_s_PreviewMain[44], "To"),
                                LangOr(Lang_s_PreviewMain[45], "Subject")});
    lblFrom->setText(LangOr(Lang_s_PreviewMain[46], "From:"));
    lblTo->setText(LangOr(Lang_s_PreviewMain[47], "To:"));
    lblSubject->setText(LangOr(Lang_s_PreviewMain[48], "Subject:"));
    const QFontMetrics fm(lvHeaders->font());
    int w = 0;
    // The three labels share the width of the widest text plus 16, which lines the fields up under
    // each other in every language.
    for (QLabel* l : {lblFrom, lblTo, lblSubject})
        w = std::max(w, fm.horizontalAdvance(l->text()));
    for (QLabel* l : {lblFrom, lblTo, lblSubject})
        l->setFixedWidth(w + 16);
    lblNoText->setText(LangOr(Lang_s_PreviewMain[53], "The message body is stored in a separate file."));
}

void TfrPreviewMail::FillHeaders()
{
    // While this is set, lvHeadersChange returns at once; otherwise clearing the old rows could
    // show a message in the middle of the rebuild.
    HeadersUpdating = true;
    lvHeaders->setUpdatesEnabled(false);
    lvHeaders->clear();
    const QIcon clip = PaperClipIcon();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(FMails.size()));
    // The last message of the container comes first.
    for (std::size_t i = FMails.size(); i-- > 0;) {
        // With three messages the rows show the indexes 2, 1 and 0.
        const TMail& m = FMails[i];
        auto* item = new QTreeWidgetItem;
        std::vector<std::string> names;
        for (const TMailAttachName& n : m.Attach.Names)
            names.push_back(n.Text);
        // The first column has room for the clip alone, so the attachment names are given as its
        // tool tip.
        item->setToolTip(0, Q(JoinMailTexts(names)));
        item->setText(1, Q(m.Header.sFrom));
        item->setText(2, Q(m.Header.sTo));
        item->setText(3, Q(m.Header.sTheme));
        // Rows run against the order of FMails, so each row carries its message's index; the row
        // number must not be used for it.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        if (!m.Attach.Names.empty())
            item->setIcon(0, clip);
        rows.push_back(item);
    }
    // One insertion for all rows spares the view an update per message.
    lvHeaders->addTopLevelItems(rows);
    lvHeaders->setUpdatesEnabled(true);
    HeadersUpdating = false;
    ClearShownMail();
    // Selecting the first row raises the selection signal, and with the flag lowered again that
    // shows the message.
    if (lvHeaders->topLevelItemCount() > 0)
        lvHeaders->setCurrentItem(lvHeaders->topLevelItem(0));
    // Still -1 means that the signal has shown nothing; the handler is then called directly.
    if (FShownMail < 0 && !FMails.empty())
        lvHeadersChange();
}

void TfrPreviewMail::lvHeadersChange()
{
    if (HeadersUpdating)
        return;
    // Runs before the selection is looked at, so a lost selection leaves the message area empty.
    ClearShownMail();
    const QList<QTreeWidgetItem*> selected = lvHeaders->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.front();
    ShowMail(item->data(0, Qt::UserRole).toInt(), lvHeaders->indexOfTopLevelItem(item));
}

QString TfrPreviewMail::CountText() const
{
    // Gives for example "of 12" in the built-in text; the two trailing blanks hold it off the
    // window's edge.
    return QString::fromStdString(FormatLangText(LangOr(Lang_s_PreviewMain[55], "of %s").toStdString(),
                                                 {FormatNumber(static_cast<std::int64_t>(FMails.size()))})) +
           QStringLiteral("  ");
}

void TfrPreviewMail::ClearShownMail()
{
    edFrom->clear();
    edTo->clear();
    edSubject->clear();
    pnTextHeaders->hide();
    sbtnAttach->hide();
    lblNoText->hide();
    lvAttach->hide();
    lvAttach->clear();
    reMain->clear();
    hvMain->clear();
    // Pictures are stored under the names a body uses for them, and another message may use the
    // same name. Without this it could show the previous message's picture.
    hvMain->SafeDocument()->ClearMemoryResources();
    // With -1 the attachment methods refuse to work until ShowMail has set a message.
    FShownMail = -1;
    lblStatus->setText(CountText());
}

void TfrPreviewMail::ShowMail(int AIndex, int ARow)
{
    // Expects ClearShownMail to have run: the attachments below are appended to the list, and the
    // pictures are added to those already stored.
    if (AIndex < 0 || AIndex >= static_cast<int>(FMails.size()))
        return;
    FShownMail = AIndex;
    (void)ARow;
    // Counts from the end to agree with the list: of three messages, index 2 is number 1 and
    // stands in the top row.
    const std::string number = FormatNumber(static_cast<std::int64_t>(FMails.size()) - AIndex);
    lblStatus->setText(QString::fromStdString(FormatLangText(LangOr(Lang_s_PreviewMain[49], "Message %s").toStdString(),
                                                             {number})) +
                       QStringLiteral("    ") + CountText());
    const TMail& m = FMails[static_cast<std::size_t>(AIndex)];
    edFrom->setText(Q(m.Header.sFrom));
    edTo->setText(Q(m.Header.sTo));
    edSubject->setText(Q(m.Header.sTheme));
    // Setting a text leaves the cursor at its end, which would scroll a long address list or
    // subject to its tail; position 0 shows the beginning.
    edFrom->setCursorPosition(0);
    edTo->setCursorPosition(0);
    edSubject->setCursorPosition(0);
    pnTextHeaders->show();

    for (const TMailAttachName& n : m.Attach.Names) {
        // Items are added in the order of Attach.Names, so a row in this list is also the
        // attachment number that SaveAttach passes on.
        auto* item = new QListWidgetItem(FileIcon(n.Text, 32), Q(n.Text), lvAttach);
        item->setToolTip(Q(n.Text));
    }
    const bool tbn = FShownType == TPreviewFileType::ftTheBatTBN;
    // For the index type AttachBytes has no bytes to give, so its attachment names are not offered
    // for saving.
    const bool attachments = !m.Attach.Names.empty() && !tbn;
    lvAttach->setVisible(attachments);
    sbtnAttach->setVisible(attachments);
    if (attachments)
        // Wide enough for one column of icons with their names (the grid)
        // and the scroll bar.
        spAttach->setSizes({std::min(170, std::max(lvAttach->gridSize().width() + 20, spAttach->width() / 4)),
                            spAttach->width()});

    FHtmlImageNumber = 0;
    if (tbn) {
        // The note takes the place of the body here; hiding spAttach at the end then gives it the
        // whole room below the header fields.
        pnBody->hide();
        lblNoText->show();
    } else {
        pnBody->show();
        if (m.Text.IsHtml) {
            // The picture limit is applied after the line breaks are converted and before the
            // nesting is flattened, so the last step has less to work through.
            const QString html =
                FlattenHtmlNesting(WithPicturesCapped(HtmlBodyWithBreaks(Q(m.Text.Body)), MaxMailHtmlPictures));
            // The pictures must be in the document before setHtml, which lays the page out and
            // looks them up by name. FShownMail has to be set by then as well.
            LoadHtmlImages(html);
            hvMain->setHtml(html);
            pnBody->setCurrentWidget(hvMain);
        } else {
            // Set as plain text, so markup in such a body appears as written and is not
            // interpreted.
            reMain->setPlainText(Q(m.Text.Body));
            pnBody->setCurrentWidget(reMain);
        }
    }
    spAttach->setVisible(attachments || !tbn);
}

void TfrPreviewMail::LoadHtmlImages(const QString& AHtml)
{
    const TMail* m = FShownMail >= 0 ? &FMails[static_cast<std::size_t>(FShownMail)] : nullptr;
    if (!m || m->Attach.Names.empty())
        return;
    // Only the message's own pictures ("cid:" sources) are served: by the
    // attachment whose id is the source's, else by their running number.
    // Any other source (a local file, http, a relative name) loads nothing.
    // Each attachment is decoded once however often the body names it, and
    // at most MaxMailInlinePictures of them: every decoding parses the
    // message again, and a hostile body may name thousands.
    QHash<int, QImage> decoded;
    QSet<QString> served;
    // The three groups take a source in double quotes, in single quotes or without quotes. A group
    // that had no part in the match gives a null string, which is how the code below finds the one
    // that did.
    static const QRegularExpression Img(QStringLiteral("<img\\b[^>]*?\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    auto it = Img.globalMatch(AHtml);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString src = match.captured(1);
        if (src.isNull())
            src = match.captured(2);
        if (src.isNull())
            src = match.captured(3);
        if (!src.trimmed().startsWith(QStringLiteral("cid:"), Qt::CaseInsensitive))
            continue;
        // Counted before the check for repeats, so a repeated source uses up a number too: for
        // cid:a, cid:a and cid:b the last one has number 2. This matters only for sources whose id
        // matches no attachment.
        const int number = FHtmlImageNumber++;
        if (served.contains(src))
            continue;  // the document holds one picture per source
        // Drops the four characters of "cid:" and leaves the id to compare.
        const QString id = src.trimmed().mid(4);
        int chosen = -1;
        for (std::size_t i = 0; i < m->Attach.Names.size() && chosen < 0; ++i)
            if (Q(m->Attach.Names[i].ID) == id)
                chosen = static_cast<int>(i);
        if (chosen < 0)
            chosen = number;
        // The running number can exceed the attachments there are; such a picture stays unloaded.
        if (chosen >= static_cast<int>(m->Attach.Names.size()))
            continue;
        auto known = decoded.constFind(chosen);
        if (known == decoded.constEnd()) {
            // The limit counts different attachments. One that is already decoded is still served
            // under further names after the limit is reached.
            if (decoded.size() >= MaxMailInlinePictures)
                continue;
            const TMailBytes bytes = AttachBytes(chosen);
            QImage image;
            if (!bytes.empty())
                image.loadFromData(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)));
            // A picture that failed to decode is stored as well, as a null image, so the message
            // is not parsed again for it.
            known = decoded.insert(chosen, image);
        }
        if (known->isNull())
            continue;
        served.insert(src);
        // The name is the source as the body writes it, with its prefix, rather than the bare id.
        hvMain->SafeDocument()->AddMemoryResource(QTextDocument::ImageResource, QUrl(src), *known);
    }
}

TMailBytes TfrPreviewMail::AttachBytes(int ANumber) const
{
    try {
        // Returns no bytes when there is no stream, no shown message or no such attachment, and
        // also after an exception. Callers therefore need to test only for empty.
        if (!FStream || FShownMail < 0 || FShownMail >= static_cast<int>(FMails.size()))
            return {};
        const TMail& m = FMails[static_cast<std::size_t>(FShownMail)];
        if (ANumber < 0 || ANumber >= static_cast<int>(m.Attach.Names.size()))
            return {};
        const TMailStream stream(*FStream);
        // A single message is searched in the whole stream, while the two mailbox types also pass
        // the shown message's iStart and iSize. The index type and the unknown type fall through
        // to the empty result.
        switch (FShownType) {
        case TPreviewFileType::ftSingleMail: return PreviewMailSingle.GetAttach(stream, ANumber);
        case TPreviewFileType::ftTheBatTBB:
            return PreviewMailTBB.GetAttach(stream, m.Attach.iStart, m.Attach.iSize, ANumber);
        case TPreviewFileType::ftThunderbird:
            return PreviewMailThunderbird.GetAttach(stream, m.Attach.iStart, m.Attach.iSize, ANumber);
        case TPreviewFileType::ftTheBatTBN:
        case TPreviewFileType::ftUnknown: break;
        }
    } catch (...) {
    }
    return {};
}

QString TfrPreviewMail::SaveNameOfAttachment(const std::string& AName)
{
    std::string name = AName;
    // The name comes from the message and may hold a path with either kind of separator;
    // "..\dir\report.pdf" is cut to "report.pdf" before it is suggested.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name = MakeValidSaveFileName(name);
    // Both of these name directories, so neither can serve as a file name.
    if (name == "." || name == "..")
        name = "_";
    return Q(name);
}

bool TfrPreviewMail::SaveAttachment(int ANumber)
{
    // The result tells SaveAllAttach whether to go on. It is false without a shown message, for a
    // number out of range and after a cancelled dialog. An attachment without bytes gives true, so
    // the remaining ones are still offered.
    if (FShownMail < 0)
        return false;
    const TMail& m = FMails[static_cast<std::size_t>(FShownMail)];
    if (ANumber < 0 || ANumber >= static_cast<int>(m.Attach.Names.size()))
        return false;
    const QString path = OnChooseSaveName ? OnChooseSaveName(SaveNameOfAttachment(m.Attach.Names[ANumber].Text))
                                          : QString();
    if (path.isEmpty())
        return false;
    // Fetched only once a name has been chosen, so a cancelled dialog does not cost a parse of the
    // message.
    const TMailBytes bytes = AttachBytes(ANumber);
    if (bytes.empty())
        return true;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return true;
}

void TfrPreviewMail::SaveAttach()
{
    try {
        const int row = lvAttach->currentRow();
        // The current row can remain set after the selection is gone, so both are tested.
        if (row >= 0 && !lvAttach->selectedItems().isEmpty())
            SaveAttachment(row);
    } catch (...) {
    }
}

void TfrPreviewMail::SaveAllAttach()
{
    try {
        // Asks for a name for each attachment in turn; cancelling one dialog ends the whole run.
        for (int i = 0; i < lvAttach->count(); ++i)
            if (!SaveAttachment(i))
                break;
    } catch (...) {
    }
}

void TfrPreviewMail::ClearPreview()
{
    // Removing the rows can raise the selection signal, and the handler must not act on messages
    // that are about to go.
    HeadersUpdating = true;
    lvHeaders->clear();
    HeadersUpdating = false;
    FMails.clear();
    FStream.reset();
    FShownType = TPreviewFileType::ftUnknown;
    // Comes after FMails is emptied, because it also rewrites the count in the status line.
    ClearShownMail();
}

// The menu is only remembered, not owned; the attachment button and the attachment list open it.
void TfrPreviewMail::AddPopup(QMenu* APopupMenu) { FPopup = APopupMenu; }

void TfrPreviewMail::SetFocusToShowed()
{
    // The list is hidden for a single message, and the focus then goes to the text view.
    if (lvHeaders->isVisible())
        lvHeaders->setFocus();
    else
        reMain->setFocus();
}

bool TfrPreviewMail::IsFocused() const { return reMain->hasFocus() || lvAttach->hasFocus(); }

bool TfrPreviewMail::AppMessage(QKeyEvent* AEvent)
{
    if (!AEvent)
        return false;
    // Key_Enter is the key on the numeric pad. Returning true marks the key as handled.
    if (lvAttach->hasFocus() && (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter)) {
        SaveAttach();
        return true;
    }
    // The modifier is tested as a bit, so the combination still matches when Shift is held as
    // well.
    if (reMain->hasFocus() && (AEvent->modifiers() & Qt::ControlModifier) && AEvent->key() == Qt::Key_A) {
        reMain->selectAll();
        return true;
    }
    return false;
}
