/*
 * Shows plain text in a selectable encoding, or RTF as formatted text, and extracts text for
 * thumbnails. Prepare reads the file on a pool thread and Present fills the editor on the
 * application's thread. For plain text the raw bytes stay in FBytes, so that a new choice in the
 * combo box decodes them again through ReloadWithEncoding without reading the file. RTF leaves
 * FBytes empty and hides the encoding bar. GetThumbnail reads and decodes on its own and uses no
 * widgets.
 */
#include "preview/ui/uPreviewText.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "core/e_uLanguage.h"
#include "preview/uPreviewText.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uRtfDocument.h"

namespace {

// Row text for the dividers between groups of encodings; such a row carries -1 as its data.
const char* const SeparatorText = "--------------------";

// The length is passed explicitly, so a zero character inside the text does not end it.
QString ToQString(const std::u16string& AText)
{
    return QString::fromUtf16(AText.data(), static_cast<qsizetype>(AText.size()));
}

}  // namespace

TfrPreviewText::TfrPreviewText(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewText");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    reMain = new QTextEdit(this);
    reMain->setObjectName("reMain");
    reMain->setReadOnly(true);
    reMain->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is there from the start keeps the wrapping width the same for short and
    // long texts.
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reMain->document()->setDocumentMargin(2);
    reMain->setAcceptRichText(false);
    // The text is read-only, so an undo history would just cost memory.
    reMain->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    reMain->setFont(font);
    // Wheel events reach the viewport rather than the editor itself, so the filter has to sit
    // there.
    reMain->viewport()->installEventFilter(this);
    layout->addWidget(reMain, 1);

    shEncoding = new QFrame(this);
    shEncoding->setObjectName("shEncoding");
    shEncoding->setFixedHeight(1);
    shEncoding->setStyleSheet(QStringLiteral("background-color: #D9D9D9;"));
    layout->addWidget(shEncoding);

    pnEncoding = new QFrame(this);
    pnEncoding->setObjectName("pnEncoding");
    pnEncoding->setFixedHeight(31);
    pnEncoding->setAutoFillBackground(true);
    QPalette p = pnEncoding->palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF7));
    p.setColor(QPalette::WindowText, QColor(0x1E, 0x39, 0x5B));
    p.setColor(QPalette::Text, QColor(0x1E, 0x39, 0x5B));
    pnEncoding->setPalette(p);
    auto* bar = new QHBoxLayout(pnEncoding);
    bar->setContentsMargins(20, 0, 8, 0);
    bar->setSpacing(8);
    stEncoding = new QLabel(QStringLiteral("Encoding"), pnEncoding);
    stEncoding->setObjectName("stEncoding");
    stEncoding->setContentsMargins(0, 4, 0, 0);
    bar->addWidget(stEncoding);
    cbEncoding = new TElidedComboBox(pnEncoding);
    cbEncoding->setObjectName("cbEncoding");
    cbEncoding->setMaxVisibleItems(14);
    cbEncoding->setMaximumWidth(280);
    cbEncoding->setPalette(p);
    bar->addWidget(cbEncoding);
    bar->addStretch(1);
    layout->addWidget(pnEncoding);

    FillEncodingList();
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so
    // SetEncoding can move the selection without a second reload.
    connect(cbEncoding, &QComboBox::activated, this, [this](int AIndex) { cbEncodingChange(AIndex); });
}

// Each row stores the encoding's ordinal as its data, which cbEncodingChange and SetEncoding use
// to map between rows and encodings. Encodings the system cannot convert are left out, except the
// UTF-16 ones, which need no such check.
void TfrPreviewText::FillEncodingList()
{
    FFilling = true;
    cbEncoding->clear();
    FEncodingItemIndex = -1;
    auto* model = qobject_cast<QStandardItemModel*>(cbEncoding->model());
    int previousGroup = -1;
    bool firstValue = true;
    for (const TATEncoding e : ATEncodings()) {
        const int group = CodepageGroup(e);
        const bool listed = IsUnicode16Encoding(e) || IsCodepageAvailable(e);
        if (listed) {
            // A divider goes in where the group changes, but not before the first encoding nor on
            // entering group 5 or 13. With listed encodings of groups 1, 1, 2 and 5, the one
            // divider stands before group 2.
            if (!firstValue && group != previousGroup && group != 5 && group != 13) {
                cbEncoding->addItem(QString::fromLatin1(SeparatorText), -1);
                // A separator cannot be chosen (the keys skip it too).
                if (model)
                    model->item(cbEncoding->count() - 1)->setFlags(Qt::NoItemFlags);
            }
            cbEncoding->addItem(QString::fromStdString(CodepageDisplayText(e)), static_cast<int>(e));
        }
        firstValue = false;
        previousGroup = group;
    }
    FFilling = false;
}

// Runs on a pool thread. An empty result tells JobDone that there is nothing to present.
std::any TfrPreviewText::Prepare(TPreviewJob& AJob)
{
    TTextPreviewData data;
    if (!ReadTextPreview(AJob, nullptr, data))
        return {};
    return data;
}

