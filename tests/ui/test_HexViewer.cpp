// The hex viewer window offscreen: a drive of the sample and an empty
// window, the go-to bar, the status bar, Esc, search and Cancel, and the
// settings written back.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "core/e_uFiles.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"

namespace {

class HexViewerTest : public ::testing::Test {
protected:
    bool AppReady = (EnsureApp(), true);
    TEngineAnalysers A;
    TMemoryFolderTree Tree;
    void SetUp() override
    {
        CreateEngineModels();
        Folders->AssignTreeView(&Tree);
    }
    void TearDown() override { FreeEngineModels(); }

    // Entry 1 of the sample: its FAT32 volume.
    PDriveInfo SampleVolume()
    {
        const std::string sample = VELMORA_BINARY_DIR "/samples/sample.img";
        if (!std::filesystem::exists(sample) || !Drives->Mount(sample) || Drives->Count() < 2)
            return nullptr;
        return Drives->Get(1);
    }
};

TEST_F(HexViewerTest, DriveOpensWithSectorsAndStatusBar)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerMaximize = false;
    THexViewerInfo info;
    info.DriveInfo = d;
    TfHexViewer w(info, 70000);
    w.show();
    Wait(20);
    EXPECT_EQ(w.SectorsCount(), d->SectorsCount);
    EXPECT_EQ(w.HexViewer->FileSize(), d->SectorsCount * 512);
    // The offset's row is on top.
    EXPECT_EQ(w.HexViewer->PosOffset(), 70000 / 16 * 16);
    EXPECT_EQ(w.HexViewer->Model().BuildRow(0).Hex.size(), 16u);
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QStringLiteral("136 of 245,760"));
    w.HexViewer->GoToByte(0);
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QStringLiteral("0 of 245,760"));
    EXPECT_EQ(w.HexViewer->Model().BuildRow(0).Hex[0], "EB");
    w.HexViewer->SetSelection(1000, 4, false);
    EXPECT_EQ(w.frmStatusBar->lblValue1->text(), QStringLiteral("3E8 - 3EB"));

    // The go-to table.
    w.edGoto->setText(QStringLiteral("-5"));
    EXPECT_EQ(w.GotoPosition(), 0);
    w.edGoto->setText(QStringLiteral("320"));
    EXPECT_EQ(w.HexViewer->PosOffset(), 320);
    w.edGoto->setText(QStringLiteral("zz"));
    EXPECT_EQ(w.edGoto->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(w.GotoPosition(), 320);
    w.edGoto->setText(QStringLiteral("255"));
    w.cbGotoHexMode->setChecked(true);
    EXPECT_EQ(w.edGoto->text(), QStringLiteral("FF"));
    QTest::keyClick(w.edGoto, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(w.GotoPosition(), 255 + 16);
    w.cbGotoHexMode->setChecked(false);
    QTest::keyClick(w.edGoto, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(w.GotoPosition(), 255 + 16 + 10);
    QTest::keyClick(w.edGoto, Qt::Key_Down);
    EXPECT_EQ(w.GotoPosition(), 280);
    w.cbGotoHexMode->setChecked(true);
    w.cmbBytes->setCurrentIndex(1);
    w.edGoto->setText(QStringLiteral("1F"));
    EXPECT_EQ(w.HexViewer->PosOffset(), 31 * 512);
}

TEST_F(HexViewerTest, StatusBarTexts)
{
    TfrmHexViewerStatusBar bar;
    bar.ChangeSector(0, 1000000);
    EXPECT_EQ(bar.lblValue0->text(), QStringLiteral("0 of 1,000,000"));
    bar.ChangeSector(2000000, 1000000);
    EXPECT_EQ(bar.lblValue0->text(), QStringLiteral("2,000,000"));
    bar.ChangeSelection(1000, 4);
    EXPECT_EQ(bar.lblValue1->text(), QStringLiteral("3E8 - 3EB"));
    EXPECT_FALSE(bar.lblValue2->text().isEmpty());
    const QString four = bar.lblValue2->text();
    bar.ChangeSelection(0, 0);
    EXPECT_TRUE(bar.lblValue1->text().isEmpty());
    EXPECT_NE(bar.lblValue2->text(), four);
}

TEST_F(HexViewerTest, EmptyWindowAndGotoBar)
{
    HexViewerMaximize = false;
    THexViewerInfo none;  // no drive: an empty window
    TfHexViewer w(none, 0);
    w.show();
    Wait(20);
    EXPECT_EQ(w.HexViewer->FileSize(), 0);
    // Its actions still work: the search panel shows and hides.
    w.actFind->trigger();
    EXPECT_TRUE(w.frmSearch->isVisible());
    w.actClose->trigger();  // Esc: hides the search first
    EXPECT_FALSE(w.frmSearch->isVisible());
    EXPECT_TRUE(w.isVisible());

    // Esc with the search hidden closes the window.
    w.actClose->trigger();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(HexViewerTest, EmptyWindowSearchFindsNothing)
{
    HexViewerMaximize = false;
    THexViewerInfo none;
    TfHexViewer w(none, 0);
    w.show();
    std::vector<std::uint8_t> data(200000, 0);
    for (std::int64_t at : {5000, 65534, 150000})
        data[static_cast<std::size_t>(at)] = 0xAA, data[static_cast<std::size_t>(at) + 1] = 0xBB;
    w.HexViewer->SetOnReadBuffer([&](std::uint8_t* B, std::int32_t C, std::uint32_t& R, std::int64_t P) {
        const auto n = std::clamp<std::int64_t>(static_cast<std::int64_t>(data.size()) - P, 0, C);
        std::copy(data.begin() + P, data.begin() + P + n, B);
        R = static_cast<std::uint32_t>(n);
        return true;
    });
    w.HexViewer->SetBytesPerSector(512);
    w.HexViewer->OpenBuf(static_cast<std::int64_t>(data.size()));
    // The search panel needs a drive's sector count; the empty window has
    // none, so nothing runs and Searching stays down.
    w.actFind->trigger();
    w.frmSearch->cmbText->setEditText(QStringLiteral("AA BB"));
    w.frmSearch->rbtnHexData->setChecked(true);
    EXPECT_FALSE(w.frmSearch->cbCaseSensitive->isEnabled());
    EXPECT_TRUE(w.frmSearch->btnFind->isEnabled());
    EXPECT_FALSE(w.actFindNext->isEnabled());
    ClickInNextMessageBox(QMessageBox::Ok);
    w.frmSearch->btnFind->click();
    EXPECT_FALSE(Searching);
    EXPECT_TRUE(w.actFindNext->isEnabled());
    EXPECT_FALSE(w.frmSearch->isVisible());
}

TEST_F(HexViewerTest, SearchOnTheSampleAndSettingsWrittenBack)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerMaximize = false;
    HexViewerInfoIsOn = false;
    HexViewerGotoIsOn = true;
    THexViewerInfo info;
    info.DriveInfo = d;
    {
        TfHexViewer w(info, 0);
        w.show();
        Wait(20);
        w.actFind->trigger();
        w.frmSearch->rbtnHexData->setChecked(true);
        w.frmSearch->cmbText->setEditText(QStringLiteral("55 AA"));
        w.frmSearch->btnFind->click();
        EXPECT_TRUE(w.Found());
        EXPECT_EQ(w.HexViewer->SelStart(), 510);
        EXPECT_EQ(w.HexViewer->SelLength(), 2);
        w.actFindNext->trigger();
        EXPECT_EQ(w.HexViewer->SelStart(), 1022);
        EXPECT_FALSE(Searching);
        w.resize(1000, 700);
        w.move(40, 50);
        Wait(20);
        w.close();
    }
    EXPECT_FALSE(HexViewerInfoIsOn);
    EXPECT_TRUE(HexViewerGotoIsOn);
    EXPECT_EQ(HexViewerWidth, 1000);
    EXPECT_EQ(HexViewerHeight, 700);
}

TEST_F(HexViewerTest, OnlyOneViewerAtATime)
{
    THexViewerInfo none;
    HexViewerMaximize = false;
    bool second = false;
    QTimer::singleShot(50, [&] {
        TfHexViewer* open = OpenHexViewer();
        ASSERT_NE(open, nullptr);
        ShowHexViewer(none, 0);  // returns at once
        second = OpenHexViewer() == open;
        open->close();
    });
    ShowHexViewer(none, 0);
    EXPECT_TRUE(second);
    EXPECT_EQ(OpenHexViewer(), nullptr);
}

TEST_F(HexViewerTest, StructurePanelMovesTheView)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerMaximize = false;
    HexViewerGotoIsOn = true;
    THexViewerInfo info;
    info.DriveInfo = d;
    TfHexViewer w(info, 0);
    w.show();
    Wait(20);
    ASSERT_EQ(w.TableState(), TTableState::tsFAT);
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    QAbstractItemModel* m = w.vstRightInfo->model();
    ASSERT_EQ(m->rowCount({}), 4);
    EXPECT_EQ(m->index(2, 0, {}).data().toString(), QStringLiteral("Data area"));
    EXPECT_EQ(m->rowCount(m->index(0, 0, {})), 2);
    w.HexViewer->GoToByte(5000);
    w.vstRightInfo->setCurrentIndex(m->index(0, 0, {}));  // "Boot sector": nowhere
    EXPECT_EQ(w.HexViewer->PosOffset(), 5000 / 16 * 16);
    w.vstRightInfo->setCurrentIndex(m->index(2, 0, {}));
    EXPECT_EQ(w.HexViewer->PosOffset(), std::int64_t{d->FATInfo.DataFirstSector} * 512);
    w.vstRightInfo->setCurrentIndex(m->index(1, 0, m->index(0, 0, {})));  // the backup boot sector
    EXPECT_EQ(w.HexViewer->PosOffset(), 6 * 512);
    // The panel hides and shows.
    w.actRightInfo->trigger();
    EXPECT_FALSE(w.pnRightInfo->isVisible());
    w.actRightInfo->trigger();
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.close();

    // The disk: one volume row going to its first sector.
    THexViewerInfo disk;
    disk.DriveInfo = Drives->Get(0);
    TfHexViewer dw(disk, 0);
    dw.show();
    Wait(20);
    ASSERT_EQ(dw.TableState(), TTableState::tsPhysical);
    ASSERT_EQ(dw.vstRightInfo->model()->rowCount({}), 1);
    dw.vstRightInfo->setCurrentIndex(dw.vstRightInfo->model()->index(0, 0, {}));
    EXPECT_EQ(dw.HexViewer->PosOffset(), 2048 * 512);
}

// The viewer on the sample's volume with a match selected, saved where
// VELMORA_HEX_VIEWER_SCREENSHOT says (to look at).
TEST_F(HexViewerTest, SampleScreenshot)
{
    const char* file = std::getenv("VELMORA_HEX_VIEWER_SCREENSHOT");
    if (!file)
        GTEST_SKIP() << "VELMORA_HEX_VIEWER_SCREENSHOT not set";
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerMaximize = false;
    HexViewerWidth = 960;
    HexViewerHeight = 600;
    HexViewerGotoIsOn = true;
    THexViewerInfo info;
    info.DriveInfo = d;
    TfHexViewer w(info, 0);
    w.show();
    Wait(20);
    w.vstRightInfo->expandAll();
    QAbstractItemModel* m = w.vstRightInfo->model();
    w.vstRightInfo->setCurrentIndex(m->index(2, 0, {}));  // "Data area"
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.actFind->trigger();
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.frmSearch->cmbText->setEditText(QStringLiteral("VELMORA"));
    w.frmSearch->btnFind->click();
    ASSERT_TRUE(w.Found());
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    Wait(20);
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(file)));
}

}  // namespace
