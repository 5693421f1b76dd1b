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

// Holds a function instead of an address, so the link is looked up at the moment of the click and
// not when the label is built.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(QWidget* AParent, std::function<std::string()> ALink) : QLabel(AParent), FLink(std::move(ALink))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        QPalette Pal = palette();
        // A Windows colour value keeps red in its lowest byte: 13654566 is 0xD05A26, which gives
        // red 0x26, green 0x5A and blue 0xD0.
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
        // The release must fall inside the label, so a press dragged off it and let go elsewhere
        // opens nothing.
        if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
            ShellOpen(FLink());
        QLabel::mouseReleaseEvent(AEvent);
    }

private:
    void SetUnderline(bool AOn)
    {
        // font() gives a font to copy, so the change takes effect only through setFont.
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
    const TPictureDialog Parts = BuildPictureDialog(this, "fAbout", [this](QWidget* APanel, QVBoxLayout* AInfo) {
        AInfo->addWidget(DialogSeparator(APanel, "sh1"));
        lblVersion = new QLabel(APanel);
        lblVersion->setObjectName("lblVersion");
        lblVersion->setTextFormat(Qt::PlainText);
        AInfo->addWidget(lblVersion);
        lblCopyright = new QLabel(APanel);
        lblCopyright->setObjectName("lblCopyright");
        lblCopyright->setTextFormat(Qt::PlainText);
        lblCopyright->setWordWrap(true);
        // The maker's notice.
        lblCopyright->setText(QString::fromUtf8("Copyright \xC2\xA9 2026 Dorvane. All rights reserved."));
        QPalette Grey = lblCopyright->palette();
        Grey.setColor(QPalette::WindowText, CopyrightColour);
        lblCopyright->setPalette(Grey);
        AInfo->addWidget(lblCopyright);
        lblWeb = new TLinkLabel(APanel, [] { return GetHomePageLink(); });
        lblWeb->setObjectName("lblWeb");
        AInfo->addWidget(lblWeb);
        lblSupport = new TLinkLabel(APanel, [] { return GetAboutPageUrl(); });
        lblSupport->setObjectName("lblSupport");
        AInfo->addWidget(lblSupport);
    });
    imgMain = Parts.Picture;
    pnInformation = Parts.Information;
    btnOk = Parts.Ok;
    ApplyLanguage();
    // Measured after ApplyLanguage, because the texts and the picture decide the size hint. The
    // width is the picture's own; the height has a floor of 360, so a hint of 330 gives 360 and a
    // hint of 400 stays 400.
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
    // Caption and address come from separate calls, so both are tested: a caption alone would be a
    // link that leads nowhere, an address alone an empty label.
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
