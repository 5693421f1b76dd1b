/*
 * Shows a modal guide of numbered blocks on where recovered files may be found and returns the
 * place the user picked. ShowWhere hands three callbacks to a dialog on its stack; on show,
 * UpdateBlocks asks them which blocks offer a link. A click on a link travels through eventFilter
 * to SelectClick, which stores the block's type and closes the dialog, and ShowWhere then reads
 * it. wtFolders, the one type without a link, doubles as the answer for nothing chosen.
 */
#include "ui/dialogs/uWhere.h"

#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uMessages.h"

#include <QCheckBox>
#include <QEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Set while ShowWhere runs its dialog; besides giving access to it, a non-null value blocks a
// second dialog.
TfWhere* GWhere = nullptr;

// Shared by BlockPicture and the label in AddInfoBlock, so that a picture fills its label exactly.
constexpr int PictureWidth = 180;
constexpr int PictureHeight = 120;
// Windows keeps blue in the high byte: 5978398 is 0x5B391E, which gives red 1E, green 39 and blue
// 5B here.
const QColor HeaderColour(0x1E, 0x39, 0x5B);  // Windows value 5978398
const QColor TextColour(0x5A, 0x67, 0x79);    // Windows value 7956314

// A style's standard icon at a given side; a style may hold only small
// sizes of an icon, which are scaled up.
QPixmap StyleIcon(QStyle* AStyle, QStyle::StandardPixmap AIcon, int ASide)
{
    QPixmap Icon = AStyle->standardIcon(AIcon).pixmap(ASide, ASide);
    // Scaling happens only when neither side fits. Asked for 72, a 32 x 32 icon grows to 72 x 72,
    // while one of 72 x 48 stays as it is because its width already matches.
    if (Icon.width() != ASide && Icon.height() != ASide)
        Icon = Icon.scaled(ASide, ASide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Icon;
}

// A block's picture: the block's standard icon on a light ground, with a
// one-pixel frame along its edge.
QPixmap BlockPicture(QStyle* AStyle, int APosition)
{
    // Indexed by block position, so the order follows Types in the constructor. The & 3 below
    // keeps the index within these four entries: position 4 would take the first again.
    static const QStyle::StandardPixmap Icons[] = {QStyle::SP_DirIcon, QStyle::SP_DirOpenIcon,
                                                   QStyle::SP_DriveHDIcon, QStyle::SP_FileDialogContentsView};
    QPixmap P(PictureWidth, PictureHeight);
    P.fill(Qt::white);
    QPainter Painter(&P);
    const QPixmap Icon = StyleIcon(AStyle, Icons[APosition & 3], 72);
    // Centres the icon: one of 72 x 72 lands at (180 - 72) / 2 = 54 and (120 - 72) / 2 = 24.
    Painter.drawPixmap((PictureWidth - Icon.width()) / 2, (PictureHeight - Icon.height()) / 2, Icon);
    Painter.setPen(QColor(0xF7, 0xF6, 0xF5));
    // With a one-pixel pen drawRect covers one pixel more than the given width and height, so 179
    // x 119 keeps the right and bottom edges inside the picture.
    Painter.drawRect(0, 0, PictureWidth - 1, PictureHeight - 1);
    return P;
}

// Plain text keeps any markup in a language text literal, and word wrap lets long translations
// grow downwards in the fixed-width dialog.
QLabel* TextLabel(QWidget* AParent, const QColor& AColour, bool ABold)
{
    auto* L = new QLabel(AParent);
    L->setTextFormat(Qt::PlainText);
    L->setWordWrap(true);
    QPalette Pal = L->palette();
    Pal.setColor(QPalette::WindowText, AColour);
    L->setPalette(Pal);
    if (ABold) {
        QFont F = L->font();
        F.setBold(true);
        L->setFont(F);
    }
    return L;
}

}  // namespace

