// The partition tools: the disk-range frame's arithmetic, the lost-partition
// search dialog over a disk whose table was wiped, a virtual partition over
// a found volume's range, and the image dialog's names and buttons.
#include "UiWindowTest.h"
#include "TestSupport.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "ui/dialogs/uCreateImage.h"
#include "ui/dialogs/uCreateVirtualPartition.h"
#include "ui/dialogs/uDiskSize.h"
#include "ui/dialogs/uDiskSizeRange.h"
#include "ui/dialogs/uFindPartitions.h"
#include "ui/dialogs/uFindPartitionsOptions.h"
#include "ui/dialogs/uFindPartitionsResults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

namespace {

class PartitionToolsTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        ASSERT_TRUE(LoadLanguageFile("English"));
        ASSERT_TRUE(LoadCommonLanguage("English"));
        CreateProgramInstances();
    }
};

constexpr std::int64_t MiB = 1024 * 1024;

// Clicks OK in the next message box that shows (another modal dialog open
// before it is waited out).
void ClickOkInTheNextMessageBox(int ATries = 500)
{
    QTimer::singleShot(10, [ATries] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            Box->accept();
        else if (ATries > 0)
            ClickOkInTheNextMessageBox(ATries - 1);
    });
}

}  // namespace

// The range arithmetic, case by case: every answer stays inside the drive.
TEST(DiskSizeRangeTest, RangesFollowTheFramesRulesAndNeverLeaveTheDrive)
{
    // Full Data: the whole drive whatever the boxes hold, the remainder of
    // a last partial sector dropped.
    TDiskSizeRange R;
    R.SetDiskSize(10 * 512 + 100);
    R.FullData = false;
    R.TypeStart("3");
    R.FullData = true;
    EXPECT_EQ(R.FirstSector(), 0);
    EXPECT_EQ(R.SectorsCount(), 10);

    // A drive of 0 bytes: nothing, under either choice.
    TDiskSizeRange Empty;
    Empty.SetDiskSize(0);
    for (bool Full : {true, false}) {
        Empty.FullData = Full;
        EXPECT_EQ(Empty.FirstSector(), 0);
        EXPECT_EQ(Empty.SectorsCount(), 0);
    }

    // Typing, in sectors of a 1000-sector drive.
    struct TCase {
        const char* What;
        const char* Start;  // typed first
        const char* Size;   // typed second (nullptr: not typed)
        bool SizeFirst;
        std::int64_t First, Count;
        const char* StartText;
        const char* SizeText;
    };
    const TCase Cases[] = {
        {"a start past the end becomes the end, the size 0", "5000", nullptr, false, 1000, 0, "1,000", "0"},
        {"a size past the end becomes the whole drive, the start 0", "300", "5000", false, 0, 1000, "0", "1,000"},
        {"a start that no longer fits shrinks the size", "900", nullptr, false, 900, 100, "900", "100"},
        {"a size that no longer fits moves the start back", "900", "400", false, 600, 400, "600", "400"},
        {"a pasted fraction is cut to whole sectors", "10.75", "20.5", false, 10, 20, "10", "20"},
        {"text that is no number counts as 0 and changes nothing else", "12a", nullptr, false, 0, 1000, "12a", "1,000"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TDiskSizeRange T;
        T.SetDiskSize(1000 * 512);
        T.FullData = false;
        EXPECT_EQ(T.SizeText(), "1,000");
        T.TypeStart(C.Start);
        if (C.Size)
            T.TypeSize(C.Size);
        EXPECT_EQ(T.FirstSector(), C.First);
        EXPECT_EQ(T.SectorsCount(), C.Count);
        EXPECT_EQ(T.StartText(), C.StartText);
        EXPECT_EQ(T.SizeText(), C.SizeText);
    }

    // A unit change re-derives the boxes from the handles' whole
    // percentages: a start between two percentages moves to its
    // percentage's value.
    TDiskSizeRange U;
    U.SetDiskSize(1000 * 512);
    U.FullData = false;
    U.TypeStart("105");  // 10.5 % of the drive
    EXPECT_EQ(U.StartPercent(), 10);
    U.SetUnit(TSizeUnit::suBytes);
    EXPECT_EQ(U.StartText(), "51,200");  // 10 % of 512 000 bytes
    EXPECT_EQ(U.FirstSector(), 100);

    // Dragging: the start handle keeps the end where it is; the end handle
    // never passes the start.
    TDiskSizeRange D;
    D.SetDiskSize(1000 * 512);
    D.FullData = false;
    D.DragStart(0.5);
    EXPECT_EQ(D.FirstSector(), 500);
    EXPECT_EQ(D.FirstSector() + D.SectorsCount(), 1000);
    D.DragEnd(0.2);
    EXPECT_EQ(D.FirstSector(), 500);
    EXPECT_EQ(D.SectorsCount(), 0);

    // In every unit, a rounded text never reaches past the drive's end.
    for (TSizeUnit Unit : {TSizeUnit::suSectors, TSizeUnit::suBytes, TSizeUnit::suKB, TSizeUnit::suMB, TSizeUnit::suGB,
                           TSizeUnit::suTB}) {
        SCOPED_TRACE(int(Unit));
        TDiskSizeRange V;
        V.SetUnit(Unit);
        V.SetDiskSize(1'500'000'123);  // 1.397 GB, 2 929 687 sectors and a remainder
        V.FullData = false;
        const std::int64_t Sectors = 1'500'000'123 / 512;
        EXPECT_LE(V.SectorsCount(), Sectors);
        V.TypeStart(V.Format(double(1'000'000'000) / double(DiskMultiplierOf(Unit))));
        V.TypeSize(V.TotalText());  // the rounded total
        EXPECT_LE(V.FirstSector() + V.SectorsCount(), Sectors);
        EXPECT_GE(V.FirstSector(), 0);
    }
}

// The frame's keys: digits, Backspace and the clipboard keys pass; the
// decimal separator only for the units that show decimals.
TEST_F(PartitionToolsTest, TheRangeBoxesTakeOnlyTheirKeys)
{
    TfrDiskSize Frame;
    Frame.PrepareInfo(false);
    Frame.SetDiskSize(100 * MiB);
    Frame.show();
    Frame.edStart->setText("");
    QTest::keyClicks(Frame.edStart, "1x2.5-");
    EXPECT_EQ(Frame.edStart->text(), "125");
    Frame.cmbUnits->setCurrentIndex(3);  // MB
    Frame.edStart->setText("");
    QTest::keyClicks(Frame.edStart, "1.5");
    EXPECT_EQ(Frame.edStart->text(), "1.5");
    EXPECT_EQ(Frame.FirstSector(), 3072);
    // A drive of 0 bytes: nothing to choose.
    Frame.SetDiskSize(0);
    EXPECT_FALSE(Frame.rbFullData->isEnabled());
    EXPECT_FALSE(Frame.edStart->isEnabled());
}

namespace {

// A 128 MiB disk with a FAT32 volume of 40 MiB at 1 MiB (with files), an
// exFAT volume of 30 MiB at 44 MiB, an NTFS one of 20 MiB at 76 MiB and an
// ext4 one of 24 MiB at 100 MiB, and no partition table left to list them.
// The volumes' first sectors: 2048, 90112, 155648 and 204800.
bool MakeWipedDisk(const QString& ADir, QString& AImage)
{
    AImage = ADir + "/wiped.img";
    const QString Fat = ADir + "/fat.img", ExFat = ADir + "/exfat.img", Ntfs = ADir + "/ntfs.img",
                  Ext = ADir + "/ext.img", Src = ADir + "/src";
    QDir().mkpath(Src + "/Photos");
    for (const auto& [Name, Bytes] : {std::pair{"/readme.txt", 1000}, {"/Photos/a.bin", 70000}}) {
        QFile F(Src + Name);
        if (!F.open(QIODevice::WriteOnly))
            return false;
        F.write(QByteArray(Bytes, 'v'));
    }
    const std::pair<QString, QStringList> Steps[] = {
        {"truncate", {"-s", "128M", AImage}},
        {"truncate", {"-s", "40M", Fat}},
        {"truncate", {"-s", "30M", ExFat}},
        {"/usr/sbin/mkfs.fat", {"-F", "32", "-s", "1", "-n", "LOSTFAT", Fat}},
        {"mcopy", {"-s", "-i", Fat, Src + "/readme.txt", Src + "/Photos", "::"}},
        {"/usr/sbin/mkfs.exfat", {"-L", "LOSTEX", ExFat}},
        {"dd", {"if=" + Fat, "of=" + AImage, "bs=1M", "seek=1", "conv=notrunc", "status=none"}},
        {"dd", {"if=" + ExFat, "of=" + AImage, "bs=1M", "seek=44", "conv=notrunc", "status=none"}},
        {"truncate", {"-s", "20M", Ntfs}},
        {"/usr/sbin/mkntfs", {"-q", "-F", "-f", "-L", "LOSTNTFS", Ntfs}},
        {"dd", {"if=" + Ntfs, "of=" + AImage, "bs=1M", "seek=76", "conv=notrunc", "status=none"}},
        {"/usr/sbin/mke2fs", {"-q", "-F", "-t", "ext4", "-L", "LOSTEXT", "-d", Src, Ext, "24M"}},
        {"dd", {"if=" + Ext, "of=" + AImage, "bs=1M", "seek=100", "conv=notrunc", "status=none"}},
    };
    for (const auto& [Tool, Args] : Steps)
        if (!RunTool(Tool, Args)) {
            ADD_FAILURE() << Tool.toStdString() << " " << Args.join(" ").toStdString();
            return false;
        }
    return true;
}

}  // namespace

// The search over a wiped table: with the matching boxes ticked both
// volumes are listed once at their sectors, with only FAT ticked only the
// FAT one; a double-click picks a volume and the dialog returns it.
TEST_F(PartitionToolsTest, TheSearchFindsTheVolumesOfAWipedTableAndPicksOne)
{
    for (const char* Tool : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy", "/usr/sbin/mkfs.exfat", "/usr/sbin/mkntfs", "/usr/sbin/mke2fs"})
        if (!QFileInfo::exists(Tool))
            VELMORA_SKIP_MISSING() << "needs " << Tool;
    QString Image;
    ASSERT_TRUE(MakeWipedDisk(Dir.path(), Image));
    // The disk's entry comes first, its gap after it.
    const std::int32_t Disk = Drives->Count();
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    ASSERT_TRUE(Drives->IsPhysical(Disk));

    struct TRun {
        const char* What;
        bool ExFAT;
        std::vector<std::pair<std::int64_t, std::string>> Found;  // first sector, system
    };
    const TRun Runs[] = {
        {"FAT, exFAT, NTFS and ext", true, {{2048, "FAT32"}, {90112, "exFAT"}, {155648, "NTFS"}, {204800, "Ext4"}}},
        {"FAT only", false, {{2048, "FAT32"}}},
    };
    for (const TRun& Run : Runs) {
        SCOPED_TRACE(Run.What);
        std::vector<std::pair<std::int64_t, std::string>> Listed;
        QString FindText, BackText;
        AnswerNextModal([&](QWidget* W) {
            auto* D = qobject_cast<TfFindPartitions*>(W);
            if (!D)
                return;
            auto* O = D->frmFindPartitionsOptions;
            EXPECT_EQ(O->DriveNumber(), Disk);
            EXPECT_TRUE(O->frDiskSize->rbFullData->isChecked());
            O->cbExFAT->setChecked(Run.ExFAT);
            O->cbNTFS->setChecked(Run.ExFAT);
            O->cbExtX->setChecked(Run.ExFAT);
            FindText = D->btnFind->text();
            D->btnFind->click();  // returns when the search has ended
            EXPECT_EQ(D->Frame(), TFindPartitionFrame::frResults);
            BackText = D->btnFind->text();
            QTreeWidget* L = D->frmFindPartitionsResults->lvPartitions;
            for (int i = 0; i < L->topLevelItemCount(); ++i) {
                const TDriveInfo* F = Drives->Get(L->topLevelItem(i)->data(0, Qt::UserRole).toInt());
                Listed.push_back({F ? F->FirstSector : -1, L->topLevelItem(i)->text(1).toStdString()});
            }
            // The first found volume is picked.
            if (L->topLevelItemCount() > 0) {
                L->setCurrentItem(L->topLevelItem(0));
                emit L->itemDoubleClicked(L->topLevelItem(0), 0);
            } else {
                D->btnCancel->click();
            }
        });
        const std::int32_t Picked = ShowFindPartitions(Disk);
        EXPECT_EQ(FindText.toStdString(), Lang_e_Controls[15]);
        EXPECT_EQ(BackText.toStdString(), Lang_e_Controls[17]);
        ASSERT_EQ(Listed.size(), Run.Found.size());
        for (std::size_t i = 0; i < Listed.size(); ++i) {
            EXPECT_EQ(Listed[i].first, Run.Found[i].first);
            EXPECT_NE(Listed[i].second.find(Run.Found[i].second), std::string::npos) << Listed[i].second;
        }
        ASSERT_GE(Picked, 0);
        EXPECT_EQ(Drives->Get(Picked)->FirstSector, 2048);
        EXPECT_EQ(Drives->Get(Picked)->FileSystem, TFileSystem::fsFAT32);
    }

    // Opened on the found FAT volume: its disk, Partial Content and the
    // volume's range are preset.
    std::int32_t Found = -1;
    for (std::int32_t i = 0; i < Drives->Count(); ++i)
        if (!Drives->IsPhysical(i) && Drives->Get(i)->FirstSector == 2048)
            Found = i;
    ASSERT_GE(Found, 0);
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfFindPartitions*>(W);
        if (!D)
            return;
        auto* O = D->frmFindPartitionsOptions;
        EXPECT_EQ(O->DriveNumber(), Disk);
        EXPECT_TRUE(O->frDiskSize->rbPartialContent->isChecked());
        EXPECT_EQ(O->FirstSector(), 2048);
        EXPECT_EQ(O->SectorsCount(), Drives->Get(Found)->SectorsCount);
        // Every box cleared: nothing to search for.
        for (QCheckBox* B : O->findChildren<QCheckBox*>()) {
            B->setChecked(false);
            emit B->clicked(false);
        }
        EXPECT_FALSE(D->btnFind->isEnabled());
        D->btnCancel->click();
    });
    EXPECT_EQ(ShowFindPartitions(Found), -1);

    // A virtual partition over that range is recognised and lists its files.
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfCreateVirtualPartition*>(W);
        if (!D)
            return;
        EXPECT_TRUE(D->frDiskSize->rbPartialContent->isChecked());
        EXPECT_EQ(D->frDiskSize->FirstSector(), 2048);
        D->btnCreate->click();
    });
    const std::int32_t Virtual = ShowCreateVirtualPartition(Found);
    ASSERT_GE(Virtual, 0);
    const TDriveInfo* V = Drives->Get(Virtual);
    EXPECT_EQ(V->FirstSector, 2048);
    EXPECT_EQ(V->FileSystem, TFileSystem::fsFAT32);
}

// The image dialog: the default name has no forbidden characters and ends
// in ".dsk"; names of other extensions become ".dsk"; Save stays off for
// an empty range or a path without a folder.
TEST_F(PartitionToolsTest, TheImageDialogNamesItsImageAndOffersSaveOnlyWhereItCan)
{
    const std::pair<const char*, const char*> Names[] = {
        {"/tmp/disk.img", "/tmp/disk.dsk"},
        {"/tmp/my.folder/disk", "/tmp/my.folder/disk.dsk"},
        {"/tmp/disk.dsk", "/tmp/disk.dsk"},
        {"  /tmp/a b.raw  ", "/tmp/a b.dsk"},
    };
    for (const auto& [In, Out] : Names)
        EXPECT_EQ(TfCreateImage::ImageName(In), Out) << In;

    const QString Image = Dir.path() + "/source.img";
    ASSERT_TRUE(RunTool("truncate", {"-s", "4M", Image}));
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    const std::int32_t Disk = Drives->Count() - 1;
    Drives->Get(Disk)->Caption = "Disk: A\\B*?";
    MountImageCreate = (Dir.path() + "/").toStdString();
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfCreateImage*>(W);
        if (!D)
            return;
        EXPECT_EQ(D->edPath->text(), Dir.path() + "/Disk AB.dsk");
        EXPECT_TRUE(D->btnSave->isEnabled());
        D->edPath->setText("relative.dsk");
        EXPECT_FALSE(D->btnSave->isEnabled());
        D->edPath->setText(Dir.path() + "/out.img");
        D->frDiskSize->rbPartialContent->click();
        D->frDiskSize->SetSectorsCount(0);
        EXPECT_FALSE(D->btnSave->isEnabled());
        D->frDiskSize->SetSectorsCount(100);
        D->frDiskSize->SetFirstSector(10);
        EXPECT_TRUE(D->btnSave->isEnabled());
        ClickOkInTheNextMessageBox();
        D->btnSave->click();
    });
    EXPECT_TRUE(ShowCreateImage(Disk));
    QFile Out(Dir.path() + "/out.dsk");
    ASSERT_TRUE(Out.open(QIODevice::ReadOnly));
    EXPECT_EQ(Out.size(), 100 * 512);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).filter("partial").size(), 0);
}

