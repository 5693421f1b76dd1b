// The hex viewer window offscreen: a drive of the sample and an empty
// window, the go-to bar, the status bar, Esc, search and Cancel, and the
// settings written back.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uExternals.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uHexViewerInfo.h"
#include "ui/common/uElidedLabel.h"

namespace {

// Runs an external program to its end and reports plain success: it must start, finish within 20
// seconds, exit normally and return 0. A tool that is not installed gives false like one that
// fails, so callers can turn either into a skipped test.
bool RunTool(const QString& AProgram, const QStringList& AArgs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // mtools reads this variable and then leaves out its consistency checks of an image's
    // geometry, which a small image made by mkfs.fat need not pass. Programs other than mtools
    // take no notice of it.
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(AProgram, AArgs);
    // waitForFinished is asked first, as the exit status and code mean something only for a
    // process that has ended; it is also false when the program never started.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class HexViewerTest : public ::testing::Test {
protected:
    // The comma expression calls EnsureApp and then yields true. Members are initialised in the
    // order they are declared, so the application exists before A and Tree are built; keep this
    // one first.
    bool AppReady = (EnsureApp(), true);
    TEngineAnalysers A;
    TMemoryFolderTree Tree;
    // Each test gets fresh engine models. The tree can be assigned only after CreateEngineModels,
    // which has to come before any use of Folders. HexViewerMaximize is a global, so it is reset
    // here rather than left as an earlier window set it.
    void SetUp() override
    {
        CreateEngineModels();
        Folders->AssignTreeView(&Tree);
        HexViewerMaximize = false;
    }
    // The viewer windows are locals of the test bodies, so they are destroyed before this runs and
    // none outlives the models it reads.
    void TearDown() override { FreeEngineModels(); }

    // Entry 1 of the sample: its FAT32 volume.
    PDriveInfo SampleVolume()
    {
        // A missing image, a failed mount and a list with fewer than two entries all end in
        // nullptr, which most callers answer with a skip. Entry 0 is the disk itself, so the
        // volume needs a count of at least 2.
        const std::string sample = VELMORA_BINARY_DIR "/samples/sample.img";
        if (!std::filesystem::exists(sample) || !Drives->Mount(sample) || Drives->Count() < 2)
            return nullptr;
        return Drives->Get(1);
    }
};

// The viewer window shown and its first events run, as a user opens it.
class TShownViewer : public TfHexViewer {
public:
    // Showing the window in the constructor means a test can check visibility and geometry right
    // after the declaration; the wait lets the first show, layout and paint events through before
    // that.
    explicit TShownViewer(const THexViewerInfo& AInfo, std::int64_t AOffset = 0) : TfHexViewer(AInfo, AOffset)
    {
        show();
        Wait(20);
    }
};

// What the viewer opens for drive ADrive (nullptr: an empty window).
THexViewerInfo DriveView(PDriveInfo ADrive)
{
    THexViewerInfo info;
    info.DriveInfo = ADrive;
    return info;
}

// Drives the viewer through its offsets: the start offset, the status bar texts, and then the
// go-to bar, whose checks build on each other because GotoPosition carries over from one input to
// the next.
TEST_F(HexViewerTest, DriveOpensWithSectorsAndStatusBar)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    TShownViewer w(DriveView(d), 70000);
    EXPECT_EQ(w.SectorsCount(), d->SectorsCount);
    // FileSize is in bytes: 245,760 sectors of 512 bytes make 125,829,120.
    EXPECT_EQ(w.HexViewer->FileSize(), d->SectorsCount * 512);
    // The offset's row is on top.
    EXPECT_EQ(w.HexViewer->PosOffset(), 70000 / 16 * 16);
    EXPECT_EQ(w.HexViewer->Model().BuildRow(0).Hex.size(), 16u);
    // The status bar counts whole sectors: 70000 / 512 is 136 with a rest, so the row on top lies
    // in sector 136.
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QStringLiteral("136 of 245,760"));
    w.HexViewer->GoToByte(0);
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QStringLiteral("0 of 245,760"));
    // A FAT boot sector begins with an x86 jump, here the short form with the opcode EB.
    EXPECT_EQ(w.HexViewer->Model().BuildRow(0).Hex[0], "EB");
    w.HexViewer->SetSelection(1000, 4, false);
    // The range is in hex and its end is inclusive: 1000 is 3E8, and four bytes from there end at
    // 1003, which is 3EB.
    EXPECT_EQ(w.frmStatusBar->lblValue1->text(), QStringLiteral("3E8 - 3EB"));

    // The go-to table.
    w.edGoto->setText(QStringLiteral("-5"));
    // A negative number is clamped to the start and not refused as bad input.
    EXPECT_EQ(w.GotoPosition(), 0);
    w.edGoto->setText(QStringLiteral("320"));
    // Setting the text is enough to move the view, without Enter or a button. 320 is 20 rows of 16
    // bytes, so it is also the start of a row.
    EXPECT_EQ(w.HexViewer->PosOffset(), 320);
    w.edGoto->setText(QStringLiteral("zz"));
    // Text that is no number turns red and leaves the last good position in force, so GotoPosition
    // still gives 320 below.
    EXPECT_EQ(w.edGoto->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(w.GotoPosition(), 320);
    w.edGoto->setText(QStringLiteral("255"));
    w.cbGotoHexMode->setChecked(true);
    // Switching the mode rewrites the number in the new base and keeps its value: 255 becomes FF.
    EXPECT_EQ(w.edGoto->text(), QStringLiteral("FF"));
    QTest::keyClick(w.edGoto, Qt::Key_Up, Qt::ControlModifier);
    // The Ctrl step follows the base: 16 in hex mode, giving 271, and 10 in decimal mode, giving
    // 281 below. Without Ctrl the step is 1, so Down then gives 280.
    EXPECT_EQ(w.GotoPosition(), 255 + 16);
    w.cbGotoHexMode->setChecked(false);
    QTest::keyClick(w.edGoto, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(w.GotoPosition(), 255 + 16 + 10);
    QTest::keyClick(w.edGoto, Qt::Key_Down);
    EXPECT_EQ(w.GotoPosition(), 280);
    w.cbGotoHexMode->setChecked(true);
    // With entry 1 the number counts sectors instead of bytes. Hex mode is already on, so "1F"
    // reads as 31 and the view goes to 31 * 512 = 15872.
    w.cmbBytes->setCurrentIndex(1);
    w.edGoto->setText(QStringLiteral("1F"));
    EXPECT_EQ(w.HexViewer->PosOffset(), 31 * 512);
}

// Checks the bar by itself, without a window or a drive, including a sector past the total and an
// empty selection.
TEST_F(HexViewerTest, StatusBarTexts)
{
    TfrmHexViewerStatusBar bar;
    bar.ChangeSector(0, 1000000);
    EXPECT_EQ(bar.lblValue0->text(), QStringLiteral("0 of 1,000,000"));
    bar.ChangeSector(2000000, 1000000);
    // A sector beyond the total drops the "of" part, since 2,000,000 of 1,000,000 would make no
    // sense.
    EXPECT_EQ(bar.lblValue0->text(), QStringLiteral("2,000,000"));
    bar.ChangeSelection(1000, 4);
    EXPECT_EQ(bar.lblValue1->text(), QStringLiteral("3E8 - 3EB"));
    EXPECT_FALSE(bar.lblValue2->text().isEmpty());
    const QString four = bar.lblValue2->text();
    // A length of 0 means no selection: the range goes blank, where an inclusive end would
    // otherwise lie before its start. The size text is only required to differ from the one for
    // four bytes.
    bar.ChangeSelection(0, 0);
    EXPECT_TRUE(bar.lblValue1->text().isEmpty());
    EXPECT_NE(bar.lblValue2->text(), four);
}

// The shipped language names what the bar shows: the top sector, the
// selected range and its size.
TEST_F(HexViewerTest, StatusBarCaptionsOfTheShippedLanguage)
{
    const std::string Saved = GetAppPath();
    // The language is looked up below the application path, so the path has to point at the build
    // directory before the load. The bar is made after the load, so that its captions can come
    // from it.
    SetAppPath(VELMORA_BINARY_DIR "/");
    ASSERT_TRUE(LoadCommonLanguage("English"));
    TfrmHexViewerStatusBar bar;
    bar.ChangeSector(3, 10);
    bar.ChangeSelection(16, 4);
    EXPECT_EQ(bar.lblCaption0->text() + " " + bar.lblValue0->text(), QStringLiteral("Sector: 3 of 10"));
    // Sectors are shown in decimal but the selection in hex: 16 to 19 reads as 10 - 13.
    EXPECT_EQ(bar.lblCaption1->text() + " " + bar.lblValue1->text(), QStringLiteral("Selection: 10 - 13"));
    EXPECT_EQ(bar.lblCaption2->text(), QStringLiteral("Selection size:"));
    // The language tables and the path are global, so both are put back for the tests that follow.
    ClearLanguageTables();
    SetAppPath(Saved);
}

// In a narrow window the go-to bar goes rather than lie over its
// neighbours; where it shows, its controls stand side by side.
TEST_F(HexViewerTest, GotoBarNeverOverlapsInANarrowWindow)
{
    THexViewerInfo none;
    TShownViewer w(none);
    for (const int Width : {800, 960, 1400}) {
        SCOPED_TRACE(Width);
        w.resize(Width, 600);
        Wait(30);
        // Only the widest window must show the bar. At 800 and 960 it may be hidden, and then
        // there is no geometry to check; if it shows there, the same checks hold as at 1400.
        if (Width == 1400)
            EXPECT_TRUE(w.pnGoto->isVisible());
        if (!w.pnGoto->isVisible())
            continue;
        EXPECT_LE(w.cmbBytes->geometry().right(), w.cbGotoHexMode->geometry().left());
        EXPECT_LE(w.cbGotoHexMode->geometry().right(), w.pnGoto->width());
        // A check box narrower than its size hint would cut off its caption even though nothing
        // overlaps.
        EXPECT_GE(w.cbGotoHexMode->width(), w.cbGotoHexMode->sizeHint().width());
    }
}

// A window without a drive must still open and answer its actions. The same close action works in
// stages: the first trigger hides the search panel, the next one closes the window.
TEST_F(HexViewerTest, EmptyWindowAndGotoBar)
{
    THexViewerInfo none;  // no drive: an empty window
    TShownViewer w(none);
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

// Esc with a drop-down list open (the encodings, Byte/Sector/Line) closes
// that list and leaves the viewer open.
TEST_F(HexViewerTest, EscClosesAnOpenListOnly)
{
    THexViewerInfo none;
    TShownViewer w(none);
    // Both lists go through both ways of pressing Esc: as a key sent to the open list, and through
    // the viewer's close action, which must notice the open list and close that first.
    for (QComboBox* list : {w.cmbEncoding, w.cmbBytes}) {
        SCOPED_TRACE(list->objectName().toStdString());
        list->showPopup();
        // The list has to be really open before Esc is sent; otherwise the key would meet a closed
        // list and the checks below would prove nothing.
        ASSERT_TRUE(WaitFor([&] { return list->view()->isVisible(); }));
        QTest::keyClick(list->view(), Qt::Key_Escape);

        Wait(20);
        EXPECT_FALSE(list->view()->isVisible());
        EXPECT_TRUE(w.isVisible());
        list->showPopup();
        ASSERT_TRUE(WaitFor([&] { return list->view()->isVisible(); }));
        w.actClose->trigger();
        Wait(20);
        EXPECT_FALSE(list->view()->isVisible());
        EXPECT_TRUE(w.isVisible());
    }
    // With no list open any more, the same action closes the window.
    w.actClose->trigger();
    EXPECT_FALSE(w.isVisible());
}

// Gives an empty window a readable buffer through a callback but still no drive, and checks that a
// search started there ends cleanly with its controls in the right state.
TEST_F(HexViewerTest, EmptyWindowSearchFindsNothing)
{
    THexViewerInfo none;
    TfHexViewer w(none, 0);
    w.show();
    std::vector<std::uint8_t> data(200000, 0);
    // The bytes AA BB are present at three places, so a search that did run would have something
    // to find.
    for (std::int64_t at : {5000, 65534, 150000})
        data[static_cast<std::size_t>(at)] = 0xAA, data[static_cast<std::size_t>(at) + 1] = 0xBB;
    // Serves reads from the vector and reports in R how many bytes were copied. A read near the
    // end comes back short: 65,536 bytes asked for at 196,608 give the 3,392 that are left.
    w.HexViewer->SetOnReadBuffer([&](std::uint8_t* B, std::int32_t C, std::uint32_t& R, std::int64_t P) {
        const auto n = std::clamp<std::int64_t>(static_cast<std::int64_t>(data.size()) - P, 0, C);
        std::copy(data.begin() + P, data.begin() + P + n, B);
        R = static_cast<std::uint32_t>(n);
        return true;
    });
    // The sector size and the read callback are set before OpenBuf, which is given the length of
    // the data and nothing else about it.
    w.HexViewer->SetBytesPerSector(512);
    w.HexViewer->OpenBuf(static_cast<std::int64_t>(data.size()));
    // The search panel needs a drive's sector count; the empty window has
    // none, so nothing runs and Searching stays down.
    w.actFind->trigger();
    w.frmSearch->cmbText->setEditText(QStringLiteral("AA BB"));
    w.frmSearch->rbtnHexData->setChecked(true);
    // Letter case has no meaning for hex bytes, so that option is disabled in this mode.
    EXPECT_FALSE(w.frmSearch->cbCaseSensitive->isEnabled());
    EXPECT_TRUE(w.frmSearch->btnFind->isEnabled());
    // Find next is off until a first search has been started; it is on after the click below even
    // though that search had no match.
    EXPECT_FALSE(w.actFindNext->isEnabled());
    // This has to be set up before the click: a modal message box holds click() until it is
    // answered, so an answer prepared afterwards would come too late.
    ClickInNextMessageBox(QMessageBox::Ok);
    w.frmSearch->btnFind->click();
    EXPECT_FALSE(Searching);
    EXPECT_TRUE(w.actFindNext->isEnabled());
    EXPECT_FALSE(w.frmSearch->isVisible());
}

// Searches the real volume for a boot signature and then checks that the window's state ends up in
// the global settings.
TEST_F(HexViewerTest, SearchOnTheSampleAndSettingsWrittenBack)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerInfoIsOn = false;
    HexViewerGotoIsOn = true;
    {
        // The inner block closes and destroys the window before the settings are read, so the
        // checks after it see the values it left behind.
        TShownViewer w(DriveView(d));
        w.actFind->trigger();
        w.frmSearch->rbtnHexData->setChecked(true);
        w.frmSearch->cmbText->setEditText(QStringLiteral("55 AA"));
        w.frmSearch->btnFind->click();
        EXPECT_TRUE(w.Found());
        // The signature 55 AA fills the last two bytes of sector 0, offsets 510 and 511. The next
        // match ends the FAT32 information sector, at 512 + 510 = 1022.
        EXPECT_EQ(w.HexViewer->SelStart(), 510);
        EXPECT_EQ(w.HexViewer->SelLength(), 2);
        w.actFindNext->trigger();
        EXPECT_EQ(w.HexViewer->SelStart(), 1022);
        EXPECT_FALSE(Searching);
        // The new size is what HexViewerWidth and HexViewerHeight must hold after closing; the
        // position is changed too but not checked.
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

// ShowHexViewer does not return until its window is closed, so the second call is made from a
// timer that fires while the first is still running.
TEST_F(HexViewerTest, OnlyOneViewerAtATime)
{
    THexViewerInfo none;
    bool second = false;
    QTimer::singleShot(50, [&] {
        TfHexViewer* open = OpenHexViewer();
        ASSERT_NE(open, nullptr);
        // The second call must neither open a window nor wait. OpenHexViewer still giving the same
        // pointer afterwards shows that the first viewer stayed in place.
        ShowHexViewer(none, 0);  // returns at once
        second = OpenHexViewer() == open;
        // Closing the window lets the outer ShowHexViewer return; without this the test would hang
        // there.
        open->close();
    });
    ShowHexViewer(none, 0);
    EXPECT_TRUE(second);
    EXPECT_EQ(OpenHexViewer(), nullptr);
}

// Selecting a row in the structure panel moves the hex view to the place the row stands for. It is
// tried on the FAT volume and then on the whole disk.
TEST_F(HexViewerTest, StructurePanelMovesTheView)
{
    PDriveInfo d = SampleVolume();
    if (!d)
        VELMORA_SKIP_MISSING() << "no sample image (the velmora_sample target)";
    HexViewerGotoIsOn = true;
    TShownViewer w(DriveView(d));
    ASSERT_EQ(w.TableState(), TTableState::tsFAT);
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    // No properties dialog yet: its action is never offered.
    EXPECT_FALSE(w.actRightInfoProperties->isVisible());
    EXPECT_FALSE(w.actRightInfoProperties->isEnabled());
    QAbstractItemModel* m = w.vstRightInfo->model();
    ASSERT_EQ(m->rowCount({}), 4);
    EXPECT_EQ(m->index(2, 0, {}).data().toString(), QStringLiteral("Data area"));
    EXPECT_EQ(m->rowCount(m->index(0, 0, {})), 2);
    w.HexViewer->GoToByte(5000);
    w.vstRightInfo->setCurrentIndex(m->index(0, 0, {}));  // "Boot sector": nowhere
    // 5000 lies in the row starting at 4992. The view still being there shows that the selected
    // row has no target of its own.
    EXPECT_EQ(w.HexViewer->PosOffset(), 5000 / 16 * 16);
    w.vstRightInfo->setCurrentIndex(m->index(2, 0, {}));
    // Sector numbers of the volume count from its own start, so the byte offset is the sector
    // times 512 without the partition's place on the disk.
    EXPECT_EQ(w.HexViewer->PosOffset(), std::int64_t{d->FATInfo.DataFirstSector} * 512);
    w.vstRightInfo->setCurrentIndex(m->index(1, 0, m->index(0, 0, {})));  // the backup boot sector
    // The backup boot sector is sector 6, the usual place on FAT32, which is byte 3072.
    EXPECT_EQ(w.HexViewer->PosOffset(), 6 * 512);
    // The panel hides and shows.
    w.actRightInfo->trigger();
    EXPECT_FALSE(w.pnRightInfo->isVisible());
    w.actRightInfo->trigger();
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.close();

    // The disk: one volume row going to its first sector.
    TShownViewer dw(DriveView(Drives->Get(0)));
    ASSERT_EQ(dw.TableState(), TTableState::tsPhysical);
    ASSERT_EQ(dw.vstRightInfo->model()->rowCount({}), 1);
    dw.vstRightInfo->setCurrentIndex(dw.vstRightInfo->model()->index(0, 0, {}));
    // On the disk the offsets count from the start of the disk, and the volume begins at sector
    // 2048, byte 1,048,576.
    EXPECT_EQ(dw.HexViewer->PosOffset(), 2048 * 512);
}

// The information panel's value label by name.
QString InfoValue(const TfHexViewer& AWindow, const char* AName)
{
    QLabel* l = AWindow.InfoLabel(QString::fromUtf8(AName));
    // A name that matches no label gives a marker text, so a comparison fails with a readable
    // message instead of crashing on a null pointer.
    return l ? l->text() : QStringLiteral("<no label>");
}

// A deleted file on a FAT12 volume made by mkfs.fat and mtools: the deleted
// status, the access date without a time, the attribute group.
TEST_F(HexViewerTest, InfoPanelOfADeletedFATFile)
{
    TScratchDir dir("hexinfo");
    const QString img = QString::fromStdString((dir.Path() / "fat.img").string());
    const QString data = QString::fromStdString((dir.Path() / "gone.txt").string());
    QFile f(data);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'g'));
    f.close();
    // mkfs.fat counts in blocks of 1 KiB, so 2048 makes a 2 MiB image. The "::" prefix is how
    // mtools names the image given with -i, as opposed to a file on the host.
    if (!RunTool("mkfs.fat", {"-C", "-F", "12", img, "2048"}) || !RunTool("mcopy", {"-i", img, data, "::/GONE.TXT"}) ||
        !RunTool("mdel", {"-i", img, "::/GONE.TXT"}))
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    const int drive = MountAndAnalyse(img.toStdString());
    ASSERT_GE(drive, 0);
    const TFile* gone = nullptr;
    // The file is picked by its size and deleted flag and not by name, because deleting on FAT
    // overwrites the first character of the name.
    for (const TFile& file : Files->List)
        if (file.FileInfo.blnDeleted && !file.FileInfo.blnFolder && file.FileInfo.aSize == 3000)
            gone = &file;
    ASSERT_NE(gone, nullptr);
    // The access date checks below need a date to be there; zero would make them meaningless.
    ASSERT_NE(gone->FileInfo.TimeStamp.dtAccessed, 0.0);
    HexViewerInfoIsOn = true;
    THexViewerInfo info;
    info.HexViewerObject = THexViewerObject::hvoFile;
    info.DriveInfo = Drives->Get(drive);
    info.aFile = *gone;
    TShownViewer w(info);
    EXPECT_TRUE(w.pnFile->isVisible());
    EXPECT_FALSE(w.pnVolume->isVisible());
    EXPECT_EQ(InfoValue(w, "lblFileStatus"), QStringLiteral("Deleted"));
    EXPECT_EQ(InfoValue(w, "lblFileSize").toStdString(), FormatSize(3000));
    // The label shows the short form of the size, while the hint carries the exact number of
    // bytes.
    EXPECT_TRUE(w.InfoLabel(QStringLiteral("lblFileSize"))->toolTip().contains(QStringLiteral("3,000")));
    EXPECT_EQ(InfoValue(w, "lblFileSizeOnDisk").toStdString(), FormatSize(Files->GetSizeOnDisk(*gone)));
    const QString accessed = InfoValue(w, "lblFileAccessed");
    EXPECT_EQ(accessed.toStdString(), FormatFileDate("ddddd", gone->FileInfo.TimeStamp.dtAccessed));
    EXPECT_FALSE(accessed.isEmpty());
    // FAT keeps only a date for the last access, so a colon here would mean an invented time. The
    // modified stamp does have a time and must show one.
    EXPECT_FALSE(accessed.contains(QLatin1Char(':')));
    EXPECT_TRUE(InfoValue(w, "lblFileModified").contains(QLatin1Char(':')));
    EXPECT_TRUE(w.InfoGroup(QStringLiteral("pnFileAttributes"))->isVisible());
    EXPECT_EQ(InfoValue(w, "lblFileAttributes").toStdString(), Files->GetProperties(*gone));
    // The panel hides and shows.
    w.actInfo->trigger();
    EXPECT_FALSE(w.pnInfo->isVisible());
    w.actInfo->trigger();
    EXPECT_TRUE(w.pnInfo->isVisible());
    w.close();

    // Every row shows its whole line height; a value wider than its place
    // ends in "…" and shows whole in its hint.
    info.aFile.FileInfo.strName = "a deleted file whose name is far too long for the panel.txt";
    TShownViewer longName(info);
    int elided = 0;
    for (auto* l : longName.pnInfo->findChildren<TElidedLabel*>()) {
        // Hidden labels have no meaningful layout, and wrapped ones use more lines instead of
        // being cut, so neither is measured.
        if (!l->isVisibleTo(longName.pnInfo) || l->wordWrap())
            continue;
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_GE(l->height(), l->fontMetrics().height());
        if (l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width()) {
            ++elided;
            EXPECT_TRUE(l->ShownText().endsWith(QChar(0x2026)));
            // The hint holds the text HTML-escaped, so a file name with characters such as < or &
            // shows as it is written.
            EXPECT_TRUE(l->EffectiveToolTip().contains(l->text().toHtmlEscaped()));
        } else {
            EXPECT_EQ(l->ShownText(), l->text());
        }
    }
    EXPECT_TRUE(longName.InfoLabel(QStringLiteral("lblFileName"))->text().startsWith(QStringLiteral("a deleted")));
    // Makes sure that the long name really caused a cut; otherwise the loop could pass without
    // trying that branch.
    EXPECT_GE(elided, 1);
}

// A disk made by sfdisk with a FAT16 partition (mkfs.fat) and one holding
// no file system: the disk without a serial and its partition style; the
// FAT16 volume's usage bar and its one physical disk; the other volume's
// unknown file system and free space, without the bar.
TEST_F(HexViewerTest, InfoPanelOfADiskAndItsVolumes)
{
    TScratchDir dir("hexinfo");
    const QString img = QString::fromStdString((dir.Path() / "disk.img").string());
    QFile f(img);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 230 MiB is 241,172,480 bytes or 471,040 sectors, the figures expected below. Each partition
    // has 225,280 sectors, 110 MiB, and the second ends at sector 452,608, inside the image.
    ASSERT_TRUE(f.resize(230 << 20));  // partitions under 100 MiB are not listed
    f.close();
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), img});
    sfdisk.write("label: dos\nstart=2048, size=225280, type=6\nstart=227328, size=225280, type=83\n");
    // sfdisk reads its script from standard input until the end, so the channel must be closed or
    // it would go on waiting. RunTool sends no input, which is why the process is run by hand
    // here.
    sfdisk.closeWriteChannel();
    if (!sfdisk.waitForFinished(20000) || sfdisk.exitCode() != 0 ||
        !RunTool("mkfs.fat", {"--offset", "2048", "-h", "2048", "-F", "16", img, "112640"}))
        VELMORA_SKIP_MISSING() << "sfdisk/mkfs.fat failed";
    const int before = Drives->Count();
    ASSERT_TRUE(Drives->Mount(img.toStdString()));
    // Mounting adds the disk and then its two volumes, so they stand at before, before + 1 and
    // before + 2.
    ASSERT_EQ(Drives->Count(), before + 3);
    PDriveInfo disk = Drives->Get(before);
    ASSERT_TRUE(TDrives::IsPhysical(disk));
    HexViewerInfoIsOn = true;
    {
        TShownViewer w(DriveView(disk));
        EXPECT_TRUE(w.pnPhysical->isVisible());
        EXPECT_FALSE(w.pnVolume->isVisible());
        EXPECT_EQ(InfoValue(w, "lblPhysicalSerial"), QStringLiteral("Unknown"));
        EXPECT_EQ(InfoValue(w, "lblPhysicalStyle"), QStringLiteral("MBR"));
        EXPECT_EQ(InfoValue(w, "lblPhysicalSectorsCount"), QStringLiteral("471,040"));
        EXPECT_EQ(InfoValue(w, "lblPhysicalBytesPerSector"), QStringLiteral("512"));
        EXPECT_EQ(InfoValue(w, "lblPhysicalName").toStdString(), "Disk " + disk->Drive);
        EXPECT_TRUE(w.InfoLabel(QStringLiteral("lblPhysicalSizeTotal"))->toolTip().contains(QStringLiteral("241,172,480")));
        EXPECT_TRUE(w.InfoGroup(QStringLiteral("pnPhysicalStyle"))->isVisible());
    }
    {
        PDriveInfo fat = Drives->Get(before + 1);
        TShownViewer w(DriveView(fat));
        EXPECT_TRUE(w.pnVolume->isVisible());
        EXPECT_EQ(InfoValue(w, "lblVolumeFS"), QStringLiteral("FAT16"));
        ASSERT_GT(fat->aFreeSize, 0);
        EXPECT_EQ(InfoValue(w, "lblVolumeSizeFree").toStdString(), FormatSize(fat->aFreeSize));
        // The used size has two forms that exclude each other: the bar when the usage is known,
        // the text label when it is not, as on the volume without a file system below.
        EXPECT_TRUE(w.InfoLabel(QStringLiteral("imgVolumeSizeUsed"))->isVisible());
        EXPECT_FALSE(w.InfoLabel(QStringLiteral("lblVolumeSizeUsed"))->isVisible());
        EXPECT_EQ(InfoValue(w, "lblVolumeFirstSector"), QStringLiteral("2,048"));
        EXPECT_EQ(InfoValue(w, "lblVolumeSectorsCount"), QStringLiteral("225,280"));
        EXPECT_EQ(InfoValue(w, "lblVolumeSectorsPerCluster").toStdString(),
                  FormatNumber(fat->FATInfo.SectorsPerCluster));
        EXPECT_EQ(InfoValue(w, "lblVolumeClusterSize").toStdString(),
                  FormatSize(std::int64_t{fat->FATInfo.SectorsPerCluster} * 512));
        EXPECT_TRUE(w.InfoGroup(QStringLiteral("pnVolumePhysicalDisk"))->isVisible());
        EXPECT_EQ(InfoValue(w, "lblVolumePhysical").toStdString(), disk->Caption);
        EXPECT_EQ(InfoValue(w, "lblVolumePhysicalSectorsCount"), QStringLiteral("471,040"));
        EXPECT_EQ(InfoValue(w, "lblVolumePhysicalStyle"), QStringLiteral("MBR"));
    }
    TShownViewer w(DriveView(Drives->Get(before + 2)));
    EXPECT_TRUE(w.pnVolume->isVisible());
    EXPECT_EQ(InfoValue(w, "lblVolumeFS").toStdString(), TDrives::GetSystemNameBySystem(TFileSystem::fsUnknown, true));
    EXPECT_EQ(InfoValue(w, "lblVolumeSizeFree"), QStringLiteral("Unknown"));
    EXPECT_TRUE(w.InfoLabel(QStringLiteral("lblVolumeSizeUsed"))->isVisible());
    EXPECT_FALSE(w.InfoLabel(QStringLiteral("imgVolumeSizeUsed"))->isVisible());
    // Without a known file system there are no clusters; the row stays in place and shows 0.
    EXPECT_EQ(InfoValue(w, "lblVolumeSectorsPerCluster"), QStringLiteral("0"));
    EXPECT_EQ(InfoValue(w, "lblVolumeSectorsPerClusterCaption"), QStringLiteral("Sectors per cluster:"));
}