TfWhere::TfWhere(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fWhere");
    setFixedSize(480, 600);
    setAutoFillBackground(true);
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, Qt::white);
    setPalette(Pal);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(16, 8, 16, 8);
    auto* Picture = new QLabel(this);
    Picture->setObjectName("imgMain");
    Picture->setFixedHeight(150);
    Picture->setAlignment(Qt::AlignCenter);
    Picture->setPixmap(StyleIcon(style(), QStyle::SP_MessageBoxQuestion, 96));
    Column->addWidget(Picture);
    lblHeader = TextLabel(this, HeaderColour, false);
    lblHeader->setObjectName("lblHeader");
    lblHeader->setAlignment(Qt::AlignHCenter);
    QFont Big = lblHeader->font();
    Big.setPointSizeF(Big.pointSizeF() * 1.5);
    lblHeader->setFont(Big);
    Column->addWidget(lblHeader);

    sbMain = new QScrollArea(this);
    sbMain->setObjectName("sbMain");
    sbMain->setFrameShape(QFrame::NoFrame);
    // The content is resized to the viewport's width, so texts wrap to it and only vertical
    // scrolling is offered.
    sbMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbMain->setWidgetResizable(true);
    auto* Blocks = new QWidget(sbMain);
    Blocks->setPalette(Pal);
    auto* BlockColumn = new QVBoxLayout(Blocks);
    BlockColumn->setContentsMargins(0, 0, 8, 0);
    BlockColumn->setSpacing(0);
    sbMain->setWidget(Blocks);
    Column->addWidget(sbMain, 1);
    // This order sets each block's place, its picture and the number in its title.
    const TWhereType Types[] = {TWhereType::wtFolders, TWhereType::wtLostAndFound, TWhereType::wtDeepAnalyse,
                                TWhereType::wtFindFile};
    for (int k = 0; k < 4; ++k)
        AddInfoBlock(Types[k], k);
    // Added after the blocks so that spare height collects below them.
    BlockColumn->addStretch(1);

    auto* Line = new QFrame(this);
    Line->setFrameShape(QFrame::HLine);
    Column->addWidget(Line);
    auto* Bottom = new QHBoxLayout();
    cbDontShow = new QCheckBox(this);
    cbDontShow->setObjectName("cbDontShow");
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    Bottom->addWidget(cbDontShow, 1);
    Bottom->addWidget(btnOk);
    Column->addLayout(Bottom);
    // Needs the blocks in FInfoBlocks as well as the check box and button, so it runs last.
    ApplyLanguage();
}

// Needs sbMain to hold its content widget with a QVBoxLayout already, since the new block is
// appended to that layout. The link label is always built; whether it shows is decided later by
// UpdateBlocks.
void TfWhere::AddInfoBlock(TWhereType AType, int APosition)
{
    auto* Parent = sbMain->widget();
    TInfoBlock B;
    B.WhereType = AType;
    B.pnMain = new QWidget(Parent);
    auto* Row = new QHBoxLayout(B.pnMain);
    // The gap of 32 goes above a block, and the first one has none.
    Row->setContentsMargins(0, APosition == 0 ? 0 : 32, 0, 0);
    Row->setSpacing(32);
    B.imgMain = new QLabel(B.pnMain);
    B.imgMain->setFixedSize(PictureWidth, PictureHeight);
    B.imgMain->setPixmap(BlockPicture(style(), APosition));
    Row->addWidget(B.imgMain, 0, Qt::AlignTop);
    B.pnText = new QWidget(B.pnMain);
    auto* Text = new QVBoxLayout(B.pnText);
    Text->setContentsMargins(0, 0, 0, 0);
    Text->setSpacing(8);
    B.lblHeader = TextLabel(B.pnText, HeaderColour, true);
    B.lblText = TextLabel(B.pnText, TextColour, false);
    B.pnSelect = new QWidget(B.pnText);
    auto* Select = new QHBoxLayout(B.pnSelect);
    Select->setContentsMargins(0, 0, 0, 0);
    B.lblSelect = new QLabel(B.pnSelect);
    B.lblSelect->setTextFormat(Qt::PlainText);
    B.lblSelect->setCursor(Qt::PointingHandCursor);
    QFont Link = B.lblSelect->font();
    Link.setUnderline(true);
    B.lblSelect->setFont(Link);
    QPalette Pal = B.lblSelect->palette();
    // The label holds plain text, so Qt does not colour it as a link; the link colour and the
    // underline are applied by hand.
    Pal.setColor(QPalette::WindowText, palette().color(QPalette::Link));
    B.lblSelect->setPalette(Pal);
    // The property both marks the label as a link and carries its type to eventFilter. The filter
    // is needed because QLabel has no clicked signal for plain text.
    B.lblSelect->setProperty("WhereType", static_cast<int>(AType));
    B.lblSelect->installEventFilter(this);
    Select->addStretch(1);
    Select->addWidget(B.lblSelect);
    Text->addWidget(B.lblHeader);
    Text->addWidget(B.lblText);
    Text->addWidget(B.pnSelect);
    Text->addStretch(1);
    Row->addWidget(B.pnText, 1);
    static_cast<QVBoxLayout*>(Parent->layout())->addWidget(B.pnMain);
    // The record holds pointers only; the widgets belong to their Qt parents.
    FInfoBlocks.push_back(B);
}

