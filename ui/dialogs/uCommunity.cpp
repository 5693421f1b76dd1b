/*
 * Shows a fixed-size modal box with a picture, a short text and a centred row of five round
 * buttons that open links. One index from 0 to 4 ties everything together: it selects a button's
 * drawn badge, its object name, its tool tip and the link number passed to the core calls, so the
 * tables must keep the same order. The constructor builds all five buttons, and showEvent decides
 * at each show which of them are visible.
 */
#include "ui/dialogs/uCommunity.h"

#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uProgramPictures.h"
#include "ui/dialogs/uDialogLook.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr const char* MakerName = "Dorvane";

// One of the community buttons' pictures: a round badge with the
// network's initial, drawn lighter while the pointer is over it.
QIcon CommunityIcon(int AIndex, bool AHover)
{
    // AIndex must be 0 to 4, since it picks from both tables. The last initial is the UTF-8 form
    // of a right-pointing triangle, which is why the text is drawn through fromUtf8.
    static const char* const Initials[] = {"f", "t", "in", "vk", "\xE2\x96\xB6"};
    static const QColor Colours[] = {QColor(0x3B, 0x59, 0x98), QColor(0x1D, 0xA1, 0xF2), QColor(0x00, 0x77, 0xB5),
                                     QColor(0x45, 0x68, 0x8E), QColor(0xE6, 0x21, 0x17)};
    QPixmap P(40, 40);
    // A new pixmap has undefined contents; without this fill the corners outside the circle could
    // show garbage.
    P.fill(Qt::transparent);
    QPainter Painter(&P);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setBrush(AHover ? Colours[AIndex].lighter(130) : Colours[AIndex]);
    Painter.setPen(Qt::NoPen);
    // The inset of one pixel turns the 40 by 40 square into a 38 by 38 circle, leaving room for
    // the smoothed edge.
    Painter.drawEllipse(P.rect().adjusted(1, 1, -1, -1));
    Painter.setPen(Qt::white);
    QFont F = Painter.font();
    F.setPixelSize(15);
    F.setBold(true);
    Painter.setFont(F);
    Painter.drawText(P.rect(), Qt::AlignCenter, QString::fromUtf8(Initials[AIndex]));
    return QIcon(P);
}

// Swaps between the plain and the lighter badge as the pointer enters and leaves, drawing the icon
// anew each time from the stored index.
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

TfCommunity::TfCommunity(QWidget* AParent) : QDialog(AParent)
{
    const TPictureDialog Parts = BuildPictureDialog(this, "fCommunity", [this](QWidget* APanel, QVBoxLayout* AInfo) {
        pnButtons = new QWidget(APanel);
        pnButtons->setObjectName("pnButtons");
        auto* Row = new QHBoxLayout(pnButtons);
        Row->setContentsMargins(0, 0, 0, 0);
        // Equal stretches before and after the buttons keep the row centred, however many of them
        // are visible.
        Row->addStretch(1);
        static const char* const Names[] = {"imgFacebook", "imgTwitter", "imgLinkedin", "imgVk", "imgYoutube"};
        static const char* const Hints[] = {"Facebook", "Twitter", "Linkedin", "VK", "YouTube"};
        for (int i = 0; i < 5; ++i) {
            Buttons[i] = new TCommunityButton(pnButtons, i);
            Buttons[i]->setObjectName(Names[i]);
            Buttons[i]->setToolTip(Hints[i]);
            // The index is captured by value, because the loop variable is gone by the time a
            // button is clicked.
            connect(Buttons[i], &QPushButton::clicked, this, [i] { OpenCommunityLink(static_cast<std::uint8_t>(i)); });
            Row->addWidget(Buttons[i]);
        }
        Row->addStretch(1);
        AInfo->addWidget(pnButtons);
        lblInfo = new QLabel(APanel);
        lblInfo->setObjectName("lblInfo");
        lblInfo->setTextFormat(Qt::PlainText);
        lblInfo->setWordWrap(true);
        lblInfo->setAlignment(Qt::AlignHCenter);
        AInfo->addWidget(lblInfo);
    });
    imgMain = Parts.Picture;
    btnOk = Parts.Ok;
    ApplyLanguage();
    // ApplyLanguage comes first so that the height hint takes in the picture and the text in the
    // current language.
    setFixedSize(374, sizeHint().height());
}

void TfCommunity::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(FormatLangText(Lang_s_Community[2], {MakerName})));
    imgMain->setPixmap(ProgramPicture(374, 200, QString::fromStdString(Lang_s_Community[1]), false));
    lblInfo->setText(QString::fromStdString(Lang_s_Community[3]));
    btnOk->setText(LiteralCaption(Lang_e_Controls[0]));
}

void TfCommunity::showEvent(QShowEvent* AEvent)
{
    // A button shows only where its link has an address: in this edition
    // none has, so the row is empty.
    bool Any = false;
    for (int i = 0; i < 5; ++i) {
        const std::string Link = GetCommunityLinkUrl(static_cast<std::uint8_t>(i));
        // A link of nothing but spaces and tabs counts as having no address: for two spaces the
        // search finds nothing, and the button is hidden.
        const bool Shown = Link.find_first_not_of(" \t") != std::string::npos;
        Buttons[i]->setVisible(Shown);
        // Collected from Shown and not from isVisible(), which stays false for a child while its
        // parent is hidden.
        Any = Any || Shown;
    }
    pnButtons->setVisible(Any);
    QDialog::showEvent(AEvent);
}

void ShowCommunity() { ShowDialogModal<TfCommunity>(); }