// Runs on the application's thread; false makes FinishJob show the file's icon.
bool TfrPreviewText::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        auto* data = std::any_cast<TTextPreviewData>(&AResult);
        if (!data || AJob.Aborted())
            return false;
        FTextType = data->TextType;
        if (FTextType == TTextType::ttRtf) {
            // RTF has no encoding to choose, so the bytes of an earlier plain text are dropped.
            FBytes.clear();
            FillRtfDocument(data->Rtf, *reMain->document(), reMain->font());
        } else {
            // Moves the bytes out of the result, which can therefore be presented once. They must
            // be in place before SetEncoding, since that decodes FBytes.
            FBytes = std::move(data->Bytes);
            SetEncoding(data->Encoding);
        }
        pnEncoding->setVisible(FTextType == TTextType::ttPlain);
        shEncoding->setVisible(FTextType == TTextType::ttPlain);
        // Read at each preview, so a changed interface language shows up with the next file.
        const std::string caption = Lang_s_HexViewer[1];
        stEncoding->setText(caption.empty() ? QStringLiteral("Encoding") : QString::fromStdString(caption));
        // Must follow the caption, because the label's width decides how much room the combo box
        // gets.
        AlignEncodingCombo();
        Dispatcher()->GetTextDetails(AJob.FileName, reMain->toPlainText().toStdString(), true);
        return true;
    } catch (...) {
        return false;
    }
}

// An encoding that is not in the list still decodes the text; the combo box then keeps its
// previous row.
void TfrPreviewText::SetEncoding(TATEncoding AValue)
{
    FEncoding = AValue;
    if (cbEncoding->count() > 0) {
        const int index = cbEncoding->findData(static_cast<int>(AValue));
        if (index >= 0) {
            cbEncoding->setCurrentIndex(index);
            FEncodingItemIndex = index;
        }
    }
    ReloadWithEncoding();
}

void TfrPreviewText::ReloadWithEncoding()
{
    reMain->setPlainText(ToQString(PreviewTextOf(FEncoding, FBytes.data(), FBytes.size())));
}

void TfrPreviewText::cbEncodingChange(int AIndex)
{
    if (FFilling || AIndex < 0)
        return;
    const int value = cbEncoding->itemData(AIndex).toInt();
    TATEncoding e;
    // A divider's -1, or a number that is no known encoding, puts the selection back on the last
    // valid row. Doing so does not call this method again, as setCurrentIndex does not emit
    // activated.
    if (value < 0 || !ATEncodingFromOrdinal(value, e)) {
        if (FEncodingItemIndex >= 0 && FEncodingItemIndex < cbEncoding->count())
            cbEncoding->setCurrentIndex(FEncodingItemIndex);
        return;
    }
    FEncodingItemIndex = AIndex;
    FEncoding = e;
    ReloadWithEncoding();
}

// Runs on a pool thread. The file name decides between RTF and plain text, and the encoding is
// detected from the first bytes.
bool TfrPreviewText::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        std::u16string text;
        if (IsRtfFileName(AJob.FileName)) {
            if (!AJob.Prefill(0, static_cast<std::int64_t>(TextPreviewBytes)))
                return false;
            if (LacksRtfSignature(AJob.Data.data(), AJob.Data.size()))
                return false;
            text = ReadRtf(AJob.Data.data(), AJob.Data.size()).PlainText();
        } else {
            if (!AJob.Prefill(0, static_cast<std::int64_t>(TextDetectionBytes)))
                return false;
            // True when the file goes on beyond the bytes read, so detection knows it sees just
            // the beginning.
            const bool prefix = AJob.FileSize > static_cast<std::int64_t>(AJob.Data.size());
            const TATEncoding e = DetectTextEncoding(AJob.Data.data(), AJob.Data.size(), prefix);
            text = DecodeBytes(e, AJob.Data.data(), AJob.Data.size());
        }
        // The raw bytes are no longer needed once decoded, and freeing them here lowers the peak
        // before the UTF-8 copies are made.
        AJob.Data.clear();
        if (TrimTextControls(text).empty())
            return false;
        if (ARequest.ReceiveType.rtDetails)
            AResult.Details = Dispatcher()->GetTextDetails(AJob.FileName, TextToUtf8(text), false);
        if (ARequest.ReceiveType.rtContent) {
            // A negative count becomes 0. The text is cut first and trimmed after, so the result
            // can hold fewer characters than asked for.
            const auto count = static_cast<std::size_t>(std::max(0, ARequest.CharsCount));
            AResult.Text = TextToUtf8(TrimTextControls(text.substr(0, count)));
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewText::ClearPreview()
{
    reMain->clear();
    FBytes.clear();
}

void TfrPreviewText::SetFocusToShowed() { reMain->setFocus(); }
bool TfrPreviewText::IsFocused() const { return reMain->hasFocus(); }

bool TfrPreviewText::AppMessage(QKeyEvent* AEvent)
{
    // Ctrl+A is handled here so that it selects the previewed text, not something elsewhere in the
    // window.
    if (AEvent && (AEvent->modifiers() & Qt::ControlModifier) && AEvent->key() == Qt::Key_A) {
        reMain->selectAll();
        return true;
    }
    return false;
}

bool TfrPreviewText::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The wheel does nothing while the left button is held.
    if (AWatched == reMain->viewport() && AEvent->type() == QEvent::Wheel &&
        (static_cast<QWheelEvent*>(AEvent)->buttons() & Qt::LeftButton))
        return true;
    return TPreviewKindFrame::eventFilter(AWatched, AEvent);
}

void TfrPreviewText::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    AlignEncodingCombo();
}

// The numbers subtracted are the bar's left margin, its spacing and its right margin as set in the
// constructor. With a bar of 600 and a label of 60, 504 is left and is capped at 280; with a bar
// of 120, 24 is left and is raised to 40.
void TfrPreviewText::AlignEncodingCombo()
{
    const int width = pnEncoding->width() - stEncoding->sizeHint().width() - 20 - 8 - 8;
    cbEncoding->setFixedWidth(std::clamp(width, 40, 280));
}