// With VELMORA_SCREENSHOT_DIR set, the dialogs are saved as pictures to
// look at (find-options.png, find-results.png, virtual.png, image.png,
// range.png); otherwise each is only grabbed.
TEST_F(PartitionToolsTest, Screenshots)
{
    const char* Folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    auto Save = [Folder](QWidget* W, const char* AName) {
        const QPixmap Picture = W->grab();
        EXPECT_FALSE(Picture.isNull()) << AName;
        if (Folder)
            EXPECT_TRUE(Picture.save(QString(Folder) + "/" + AName));
    };
    QString Image;
    if (!QFileInfo::exists("/usr/sbin/mkfs.fat") || !MakeWipedDisk(Dir.path(), Image))
        GTEST_SKIP() << "no disk to show";
    const std::int32_t Disk = Drives->Count();
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfFindPartitions*>(W);
        if (!D) return;
        Wait(50);
        Save(D, "find-options.png");
        D->frmFindPartitionsOptions->frDiskSize->rbPartialContent->click();
        Wait(50);
        Save(D->frmFindPartitionsOptions->frDiskSize, "range.png");
        D->frmFindPartitionsOptions->frDiskSize->rbFullData->click();
        D->btnFind->click();
        Wait(50);
        Save(D, "find-results.png");
        D->btnCancel->click();
    });
    ShowFindPartitions(Disk);
    AnswerNextModal([&](QWidget* W) { Wait(50); Save(W, "virtual.png"); QTest::keyClick(W, Qt::Key_Escape); });
    ShowCreateVirtualPartition(Disk);
    AnswerNextModal([&](QWidget* W) { Wait(50); Save(W, "image.png"); QTest::keyClick(W, Qt::Key_Escape); });
    ShowCreateImage(Disk);
}
