#include "ui/dialogs/uAbout.h"

#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgramPictures.h"
#include "ui/dialogs/uDialogLook.h"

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

const QColor CopyrightColour(0x5A, 0x67, 0x79);  // Windows value 7956314

constexpr const char* ProductName = "Velmora";
constexpr const char* ProductVersion = "3.1";

}  // namespace

TfAbout::TfAbout(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fAbout");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    MakeDialogWhite(this);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 12);
    imgMain = new QLabel(this);
    imgMain->setObjectName("imgMain");
    Column->addWidget(imgMain);
    pnInformation = new QWidget(this);
    pnInformation->setObjectName("pnInformation");
    auto* Info = new QVBoxLayout(pnInformation);
    Info->setContentsMargins(24, 12, 24, 12);
    Info->addWidget(DialogSeparator(pnInformation, "sh1"));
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
    Info->addWidget(DialogSeparator(pnInformation, "sh2"));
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
    btnOk->setText(LiteralCaption(Lang_e_Controls[0]));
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

void ShowAboutBox() { ShowDialogModal<TfAbout>(); }
