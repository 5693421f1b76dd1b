// The archive and program frames in the dispatcher, over found files held
// in memory: archives made by zip and 7z (folders, ".." rows, the status
// totals, keys, the four view styles, the password panel, the thumbnail's
// rows), programs made by mingw-w64 (icon, twelve rows, the card); and the
// one password panel every frame shares.
#include <QAbstractItemView>
#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uLanguage.h"
#include "preview/ui/uPreviewArchive.h"
#include "preview/ui/uPreviewDocument.h"
#include "preview/ui/uPreviewExe.h"
#include "preview/ui/uPreviewPDF.h"
#include "preview/ui/uPreviewPasswordDialog.h"
#include "preview/ui/uPreviewSpreadsheet.h"
#include "preview/ui/uPreview_main.h"

namespace {

QByteArray ReadFile(const std::filesystem::path& APath)
{
    QFile f(QString::fromStdString(APath.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool RunOk(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

// Rows of the shown folder as "name|size" lines.
std::vector<std::string> Rows(const TfrPreviewArchive& A)
{
    std::vector<std::string> R;
    for (int I = 0; I < A.RowCount(); ++I)
        R.push_back((A.RowText(I, 0) + "|" + A.RowText(I, 2)).toStdString());
    return R;
}

int RowOf(const TfrPreviewArchive& A, const QString& AName)
{
    for (int I = 0; I < A.RowCount(); ++I)
        if (A.RowText(I, 0) == AName)
            return I;
    return -1;
}

void Key(QWidget* AWidget, int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
{
    QKeyEvent Press(QEvent::KeyPress, AKey, AModifiers);
    QCoreApplication::sendEvent(AWidget, &Press);
}

// Whether any pixel of the rectangle differs from ABack.
bool Inked(const QImage& AImage, const QRect& ARect, QRgb ABack)
{
    for (int Y = ARect.top(); Y <= ARect.bottom() && Y < AImage.height(); ++Y)
        for (int X = ARect.left(); X <= ARect.right() && X < AImage.width(); ++X)
            if ((AImage.pixel(X, Y) & 0xFFFFFF) != (ABack & 0xFFFFFF))
                return true;
    return false;
}

}  // namespace

TEST(PreviewArchiveFrame, FoldersKeysTotalsStylesPasswordAndThumbnail)
{
    EnsureApp();
    TScratchDir Dir("archive-frame");
    const std::string T = (Dir / "tree").string();
    ASSERT_TRUE(RunOk("mkdir -p '" + T + "/docs/v1.2' && cd '" + T + "' && head -c 100 /dev/zero >readme.txt && "
                    "head -c 3000 /dev/zero >docs/guide.txt && head -c 5000 /dev/zero >docs/v1.2/notes.md && "
                    "for n in b C d E f g; do echo $n >$n.txt; done"));
    if (!RunOk("cd '" + T + "' && zip -qr ../tree.zip . && zip -q ../two.zip b.txt C.txt && "
             "7z a -bd -bso0 -psecret -mhe=on ../hidden.7z readme.txt && "
             "zip -q ../empty.zip b.txt && zip -qd ../empty.zip b.txt"))
        VELMORA_SKIP_MISSING() << "needs zip and 7z (p7zip-full)";
    TMemoryFiles Files({{"tree.zip", ReadFile(Dir / "tree.zip")},
                        {"hidden.7z", ReadFile(Dir / "hidden.7z")},
                        {"empty.zip", ReadFile(Dir / "empty.zip")},
                        {"noise.zip", QByteArray(4000, 'x')},
                        {"two.zip", ReadFile(Dir / "two.zip")}});
    PreviewArchive::SetArchivePassword("");
    TfrPreview_main D(nullptr);
    D.resize(640, 480);
    D.show();
    int Count = -1;
    bool HasSize = false;
    std::int64_t Size = -1;
    std::vector<int> Styles;
    D.OnArchiveInfoChanged = [&](int C, bool H, std::int64_t S) { Count = C, HasSize = H, Size = S; };
    D.OnArchiveViewStyleChanged = [&](int V) { Styles.push_back(V); };

    auto* A = ShowPreviewed<TfrPreviewArchive>(D, 0, TPreviewType::ptArchive);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->ViewStyle, 2);  // the first preview's style
    EXPECT_TRUE(A->CanShowMenuButtons());
    const std::string Kb = " " + Lang_e_General[1];
    // Folders first, then names without case; 100 bytes show 0, 3000 show 3.
    const std::vector<std::string> Top = {"docs|", "b.txt|0" + Kb, "C.txt|0" + Kb, "d.txt|0" + Kb, "E.txt|0" + Kb,
                                          "f.txt|0" + Kb, "g.txt|0" + Kb, "readme.txt|0" + Kb};
    EXPECT_EQ(Rows(*A), Top);
    EXPECT_EQ(Count, 8);
    EXPECT_TRUE(HasSize);
    EXPECT_EQ(Size, 100 + 6 * 2);

    // Into docs: ".." first, left out of the count, also when it alone is selected.
    A->OpenRow(RowOf(*A, "docs"));
    EXPECT_EQ(Rows(*A), (std::vector<std::string>{"..|", "v1.2|", "guide.txt|3" + Kb}));
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(Size, 3000);
    A->lvMain()->selectionModel()->select(A->lvMain()->model()->index(0, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(Count, 2);
    A->OpenRow(RowOf(*A, "v1.2"));
    EXPECT_EQ(Rows(*A), (std::vector<std::string>{"..|", "notes.md|5" + Kb}));
    // Enter on ".." and Backspace go up; a file row does nothing; Backspace at the top neither.
    A->lvMain()->setFocus();
    A->lvMain()->setCurrentIndex(A->lvMain()->model()->index(1, 0));
    Key(A->lvMain(), Qt::Key_Return);
    EXPECT_EQ(A->RowCount(), 2);
    A->lvMain()->setCurrentIndex(A->lvMain()->model()->index(0, 0));
    Key(A->lvMain(), Qt::Key_Return);
    EXPECT_EQ(A->RowText(1, 0), QStringLiteral("v1.2"));
    Key(A->lvMain(), Qt::Key_Backspace);
    EXPECT_EQ(Rows(*A), Top);
    Key(A->lvMain(), Qt::Key_Backspace);
    EXPECT_EQ(Rows(*A), Top);

    // A without Ctrl selects nothing; Ctrl+A every row, and the totals follow.
    A->lvMain()->clearSelection();
    Key(A->lvMain(), Qt::Key_A);
    EXPECT_TRUE(A->lvMain()->selectionModel()->selectedRows().isEmpty());
    Key(A->lvMain(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(A->lvMain()->selectionModel()->selectedRows().size(), 8);
    EXPECT_EQ(Count, 8);
    A->lvMain()->selectionModel()->select(A->lvMain()->model()->index(RowOf(*A, "readme.txt"), 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Size, 100);
    // The window's own Ctrl+A (the file list's Select All) leaves the key to the list.
    QAction WindowSelectAll(&D);
    WindowSelectAll.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    D.addAction(&WindowSelectAll);
    int WindowSelections = 0;
    QObject::connect(&WindowSelectAll, &QAction::triggered, [&] { ++WindowSelections; });
    D.activateWindow();
    A->lvMain()->setFocus();
    QTest::keyClick(A->lvMain(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(WindowSelections, 0);
    EXPECT_EQ(A->lvMain()->selectionModel()->selectedRows().size(), 8);
    D.removeAction(&WindowSelectAll);

    // The view styles step 2, 3, 1, 0, 2; details is the tree view.
    Styles.clear();
    for (int I = 0; I < 4; ++I)
        A->SetNextViewStyle();
    EXPECT_EQ(Styles, (std::vector<int>{3, 1, 0, 2}));
    A->ChangeViewStyle(1);
    EXPECT_EQ(A->lvMain(), static_cast<QAbstractItemView*>(A->lvDetails));
    A->ChangeViewStyle(2);

    // Encrypted headers: the panel; a tried password that fails says so.
    A = ShowPreviewed<TfrPreviewArchive>(D, 1, TPreviewType::ptArchive);
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(A->IsPasswordProtected);
    EXPECT_FALSE(A->CanShowMenuButtons());
    EXPECT_FALSE(A->pnPassword->isHidden());
    const QString Asked = A->lblPassword->text();
    A->TryPassword(QStringLiteral("wrong"));
    EXPECT_FALSE(A->pnPassword->isHidden());
    EXPECT_NE(A->lblPassword->text(), Asked);
    EXPECT_EQ(PreviewArchive::ArchivePassword(), "wrong");
    // The right one lists the archive.
    A->TryPassword(QStringLiteral("secret"));
    EXPECT_TRUE(A->pnPassword->isHidden());
    EXPECT_FALSE(A->IsPasswordProtected);
    EXPECT_EQ(Rows(*A), (std::vector<std::string>{"readme.txt|0" + Kb}));
    PreviewArchive::SetArchivePassword("wrong");
    // The remembered password does not stand in the way of an archive without encryption.
    A = ShowPreviewed<TfrPreviewArchive>(D, 0, TPreviewType::ptArchive);
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(A->pnPassword->isHidden());
    EXPECT_EQ(A->RowCount(), 8);
    PreviewArchive::SetArchivePassword("");

    // An empty archive: an empty list, no panel; bytes of no archive: the icon frame.
    A = ShowPreviewed<TfrPreviewArchive>(D, 2, TPreviewType::ptArchive);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->RowCount(), 0);
    EXPECT_TRUE(A->pnPassword->isHidden());
    EXPECT_EQ(Count, 0);
    EXPECT_FALSE(HasSize);
    EXPECT_EQ(ShowPreviewed<TfrPreviewArchive>(D, 3, TPreviewType::ptArchive), nullptr);

    // Thumbnails: 20-pixel rows of top-level names in the 102-pixel inner
    // picture (six at most); two entries ink two rows only; encrypted: the padlock.
    TThumbnailRequest Request;
    Request.ReceiveType.rtContent = true;
    const QRgb Back = Request.Background.rgb();
    for (int File : {0, 4}) {
        TThumbnailResult Result;
        auto Job = TPreviewJob::ForFile(File, false);
        ASSERT_TRUE(A->GetThumbnail(*Job, Request, Result)) << File;
        ASSERT_EQ(Result.Bitmap.size(), QSize(114, 114));
        const int Shown = File == 0 ? 6 : 2;
        for (int K = 0; K < 5; ++K)  // the names' band of row K: x 25.., y 6 + 20K + 2 ..
            EXPECT_EQ(Inked(Result.Bitmap, QRect(25, 6 + 20 * K + 2, 80, 16), Back), K < Shown) << File << " row " << K;
        EXPECT_FALSE(Inked(Result.Bitmap, QRect(0, 0, 114, 6), Back));
        EXPECT_FALSE(Inked(Result.Bitmap, QRect(0, 108, 114, 6), Back));
    }
    TThumbnailResult Locked;
    auto Job = TPreviewJob::ForFile(1, false);
    ASSERT_TRUE(A->GetThumbnail(*Job, Request, Locked));
    EXPECT_TRUE(Locked.IsPasswordProtected);
    D.ClearPreview();
}

TEST(PreviewExeFrame, IconRowsAndCard)
{
    EnsureApp();
    TScratchDir Dir("exe-frame");
    if (!RunOk("bash " VELMORA_SOURCE_DIR "/tests/scripts/support/make_pe.sh '" + Dir.Path().string() + "' >/dev/null 2>&1"))
        VELMORA_SKIP_MISSING() << "needs mingw-w64, icotool, ImageMagick and python3-pefile";
    QByteArray NotPe = ReadFile(Dir / "app.exe");
    NotPe[4] = 0x00, NotPe[5] = 0x01;  // 256 pages: fails the DOS header's pattern
    TMemoryFiles Files({{"app.exe", ReadFile(Dir / "app.exe")},
                        {"nover.dll", ReadFile(Dir / "nover.dll")},
                        {"pages.exe", NotPe},
                        {"empty.exe", QByteArray()}});
    TfrPreview_main D(nullptr);
    D.resize(640, 480);
    D.show();
    // (Without its own icon the frame shows the type's, which needs the
    // main window's image lists: not checked here.)
    struct TCase {
        int File;
        bool HasVersion, HasIcon;
    };
    for (const TCase& C : {TCase{0, true, true}, TCase{1, false, true}, TCase{2, false, false}, TCase{3, false, false}}) {
        auto* E = ShowPreviewed<TfrPreviewExe>(D, C.File, TPreviewType::ptExe);
        ASSERT_NE(E, nullptr) << C.File;  // always shown
        EXPECT_EQ(E->lblName->text().toStdString(), Files.Files[static_cast<std::size_t>(C.File)].first);
        ASSERT_EQ(E->lvMain->topLevelItemCount(), 12) << C.File;
        if (C.HasIcon)
            EXPECT_EQ(E->imgIcon->pixmap().size(), QSize(48, 48)) << C.File;
        int Filled = 0;
        for (int I = 0; I < 12; ++I)
            Filled += E->lvMain->topLevelItem(I)->text(1).isEmpty() ? 0 : 1;
        EXPECT_EQ(Filled, C.HasVersion ? 12 : 0) << C.File;
        EXPECT_FALSE(E->lvMain->topLevelItem(0)->text(0).isEmpty());
    }
    auto* E = ShowPreviewed<TfrPreviewExe>(D, 0, TPreviewType::ptExe);
    ASSERT_NE(E, nullptr);
    // The header shows the whole icon and both lines (nothing clipped).
    EXPECT_EQ(E->imgIcon->visibleRegion().boundingRect().size(), QSize(48, 48));
    EXPECT_EQ(E->lblType->visibleRegion().boundingRect().size(), E->lblType->size());

    // The card: a band of 34 pixels, then property rows every 12 pixels
    // from y 36 while they start inside the card: seven of twelve.
    TThumbnailRequest Request;
    Request.ReceiveType.rtContent = true;
    const QRgb Back = Request.Background.rgb();
    TThumbnailResult Card;
    auto Job = TPreviewJob::ForFile(0, false);
    ASSERT_TRUE(E->GetThumbnail(*Job, Request, Card));
    ASSERT_EQ(Card.Bitmap.size(), QSize(114, 114));
    EXPECT_NE(Card.Bitmap.pixel(110, 2) & 0xFFFFFF, Back & 0xFFFFFF);  // the band
    for (int K = 0; K < 6; ++K)
        EXPECT_TRUE(Inked(Card.Bitmap, QRect(6, 36 + 12 * K, 44, 10), Back)) << "row " << K;
    EXPECT_TRUE(Inked(Card.Bitmap, QRect(6, 108, 44, 6), Back));  // the seventh starts at 108
    // Not a program at all still makes a card with the type's icon.
    TThumbnailResult Empty;
    Job = TPreviewJob::ForFile(3, false);
    EXPECT_TRUE(E->GetThumbnail(*Job, Request, Empty));
    D.ClearPreview();
}

// Every frame that asks for a password shows the same panel: black,
// 244 x 77, centred, its top at a third of the free height.
TEST(PreviewPasswordPanel, OneShapeInEveryFrame)
{
    EnsureApp();
    TfrPreview_main D(nullptr);
    D.resize(700, 500);
    TfrPreviewDocument Document(&D);
    TfrPreviewSpreadsheet Sheet(&D);
    TfrPreviewArchive Archive(&D);
    TfrPreviewPDF Pdf(&D);
    struct TCase {
        QWidget* Frame;
        QWidget* Panel;
        bool HasButton;
    };
    for (const TCase& C : {TCase{&Document, Document.pnPassword, false}, TCase{&Sheet, Sheet.pnPassword, true},
                           TCase{&Archive, Archive.pnPassword, true}, TCase{&Pdf, Pdf.pnPassword, true}}) {
        ASSERT_NE(C.Panel, nullptr);
        EXPECT_EQ(C.Panel->parentWidget(), C.Frame);
        EXPECT_TRUE(C.Panel->isHidden());
        EXPECT_EQ(C.Panel->size(), QSize(244, 77));
        // Drawn black with white words, whatever background the frame takes.
        EXPECT_EQ(C.Panel->grab().toImage().pixelColor(2, 2), QColor(Qt::black));
        auto* Label = C.Panel->findChild<QLabel*>("lblPassword");
        ASSERT_NE(Label, nullptr);
        EXPECT_EQ(Label->palette().color(Label->foregroundRole()), QColor(Qt::white));
        EXPECT_EQ(C.Panel->findChild<QPushButton*>("btnPassword") != nullptr, C.HasButton);
        C.Frame->resize(600, 400);
        PlacePreviewPasswordPanel(C.Frame, C.Panel);
        EXPECT_EQ(C.Panel->pos(), QPoint((600 - 244) / 2, (400 - 77) / 3));
    }
}