// Fills every text from the language tables. Types are matched by WhereType, while the number in a
// title comes from the block's index.
void TfWhere::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(Lang_Menu[77]));
    lblHeader->setText(QString::fromStdString(Lang_WhereFiles[0]));
    cbDontShow->setText(QString::fromStdString(Lang_WhereFiles[1]).replace('&', "&&"));
    btnOk->setText(QString::fromStdString(Lang_e_Controls[0]).replace('&', "&&"));
    const std::string LostAndFound = Lang_e_General[17];
    const std::string DeepScan = Lang_e_General[18];
    for (std::size_t k = 0; k < FInfoBlocks.size(); ++k) {
        TInfoBlock& B = FInfoBlocks[k];
        std::string Name, Text, Link;
        switch (B.WhereType) {
        // No link text is set here, so Link stays empty; UpdateBlocks keeps this block's link row
        // hidden.
        case TWhereType::wtFolders:
            Name = Lang_WhereFiles[3];
            Text = Lang_WhereFiles[5];
            break;
        case TWhereType::wtLostAndFound:
            Name = LostAndFound;
            Text = FormatLangText(Lang_WhereFiles[6], {LostAndFound});
            Link = FormatLangText(Lang_WhereFiles[9], {LostAndFound});
            break;
        case TWhereType::wtDeepAnalyse:
            Name = DeepScan;
            Text = Lang_WhereFiles[7];
            Link = FormatLangText(Lang_WhereFiles[9], {DeepScan});
            break;
        case TWhereType::wtFindFile:
            Name = Lang_WhereFiles[4];
            Text = Lang_WhereFiles[8];
            Link = Lang_WhereFiles[10];
            break;
        }
        // Titles count from 1: the block at index 0 gets "1" together with its name.
        B.lblHeader->setText(QString::fromStdString(FormatLangText(Lang_WhereFiles[2], {std::to_string(k + 1), Name})));
        B.lblText->setText(QString::fromStdString(Text));
        B.lblSelect->setText(QString::fromStdString(Link));
    }
}

void TfWhere::UpdateBlocks()
{
    for (TInfoBlock& B : FInfoBlocks) {
        bool Show = false;
        // The try sits inside the loop, so a callback that throws hides only its own block's link
        // and the rest are still asked. An unset callback counts as false.
        try {
            switch (B.WhereType) {
            case TWhereType::wtFolders:
                break;
            case TWhereType::wtLostAndFound:
                Show = FOnGetLostAndFound && FOnGetLostAndFound();
                break;
            case TWhereType::wtDeepAnalyse:
                Show = FOnGetDeepAnalyse && FOnGetDeepAnalyse();
                break;
            case TWhereType::wtFindFile:
                Show = FOnGetFindFile && FOnGetFindFile();
                break;
            }
        } catch (...) {
            Show = false;
        }
        B.pnSelect->setVisible(Show);
    }
}

void TfWhere::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        // Resets the answer on each show, so closing by any way other than a link yields
        // wtFolders.
        FWhereAction = TWhereType::wtFolders;
        // The box is the inverse of the variable: MainWhereBar true shows it unchecked, and done()
        // inverts it back.
        cbDontShow->setChecked(!MainWhereBar);
        UpdateBlocks();
    } catch (...) {
    }
}

void TfWhere::SelectClick(TWhereType AType)
{
    // Stored before accept(), because ShowWhere reads the action as soon as exec() returns.
    FWhereAction = AType;
    accept();
}

// QDialog's accept() and reject() both pass through done(), so this one override covers OK, a
// link, Escape and the close box.
void TfWhere::done(int AResult)
{
    // However it closes, the check box is the setting.
    MainWhereBar = !cbDontShow->isChecked();
    QDialog::done(AResult);
}

bool TfWhere::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::MouseButtonRelease)
        if (auto* Label = qobject_cast<QLabel*>(AWatched))
            if (Label->property("WhereType").isValid()) {
                // Turns the int stored by AddInfoBlock back into the enum. Returning true ends the
                // event here, as the dialog is already closing; events without the property go on
                // to QDialog.
                SelectClick(static_cast<TWhereType>(Label->property("WhereType").toInt()));
                return true;
            }
    return QDialog::eventFilter(AWatched, AEvent);
}

TfWhere* WhereDialog()
{
    return GWhere;
}

TWhereType ShowWhere(const TWhereGet& AOnGetLostAndFound, const TWhereGet& AOnGetDeepAnalyse,
                     const TWhereGet& AOnGetFindFile, QWidget* AParent)
{
    // A call made while the dialog is open returns at once with the neutral answer and shows
    // nothing.
    if (GWhere)
        return TWhereType::wtFolders;
    TWhereType Result = TWhereType::wtFolders;
    try {
        TfWhere Dialog(AParent);
        GWhere = &Dialog;
        Dialog.FOnGetLostAndFound = AOnGetLostAndFound;
        Dialog.FOnGetDeepAnalyse = AOnGetDeepAnalyse;
        Dialog.FOnGetFindFile = AOnGetFindFile;
        SaveRestoreFormPosition(&Dialog, true);
        Dialog.exec();
        // Read while Dialog still exists; it is destroyed at the end of the try block.
        Result = Dialog.WhereAction();
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
        Result = TWhereType::wtFolders;
    }
    // Reached after success and after an exception alike, so a failed run does not block later
    // calls.
    GWhere = nullptr;
    return Result;
}