// A RAID disk: its layout rows (a RAID 5 without a rotate-parity value has
// none for it; a JBOD disk only its type) and its members, a mounted image
// by its caption and a member gone from the drive list as missing.
TEST_F(HexViewerTest, InfoPanelOfARaidDisk)
{
    ASSERT_NE(SampleVolume(), nullptr);
    TRaidInfo r;
    r.RaidType = TRaidType::rt5;
    r.BlockOrder = TRaidBlockOrder::rboLeftAsynchronous;
    r.BlockSize = 65536;
    // The first number of a member is its index in the drive list. Both -1 and an index past the
    // end must show as missing; Count() + 5 stays past the end even after the RAID disk itself is
    // added.
    r.Disks = {{0, 0, 1 << 20}, {-1, 0, 0}, {Drives->Count() + 5, 0, 0}};
    TDriveInfo raid = GetRaidPhysical(r);
    raid.Caption = "RAID 5 set";
    Drives->List.push_back(raid);
    HexViewerInfoIsOn = true;
    // Collects the label texts of a group in child order, leaving out labels whose object name
    // starts with "lbl", so that what remains is captions and values without such a name.
    const auto texts = [](TfHexViewer& AWindow, const char* AGroup) {
        QStringList t;
        for (QLabel* l : AWindow.InfoGroup(QString::fromUtf8(AGroup))->findChildren<QLabel*>())
            if (!l->objectName().startsWith(QStringLiteral("lbl")))
                t << l->text();
        return t;
    };
    {
        // The viewer gets the entry in the drive list, not the local raid, from which push_back
        // took a copy.
        TShownViewer w(DriveView(&Drives->List.back()));
        EXPECT_EQ(InfoValue(w, "lblPhysicalName"), QStringLiteral("RAID 5 set"));
        EXPECT_FALSE(w.InfoGroup(QStringLiteral("pnPhysicalStyle"))->isVisible());
        EXPECT_TRUE(w.InfoGroup(QStringLiteral("pnPhysicalRaid"))->isVisible());
        EXPECT_EQ(texts(w, "pnPhysicalRaid"),
                  (QStringList{"RAID type:", "RAID 5", "Block order:", "Left Asynchronous", "Block size:",
                               QString::fromStdString(FormatSize(65536))}));
        // A member gives two labels, the first with no text and the second with the caption, hence
        // the empty strings between the names.
        EXPECT_EQ(texts(w, "pnRaidDisks"),
                  (QStringList{"", QString::fromStdString(Drives->Get(0)->Caption), "", "Missing disk", "",
                               "Missing disk"}));
        EXPECT_TRUE(w.InfoGroup(QStringLiteral("pnPhysicalRaidDisks"))->isVisible());
        // Three rows of 22 pixels less 6 make 60, so the panel is as high as its members need.
        EXPECT_EQ(w.InfoGroup(QStringLiteral("pnRaidDisks"))->height(), 22 * 3 - 6);
    }
    // The type is changed in the list entry itself, and a new window then builds its rows from it.
    // The block order and size are still set but must not be shown for a JBOD.
    Drives->List.back().RaidInfo.RaidType = TRaidType::rtJbod;
    TShownViewer w(DriveView(&Drives->List.back()));
    EXPECT_EQ(texts(w, "pnPhysicalRaid"), (QStringList{"RAID type:", "JBOD"}));
}

