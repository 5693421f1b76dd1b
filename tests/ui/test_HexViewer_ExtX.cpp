// The hex viewer's structure panel on an ext4 volume made by mke2fs: the
// rows come from the analyser's own structure map, and choosing one moves
// the view to the block dumpe2fs names. With VELMORA_EXT_STRUCTURE_SCREENSHOT
// set, the window is saved there (to look at).
#include <QAbstractItemModel>
#include <QProcess>
#include <QRegularExpression>
#include <QTreeView>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uHexViewerInfo.h"

namespace {

TEST(HexViewerExtX, StructureRowsGoWhereDumpe2fsPutsThem)
{
    EnsureApp();
    TScratchDir dir("hexext");
    const QString image = QString::fromStdString((dir / "e4.img").string());
    QProcess mk;
    mk.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("PATH=$PATH:/usr/sbin:/sbin mke2fs -q -F -t ext4 "
                                                                              "-b 1024 -G 2 '%1' 24M").arg(image)});
    if (!mk.waitForFinished(20000) || mk.exitCode() != 0) VELMORA_SKIP_MISSING() << "needs mke2fs (e2fsprogs)";
    TEngineModelsInMemory models;
    ASSERT_TRUE(Drives->Mount(image.toStdString()));
    PDriveInfo d = Drives->Get(0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->FileSystem, TFileSystem::fsExt4);
    HexViewerInfoIsOn = false;  // the structure panel, not the facts
    THexViewerInfo info;
    info.DriveInfo = d;
    TfHexViewer w(info, 0);
    w.show();
    Wait(20);
    QAbstractItemModel* m = w.vstRightInfo->model();
    ASSERT_EQ(m->rowCount({}), 7);
    EXPECT_EQ(m->index(0, 0, {}).data().toString(), QStringLiteral("Groups"));
    EXPECT_EQ(m->index(5, 0, {}).data().toString(), QStringLiteral("Inodes"));
    const QModelIndex groups = m->index(0, 0, {});
    ASSERT_EQ(m->rowCount(groups), 3);
    // Group 1 of 1 KiB blocks begins at block 8,193, one past its multiple.
    EXPECT_EQ(m->index(1, 0, groups).data().toString(), QStringLiteral("Group 1"));
    EXPECT_EQ(m->index(1, 1, groups).data().toString().remove(QRegularExpression(QStringLiteral("[^0-9]"))),
              QStringLiteral("8193"));
    w.actRightInfo->trigger();  // the Structure button, as a user shows the panel
    Wait(20);
    w.vstRightInfo->expandAll();
    w.vstRightInfo->setCurrentIndex(m->index(1, 0, groups));
    Wait(20);
    EXPECT_EQ(w.HexViewer->PosOffset(), 8193 * 1024);
    if (const char* shot = std::getenv("VELMORA_EXT_STRUCTURE_SCREENSHOT")) w.grab().save(QString::fromUtf8(shot));
    FreeEngineModels();
}

}  // namespace
