// The window over an XFS volume (made by mkfs.xfs -p), a kernel-written
// ReiserFS image and a Mac-made APFS container, as a new user meets them: the volume's files in the list,
// a folder opened, and the hex viewer with the volume's structure rows,
// one of them gone to. The rows the panel shows are checked; with
// VELMORA_SHOTS_DIR set, each step is saved there as PNG for a reviewer.
#include "TestSupport.h"
#include "UiWindowTest.h"
#include "core/DiskToolsTestSupport.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderTree.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uHexViewerInfo.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/main/uDiskManager.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UnixVolumeShotsTest : public TWindowTest {
protected:
    void Save(QWidget& AWindow, const QString& AName)
    {
        Wait(300);
        if (const char* Shots = std::getenv("VELMORA_SHOTS_DIR"))
            EXPECT_TRUE(AWindow.grab().save(QString(Shots) + "/" + AName + ".png"));
    }
    static bool Show(TfMain& AMain, TTreeNode ANode)
    {
        AMain.FolderTree()->Select(ANode);
        return WaitFor([&] { return ViewCategory == TViewCategory::vcFiles && AMain.frFileList->Model()->rowCount() > 0; });
    }
    static bool Lists(TfMain& AMain, const std::string& AName)
    {
        TFileListModel* M = AMain.frFileList->Model();
        for (int r = 0; r < M->rowCount(); ++r) {
            const std::int64_t n = M->FileNumberAt(r);
            if (!Files->IsWrongNumber(n) && Files->List[std::size_t(n)].FileInfo.strName == AName)
                return true;
        }
        return false;
    }
    // The structure panel's root captions and the first row under ARoot.
    static QStringList Roots(QTreeView* AView)
    {
        QStringList r;
        for (int i = 0; i < AView->model()->rowCount(); ++i)
            r << AView->model()->index(i, 0).data().toString();
        return r;
    }
    // Mounts, lists the root and AFolder, opens the hex viewer on the volume
    // and goes to the first row of the root captioned AGoTo.
    void Walk(const QString& AImage, const QString& ATag, const std::string& ARootName, const std::string& AFolder,
              const std::string& AInFolder, const QStringList& AWantRoots, const QString& AGoTo)
    {
        TfMain Main(nullptr, {});
        Main.show();
        Main.resize(1400, 900);
        const int Drive = MountAndAnalyseInWindow(AImage);
        ASSERT_GE(Drive, 0);
        Main.frDiskManager->UpdateDrives(-1);
        ASSERT_TRUE(Show(Main, Folders->GetRootNode(Drive)));
        EXPECT_TRUE(Lists(Main, ARootName));
        Save(Main, ATag + "-root");
        const TTreeNode Folder = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), AFolder);
        ASSERT_TRUE(Folder);
        ASSERT_TRUE(Show(Main, Folder));
        EXPECT_TRUE(Lists(Main, AInFolder));
        Save(Main, ATag + "-folder");
        HexViewerInfoIsOn = true;
        HexViewerGotoIsOn = true;
        HexViewerWidth = 1400;
        HexViewerHeight = 900;
        HexViewerMaximize = false;
        THexViewerInfo Info;
        Info.DriveInfo = Drives->Get(Drive);
        TfHexViewer Viewer(Info, 0);
        Viewer.show();
        Viewer.resize(1400, 900);
        Wait(200);
        const QStringList Have = Roots(Viewer.vstRightInfo);
        for (const QString& R : AWantRoots)
            EXPECT_TRUE(std::any_of(Have.begin(), Have.end(), [&](const QString& H) { return H.startsWith(R); }))
                << R.toStdString() << " not among " << Have.join(", ").toStdString();
        QAbstractItemModel* M = Viewer.vstRightInfo->model();
        for (int i = 0; i < M->rowCount(); ++i) {
            const QModelIndex Root = M->index(i, 0);
            if (!Root.data().toString().startsWith(AGoTo))
                continue;
            Viewer.vstRightInfo->expand(Root);
            ASSERT_GT(M->rowCount(Root), 0);
            const QModelIndex Row = M->index(std::min(1, M->rowCount(Root) - 1), 0, Root);
            Viewer.vstRightInfo->setCurrentIndex(Row);
            Viewer.GotoSelectedStructureRow();
        }
        Save(Viewer, ATag + "-structure");
        Viewer.close();
        Main.close();
    }
};

TEST_F(UnixVolumeShotsTest, XFSVolume)
{
    const QString Tree = Dir.path() + "/tree";
    ASSERT_TRUE(QDir().mkpath(Tree + "/docs/inner"));
    for (int i = 1; i <= 40; ++i) {
        QFile F(Tree + QString("/docs/note_%1.txt").arg(i));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(QByteArray(100 * i, char('a' + i % 26)));
    }
    QFile Top(Tree + "/readme.txt");
    ASSERT_TRUE(Top.open(QIODevice::WriteOnly));
    Top.write("An XFS volume made by mkfs.xfs -p.\n");
    Top.close();
    const QString Img = Dir.path() + "/xfs.img";
    if (!RunTool("bash", {VELMORA_SOURCE_DIR "/tests/fixtures/xfs/make-xfs.sh", Tree, Img, "300m"}))
        VELMORA_SKIP_MISSING() << "mkfs.xfs (xfsprogs) failed";
    Walk(Img, "xfs", "readme.txt", "docs", "note_7.txt", {"Groups", "Superblocks", "Free space", "Inodes", "Free list", "Journal"},
         "Free space");
}

TEST_F(UnixVolumeShotsTest, ReiserFSImage)
{
    const QString Packed = QString::fromStdString(DiskToolsTest::Fixtures()) + "/fact_extractor/reiserfs.img.xz";
    const QString Img = Dir.path() + "/reiserfs.img";
    if (!QFile::exists(Packed) || !RunTool("bash", {"-c", "xz -dc \"$0\" > \"$1\"", Packed, Img}))
        VELMORA_SKIP_MISSING() << "fixture fact_extractor/reiserfs.img.xz (and xz)";
    Walk(Img, "reiserfs", "get_files_test", "get_files_test", "testfile1", {"Superblock", "Journal", "Block bitmaps"}, "Block bitmaps");
}

TEST_F(UnixVolumeShotsTest, APFSContainer)
{
    const QString Packed = QString::fromStdString(DiskToolsTest::Fixtures()) + "/dfvfs/apfs.raw.xz";
    const QString Img = Dir.path() + "/apfs.raw";
    if (!QFile::exists(Packed) || !RunTool("bash", {"-c", "xz -dc \"$0\" > \"$1\"", Packed, Img}))
        VELMORA_SKIP_MISSING() << "fixture dfvfs/apfs.raw.xz (and xz)";
    // The volume's folder at the top, its files inside; the container's
    // rows, then the volume's, its object map gone to.
    Walk(Img, "apfs", "apfs_test", "apfs_test", "passwords.txt", {"Container", "Volume 0"}, "Volume 0");
}

}  // namespace