// A file found by its content whose one fragment has 20,000,000 sectors:
// 10,485,759 child rows (the last the truncation row), shown in steps so
// that expanding the fragment takes well under a second.
TEST_F(HexViewerTest, HugeFragmentExpandsAtOnce)
{
    // The drive exists only as this local record with nothing mounted behind it; the test is about
    // the rows of the structure panel, not about the data.
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 512;
    d.FileSystem = TFileSystem::fsFAT32;
    HexViewerGotoIsOn = true;
    THexViewerInfo info;
    info.HexViewerObject = THexViewerObject::hvoFile;
    info.DriveInfo = &d;
    info.aFile.FileInfo.strName = "huge.bin";
    info.aFile.FileInfo.aSize = 20000000LL * 512;
    info.aFile.FileInfo.aDeepAnalyse = true;
    info.aFile.FileInfo.FirstCluster = 100;
    TShownViewer w(info);
    ASSERT_EQ(w.TableState(), TTableState::tsFile);
    QAbstractItemModel* m = w.vstRightInfo->model();
    const QModelIndex root = m->index(0, 0, {});
    QElapsedTimer t;
    t.start();
    // The timed part includes scrolling to the first child and handling the events, so that layout
    // work put off by expand() is counted too.
    w.vstRightInfo->expand(root);
    w.vstRightInfo->scrollTo(m->index(0, 0, root));
    QCoreApplication::processEvents();
    const qint64 ms = t.elapsed();
    EXPECT_LT(std::chrono::milliseconds(ms), VelmoraTest::TimeBound(1));
    std::printf("expanding the fragment: %lld ms\n", static_cast<long long>(ms));
    w.vstRightInfo->scrollTo(m->index(m->rowCount(root) - 1, 0, root));
    QCoreApplication::processEvents();
    // Scrolling to the end shows the next step of rows; every row is
    // reachable.
    const int shown = m->rowCount(root);
    // Only a first step of rows may be there after expanding: at least 200,000, but fewer than all
    // of them.
    ASSERT_GE(shown, 200000);
    ASSERT_LT(shown, 10485759);
    QScrollBar* bar = w.vstRightInfo->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_GT(m->rowCount(root), shown);
    // Fetching through the model directly brings in the remaining steps without scrolling through
    // millions of rows.
    while (m->canFetchMore(root))
        m->fetchMore(root);
    ASSERT_EQ(m->rowCount(root), 10485759);
    // Rows count from 0, so row 10,485,758 is the last of 10,485,759. The row before it shows how
    // sectors are numbered: row n names sector 100 + n, so 10,485,757 gives 10485857.
    EXPECT_EQ(m->index(10485758, 1, root).data().toString(), QStringLiteral("[Truncated]"));
    EXPECT_EQ(m->index(10485757, 1, root).data().toString(), QStringLiteral("Sector 10485857"));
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
    // The size and panel settings are globals, so they are set before the window is made.
    HexViewerWidth = 960;
    HexViewerHeight = 600;
    HexViewerGotoIsOn = true;
    HexViewerInfoIsOn = true;
    TShownViewer w(DriveView(d));
    w.vstRightInfo->expandAll();
    QAbstractItemModel* m = w.vstRightInfo->model();
    w.vstRightInfo->setCurrentIndex(m->index(2, 0, {}));  // "Data area"
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.actFind->trigger();
    // The structure panel must stay in view when the search panel opens, and again once the match
    // is selected.
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    w.frmSearch->cmbText->setEditText(QStringLiteral("VELMORA"));
    w.frmSearch->btnFind->click();
    ASSERT_TRUE(w.Found());
    EXPECT_TRUE(w.pnRightInfo->isVisible());
    // Lets pending layout and paint events finish, so that the picture shows the final state.
    Wait(20);
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(file)));
}

}  // namespace
