/*
 * Asks the user what to do about a file name that is already taken, and hands the choice back as a
 * result code plus the text of the name field. ShowFileExistsQt drives one round: it builds the
 * dialog on the stack, fills it, runs it modally and reads the answer before the dialog is
 * destroyed. A button click stores its result in the dialog and closes it as accepted, while any
 * other way of closing counts as Skip. The constructor builds the fixed parts once, and Fill
 * adapts them to the file at hand.
 */
#include "recovery/ui/uFileExists.h"

#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uMessages.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>

using EngineHooks::TRenameResult;

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt takes a single & in a button caption as a shortcut mark, so it is doubled to be shown: "A &
// B" is passed as "A && B".
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

// Swallows the nine characters names may not hold; Enter presses Rename.
class TNameFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::KeyPress) {
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            const QString Text = Key->text();
            // Only a key that yields exactly one character is tested, so arrows and other keys
            // without text pass through. Pasted text does not come this way, which is why
            // btnRenameClick checks the whole name again.
            if (Text.size() == 1 && TFiles::RightName(Text.toStdString()) != 0)
                return true;
        }
        return QObject::eventFilter(AWatched, AEvent);
    }
};

// The width of the end of the label's text that fits, with an ellipsis.
void SetElided(QLabel* ALabel, const QString& AText)
{
    const QString Shown = ALabel->fontMetrics().elidedText(AText, Qt::ElideRight, 440);
    ALabel->setText(Shown);
    // The full text becomes the tooltip only when it was cut at 440 pixels. Otherwise the tooltip
    // is emptied, which also clears one left by an earlier call.
    ALabel->setToolTip(Shown == AText ? QString() : AText);
}

}  // namespace

std::string TfFileExists::FolderCaption(const std::string& AFolder)
{
    std::string folder = AFolder;
    // The size test keeps the root folder and an empty string intact: "/home/a//" becomes
    // "/home/a", but "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

TfFileExists::TfFileExists(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fFileExists");
    setModal(true);
    setWindowTitle(Q(Lang_s_FileExists[0].empty() ? "This file already exists" : Lang_s_FileExists[0]));
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 8);
    auto* Top = new QWidget(this);
    // Without this a plain child widget does not paint its palette's window colour, and the white
    // band would not show.
    Top->setAutoFillBackground(true);
    QPalette P = Top->palette();
    P.setColor(QPalette::Window, Qt::white);
    Top->setPalette(P);
    Top->setFixedHeight(70);
    auto* TopRow = new QHBoxLayout(Top);
    auto* Names = new QVBoxLayout();
    lblName = new QLabel(Top);
    lblName->setObjectName("lblName");
    // Plain text keeps a file name that looks like markup, such as "<b>x</b>", from being rendered
    // as such.
    lblName->setTextFormat(Qt::PlainText);
    QFont Bold = lblName->font();
    Bold.setBold(true);
    lblName->setFont(Bold);
    lblPath = new QLabel(Top);
    lblPath->setObjectName("lblPath");
    lblPath->setTextFormat(Qt::PlainText);
    Names->addWidget(lblName);
    Names->addWidget(lblPath);
    TopRow->addLayout(Names, 1);
    imgLogo = new QLabel(Top);
    imgLogo->setFixedSize(48, 48);
    TopRow->addWidget(imgLogo);
    Column->addWidget(Top);

    edNewFileName = new QLineEdit(this);
    edNewFileName->setObjectName("edNewFileName");
    edNewFileName->installEventFilter(new TNameFilter(edNewFileName));
    auto* EditRow = new QHBoxLayout();
    EditRow->setContentsMargins(12, 12, 12, 12);
    EditRow->addWidget(edNewFileName);
    Column->addLayout(EditRow);
    Column->addStretch(1);

    auto* Row = new QHBoxLayout();
    Row->setContentsMargins(12, 0, 12, 0);
    // Builds a panel of two buttons whose captions are neighbours in the language table: 5 gives
    // captions 5 and 6, 7 gives 7 and 8, 9 gives 9 and 10.
    auto Group = [&](QWidget*& APanel, QPushButton*& AFirst, QPushButton*& ASecond, int AFirstCaption,
                     const char* AName) {
        APanel = new QWidget(this);
        APanel->setObjectName(AName);
        auto* L = new QHBoxLayout(APanel);
        L->setContentsMargins(0, 0, 0, 0);
        AFirst = new QPushButton(ButtonText(Lang_e_Controls[AFirstCaption]), APanel);
        ASecond = new QPushButton(ButtonText(Lang_e_Controls[AFirstCaption + 1]), APanel);
        for (QPushButton* B : {AFirst, ASecond}) {
            // Buttons in a dialog are auto-default in Qt and would take over Enter when focused;
            // switching that off leaves Rename as the default.
            B->setAutoDefault(false);
            L->addWidget(B);
        }
        Row->addWidget(APanel);
    };
    QWidget *pnSkip = nullptr, *pnRename = nullptr;
    Group(pnReplace, btnReplace, btnReplaceAll, 5, "pnReplace");
    Row->addStretch(1);
    Group(pnSkip, btnSkip, btnSkipAll, 7, "pnSkip");
    Row->addStretch(1);
    Group(pnRename, btnRename, btnRenameAll, 9, "pnRename");
    btnRename->setMinimumWidth(120);
    btnRename->setDefault(true);
    btnReplace->setObjectName("btnReplace");
    btnReplaceAll->setObjectName("btnReplaceAll");
    btnSkip->setObjectName("btnSkip");
    btnSkipAll->setObjectName("btnSkipAll");
    btnRename->setObjectName("btnRename");
    btnRenameAll->setObjectName("btnRenameAll");
    Column->addLayout(Row);
    connect(btnReplace, &QPushButton::clicked, this, [this] { Answer(TRenameResult::rrReplace); });
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { Answer(TRenameResult::rrReplaceAll); });
    connect(btnSkip, &QPushButton::clicked, this, [this] { Answer(TRenameResult::rrSkip); });
    connect(btnSkipAll, &QPushButton::clicked, this, [this] { Answer(TRenameResult::rrSkipAll); });
    connect(btnRename, &QPushButton::clicked, this, [this] { btnRenameClick(); });
    connect(btnRenameAll, &QPushButton::clicked, this, [this] { Answer(TRenameResult::rrRenameAll); });
    connect(edNewFileName, &QLineEdit::returnPressed, this, [this] { btnRenameClick(); });
    resize(640, 217);
    // Fill works from this full width, so repeated calls do not shrink the dialog further each
    // time.
    FWidth = width();
}

