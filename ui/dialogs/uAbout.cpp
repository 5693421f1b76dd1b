#include "ui/dialogs/uAbout.h"

#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgramPictures.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <string>

class TLinkLabel : public QLabel {
public:
    TLinkLabel(QWidget* AParent, std::function<std::string()> ALink) : QLabel(AParent), FLink(std::move(ALink))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        QPalette Pal = palette();
        Pal.setColor(QPalette::WindowText, QColor(0x26, 0x5A, 0xD0));  // Windows value 13654566
        setPalette(Pal);
    }

protected:
    void enterEvent(QEnterEvent* AEvent) override
    {
        SetUnderline(true);
        QLabel::enterEvent(AEvent);
    }
    void leaveEvent(QEvent* AEvent) override
    {
        SetUnderline(false);
        QLabel::leaveEvent(AEvent);
    }
    void mouseReleaseEvent(QMouseEvent* AEvent) override
    {
        if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
            ShellOpen(FLink());
        QLabel::mouseReleaseEvent(AEvent);
    }

private:
    void SetUnderline(bool AOn)
    {
        QFont F = font();
        F.setUnderline(AOn);
        setFont(F);
    }
    std::function<std::string()> FLink;
};

namespace {

const QColor LineColour(0xD9, 0xD9, 0xD9);       // Windows value 14277081
const QColor CopyrightColour(0x5A, 0x67, 0x79);  // Windows value 7956314

constexpr const char* ProductName = "Velmora";
constexpr const char* ProductVersion = "3.1";
constexpr const char* MakerName = "Dorvane";

QFrame* Separator(QWidget* AParent, const char* AName)
{
    auto* Line = new QFrame(AParent);
    Line->setObjectName(AName);
    Line->setFixedHeight(1);
    Line->setAutoFillBackground(true);
    QPalette Pal = Line->palette();
    Pal.setColor(QPalette::Window, LineColour);
    Line->setPalette(Pal);
    return Line;
}

void MakeWhite(QWidget* AWidget)
{
    AWidget->setAutoFillBackground(true);
    QPalette Pal = AWidget->palette();
    Pal.setColor(QPalette::Window, Qt::white);
    AWidget->setPalette(Pal);
}

QString Literal(const std::string& AText) { return QString::fromStdString(AText).replace('&', "&&"); }

// One of the community buttons' pictures: a round badge with the
// network's initial, drawn lighter while the pointer is over it.
QIcon CommunityIcon(int AIndex, bool AHover)
{
    static const char* const Initials[] = {"f", "t", "in", "vk", "\xE2\x96\xB6"};
    static const QColor Colours[] = {QColor(0x3B, 0x59, 0x98), QColor(0x1D, 0xA1, 0xF2), QColor(0x00, 0x77, 0xB5),
                                     QColor(0x45, 0x68, 0x8E), QColor(0xE6, 0x21, 0x17)};
    QPixmap P(40, 40);
    P.fill(Qt::transparent);
    QPainter Painter(&P);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setBrush(AHover ? Colours[AIndex].lighter(130) : Colours[AIndex]);
    Painter.setPen(Qt::NoPen);
    Painter.drawEllipse(P.rect().adjusted(1, 1, -1, -1));
    Painter.setPen(Qt::white);
    QFont F = Painter.font();
    F.setPixelSize(15);
    F.setBold(true);
    Painter.setFont(F);
    Painter.drawText(P.rect(), Qt::AlignCenter, QString::fromUtf8(Initials[AIndex]));
    return QIcon(P);
}

class TCommunityButton : public QPushButton {
public:
    TCommunityButton(QWidget* AParent, int AIndex) : QPushButton(AParent), FIndex(AIndex)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(40, 40));
        setFixedSize(48, 48);
        setIcon(CommunityIcon(FIndex, false));
    }

protected:
    void enterEvent(QEnterEvent* AEvent) override
    {
        setIcon(CommunityIcon(FIndex, true));
        QPushButton::enterEvent(AEvent);
    }
    void leaveEvent(QEvent* AEvent) override
    {
        setIcon(CommunityIcon(FIndex, false));
        QPushButton::leaveEvent(AEvent);
    }

private:
    int FIndex;
};

}  // namespace

TfAbout::TfAbout(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fAbout");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    MakeWhite(this);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 12);
    imgMain = new QLabel(this);
    imgMain->setObjectName("imgMain");
    Column->addWidget(imgMain);
    pnInformation = new QWidget(this);
    pnInformation->setObjectName("pnInformation");
    auto* Info = new QVBoxLayout(pnInformation);
    Info->setContentsMargins(24, 12, 24, 12);
    Info->addWidget(Separator(pnInformation, "sh1"));
    lblVersion = new QLabel(pnInformation);
    lblVersion->setObjectName("lblVersion");
    lblVersion->setTextFormat(Qt::PlainText);
    Info->addWidget(lblVersion);
    lblCopyright = new QLabel(pnInformation);
    lblCopyright->setObjectName("lblCopyright");
    lblCopyright->setTextFormat(Qt::PlainText);
    lblCopyright->setWordWrap(true);
    // The maker's notice.
    lblCopyright->setText(QString::fromUtf8("Copyright \xC2\xA9 2026 Dorvane. All rights reserved."));
    QPalette Grey = lblCopyright->palette();
    Grey.setColor(QPalette::WindowText, CopyrightColour);
    lblCopyright->setPalette(Grey);
    Info->addWidget(lblCopyright);
    lblWeb = new TLinkLabel(pnInformation, [] { return GetHomePageLink(); });
    lblWeb->setObjectName("lblWeb");
    Info->addWidget(lblWeb);
    lblSupport = new TLinkLabel(pnInformation, [] { return GetAboutPageUrl(); });
    lblSupport->setObjectName("lblSupport");
    Info->addWidget(lblSupport);
    Info->addWidget(Separator(pnInformation, "sh2"));
    Column->addWidget(pnInformation);
    Column->addStretch(1);
    auto* Buttons = new QHBoxLayout();
    Buttons->setContentsMargins(0, 0, 12, 0);
    Buttons->addStretch(1);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    Buttons->addWidget(btnOk);
    Column->addLayout(Buttons);
    ApplyLanguage();
    setFixedSize(374, std::max(sizeHint().height(), 360));
}

