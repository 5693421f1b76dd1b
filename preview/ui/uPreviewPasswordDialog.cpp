/*
 * Builds the modal password dialog and the black panel that preview frames lay over themselves for
 * a locked file. ShowPreviewPasswordDialog runs the dialog and hands back the text, while
 * BuildPreviewPasswordPanel only creates widgets: the frame sets the caption, connects the button,
 * shows the panel and calls PlacePreviewPasswordPanel whenever its size changes.
 */
#include "preview/ui/uPreviewPasswordDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uLanguage.h"

namespace {

QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

}  // namespace

TfPreviewPasswordDialog::TfPreviewPasswordDialog(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fPreviewPasswordDialog");
    setWindowTitle(LangOr(Lang_s_PreviewMain[35], "Password"));
    setFixedSize(334, 126);
    auto* layout = new QVBoxLayout(this);
    lblCaption = new QLabel(LangOr(Lang_s_PreviewMain[36], "Enter the password:"), this);
    lblCaption->setObjectName("lblCaption");
    edPassword = new QLineEdit(this);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton(LangOr(Lang_e_Controls[0], "OK"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    // The box starts empty and textChanged fires only on a change, so the initial state has to be
    // set here.
    btnOk->setEnabled(false);
    btnCancel = new QPushButton(LangOr(Lang_e_Controls[1], "Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addWidget(lblCaption);
    layout->addWidget(edPassword);
    layout->addLayout(buttons);
    connect(edPassword, &QLineEdit::textChanged, this, [this] { edPasswordChange(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edPassword->setFocus();
}

// Spaces count as text, since the input is not trimmed.
void TfPreviewPasswordDialog::edPasswordChange() { btnOk->setEnabled(!edPassword->text().isEmpty()); }

// Blocks until the dialog closes. On cancel APassword keeps its old value; after OK it is not
// empty, because the button is disabled for an empty box.
bool ShowPreviewPasswordDialog(QWidget* AParent, QString& APassword)
{
    TfPreviewPasswordDialog dialog(AParent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    APassword = dialog.edPassword->text();
    return true;
}

// The widgets belong to AFrame through their parents, so the returned struct holds plain pointers
// that are valid only while the frame lives. Callers must expect null for the picture and button
// they left out.
TPreviewPasswordPanel BuildPreviewPasswordPanel(QWidget* AFrame, const QPixmap& APicture, bool AWithButton)
{
    TPreviewPasswordPanel P;
    P.pnPassword = new QWidget(AFrame);
    P.pnPassword->setObjectName("pnPassword");
    P.pnPassword->setFixedSize(244, 77);
    P.pnPassword->setAutoFillBackground(true);
    QPalette pp = P.pnPassword->palette();
    pp.setColor(QPalette::Window, Qt::black);
    pp.setColor(QPalette::WindowText, Qt::white);
    P.pnPassword->setPalette(pp);
    // Explicit roles: a frame drawn in another role (the spreadsheet's Base)
    // would pass it on to the panel and its caption.
    P.pnPassword->setBackgroundRole(QPalette::Window);
    P.pnPassword->setForegroundRole(QPalette::WindowText);
    auto* row = new QHBoxLayout(P.pnPassword);
    if (!APicture.isNull()) {
        P.imgPassword = new QLabel(P.pnPassword);
        P.imgPassword->setObjectName("imgPassword");
        P.imgPassword->setFixedSize(48, 48);
        P.imgPassword->setAlignment(Qt::AlignCenter);
        P.imgPassword->setPixmap(APicture);
        row->addWidget(P.imgPassword);
    }
    auto* right = new QVBoxLayout;
    P.lblPassword = new QLabel(P.pnPassword);
    P.lblPassword->setObjectName("lblPassword");
    P.lblPassword->setWordWrap(true);
    right->addWidget(P.lblPassword);
    if (AWithButton) {
        P.btnPassword = new QPushButton(P.pnPassword);
        P.btnPassword->setObjectName("btnPassword");
        right->addWidget(P.btnPassword);
    }
    // The stretch gives the caption column all the width the picture does not need.
    row->addLayout(right, 1);
    // Hidden explicitly, otherwise the panel would appear together with its frame.
    P.pnPassword->hide();
    return P;
}

void PlacePreviewPasswordPanel(QWidget* AFrame, QWidget* APanel)
{
    // In a 444 x 377 frame the 244 x 77 panel lands at (100, 100). In a frame smaller than the
    // panel the differences turn negative, and the lower bound of 0 keeps the top left corner in
    // view.
    APanel->move(std::max(0, (AFrame->width() - APanel->width()) / 2),
                 std::max(0, (AFrame->height() - APanel->height()) / 3));
}