void TfFileExists::Fill(const std::string& AExistingName, const std::string& AFolder,
                        const std::string& ASuggested, bool ACanReplace)
{
    SetElided(lblName, Q(AExistingName));
    SetElided(lblPath, Q(FolderCaption(AFolder)));
    edNewFileName->setText(Q(ASuggested));
    pnReplace->setVisible(ACanReplace);
    // Without the Replace pair the dialog is narrowed by that panel's preferred width: a hint of
    // 180 would turn 640 into 460.
    resize(ACanReplace ? FWidth : FWidth - pnReplace->sizeHint().width(), height());
    QMimeDatabase Mimes;
    // The type is found from the extension alone, so the file is not opened. The generic file icon
    // stands in when the theme has none for the type.
    const QIcon Icon = QIcon::fromTheme(Mimes.mimeTypeForFile(Q(AExistingName), QMimeDatabase::MatchExtension).iconName(),
                                        QFileIconProvider().icon(QFileIconProvider::File));
    imgLogo->setPixmap(Icon.pixmap(48, 48));
}

void TfFileExists::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    FRenameResult = TRenameResult::rrSkip;
    edNewFileName->setFocus();
    // The part before the extension is selected (a leading dot starts none).
    const QString Text = edNewFileName->text();
    const int Dot = Text.lastIndexOf('.');
    // "photo.tar.gz" gets "photo.tar" selected, while ".profile" (dot at 0) and "README" (no dot,
    // -1) are selected whole.
    edNewFileName->setSelection(0, Dot > 0 ? Dot : Text.size());
}

void TfFileExists::Answer(TRenameResult AResult)
{
    FRenameResult = AResult;
    accept();
}

void TfFileExists::btnRenameClick()
{
    const QString Name = edNewFileName->text().trimmed();
    // The trimmed name is written back, so the field shows exactly what was checked.
    edNewFileName->setText(Name);
    std::string name = Name.toStdString();
    if (Name.isEmpty() || !IsValidSaveFileName(name)) {
        // A name typed or pasted is checked whole, as a found one is.
        ShowMessageBox(Name.isEmpty() ? Lang_s_FileExists[1] : FormatLangText(Lang_e_Message[10], {"\\ / : * ? \" < > |"}),
                       EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
        edNewFileName->setFocus();
        return;
    }
    Answer(TRenameResult::rrRename);
}

// ANewName is filled whatever the answer, so it matters only together with a Rename result. An
// exception ends the call quietly, and one raised before the results are read leaves both output
// arguments as the caller set them.
void ShowFileExistsQt(const std::string& AExistingName, const std::string& AFolder, const std::string& ASuggested,
                      bool ACanReplace, TRenameResult& ARenameResult, std::string& ANewName)
{
    try {
        TfFileExists Dialog(QApplication::activeWindow());
        Dialog.FRenameResult = ARenameResult;
        Dialog.Fill(AExistingName, AFolder, ASuggested, ACanReplace);
        Dialog.exec();
        ARenameResult = Dialog.result() == QDialog::Accepted ? Dialog.FRenameResult : TRenameResult::rrSkip;
        ANewName = Dialog.edNewFileName->text().trimmed().toStdString();
    } catch (...) {
    }
}