void TfAbout::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(FormatLangText(Lang_s_About[0], {ProductName})));
    imgMain->setPixmap(ProgramPicture(374, 200, QString::fromStdString(Lang_s_About[1]), false));
    lblVersion->setText(QString::fromStdString(FormatLangText(Lang_s_About[2], {ProductVersion})));
    btnOk->setText(Literal(Lang_e_Controls[0]));
    // A link without an address shows no label.
    const std::string Web = GetHomePageCaption(), Support = GetSupportEmail();
    lblWeb->setText(QString::fromStdString(Web));
    lblWeb->setVisible(!Web.empty() && !GetHomePageLink().empty());
    lblSupport->setText(QString::fromStdString(Support));
    lblSupport->setVisible(!Support.empty() && !GetAboutPageUrl().empty());
}

void TfAbout::showEvent(QShowEvent* AEvent)
{
    ApplyLanguage();
    QDialog::showEvent(AEvent);
}

TfCommunity::TfCommunity(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fCommunity");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    MakeWhite(this);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 12);
    imgMain = new QLabel(this);
    imgMain->setObjectName("imgMain");
    Column->addWidget(imgMain);
    auto* pnInformation = new QWidget(this);
    pnInformation->setObjectName("pnInformation");
    auto* Info = new QVBoxLayout(pnInformation);
    Info->setContentsMargins(24, 12, 24, 12);
    pnButtons = new QWidget(pnInformation);
    pnButtons->setObjectName("pnButtons");
    auto* Row = new QHBoxLayout(pnButtons);
    Row->setContentsMargins(0, 0, 0, 0);
    Row->addStretch(1);
    static const char* const Names[] = {"imgFacebook", "imgTwitter", "imgLinkedin", "imgVk", "imgYoutube"};
    static const char* const Hints[] = {"Facebook", "Twitter", "Linkedin", "VK", "YouTube"};
    for (int i = 0; i < 5; ++i) {
        Buttons[i] = new TCommunityButton(pnButtons, i);
        Buttons[i]->setObjectName(Names[i]);
        Buttons[i]->setToolTip(Hints[i]);
        connect(Buttons[i], &QPushButton::clicked, this, [i] { OpenCommunityLink(static_cast<std::uint8_t>(i)); });
        Row->addWidget(Buttons[i]);
    }
    Row->addStretch(1);
    Info->addWidget(pnButtons);
    lblInfo = new QLabel(pnInformation);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setWordWrap(true);
    lblInfo->setAlignment(Qt::AlignHCenter);
    Info->addWidget(lblInfo);
    Info->addWidget(Separator(pnInformation, "sh2"));
    Column->addWidget(pnInformation);
    Column->addStretch(1);
    auto* Bottom = new QHBoxLayout();
    Bottom->setContentsMargins(0, 0, 12, 0);
    Bottom->addStretch(1);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    Bottom->addWidget(btnOk);
    Column->addLayout(Bottom);
    ApplyLanguage();
    setFixedSize(374, sizeHint().height());
}

void TfCommunity::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(FormatLangText(Lang_s_Community[2], {MakerName})));
    imgMain->setPixmap(ProgramPicture(374, 200, QString::fromStdString(Lang_s_Community[1]), false));
    lblInfo->setText(QString::fromStdString(Lang_s_Community[3]));
    btnOk->setText(Literal(Lang_e_Controls[0]));
}

void TfCommunity::showEvent(QShowEvent* AEvent)
{
    // A button shows only where its link has an address: in this edition
    // none has, so the row is empty.
    bool Any = false;
    for (int i = 0; i < 5; ++i) {
        const std::string Link = GetCommunityLinkUrl(static_cast<std::uint8_t>(i));
        const bool Shown = Link.find_first_not_of(" \t") != std::string::npos;
        Buttons[i]->setVisible(Shown);
        Any = Any || Shown;
    }
    pnButtons->setVisible(Any);
    QDialog::showEvent(AEvent);
}

namespace {
template <typename TDialog>
void ShowModal()
{
    try {
        TDialog Dialog(QApplication::activeWindow());
        SaveRestoreFormPosition(&Dialog, true);
        Dialog.exec();
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
    }
}
}  // namespace

void ShowAboutBox() { ShowModal<TfAbout>(); }
void ShowCommunity() { ShowModal<TfCommunity>(); }
