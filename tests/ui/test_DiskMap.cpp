// The disk map: its rules as tables (volume order, lines, shares, widths,
// keys, colours, legend), then the window offscreen over a disk image made
// by sfdisk with three FAT partitions (mkfs.fat --offset) and a mounted ".dsk" made
// by velmora-probe: groups, names, sizes and file systems, and the
// selection kept in step with the file list.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/main/uDiskManager.h"
#include "ui/main/uDiskMapLayout.h"
#include "ui/main/uFileList.h"
#include "ui/main/uLiteralText.h"
#include "ui/main/uMain.h"
#include "ui/main/uStartup.h"
#include "ui/main/uTabControl.h"

#include <QProcess>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DiskMapLayout, SharesLinesAndWidths)
{
    // 70 %, 20 % and 10 % of a disk: half their share, half an equal share.
    const std::vector<TDiskMapItem> items = {{1, 0, 700, "d"}, {2, 700, 200, "d"}, {3, 900, 100, "d"}};
    std::vector<TDiskMapLine> lines = BuildDiskMapLines(0, items);
    ASSERT_EQ(lines.size(), 1u);
    const std::map<int, double> bytes = {{1, 700}, {2, 200}, {3, 100}};
    ComputeDiskMapShares(lines, 1000, [&](int n) { return bytes.at(n); });
    ASSERT_EQ(lines[0].Cells.size(), 4u);
    EXPECT_EQ(lines[0].Cells[0].aDriveNumber, 0);
    EXPECT_NEAR(lines[0].Cells[1].rSize, 0.5167, 0.0005);
    EXPECT_NEAR(lines[0].Cells[2].rSize, 0.2667, 0.0005);
    EXPECT_NEAR(lines[0].Cells[3].rSize, 0.2167, 0.0005);
    // A disk of no size: equal shares.
    std::vector<TDiskMapLine> zero = BuildDiskMapLines(0, items);
    ComputeDiskMapShares(zero, 0, [&](int n) { return bytes.at(n); });
    EXPECT_NEAR(zero[0].Cells[1].rSize, 1.0 / 3, 1e-9);

    // A volume starting inside the previous one goes to a second line with
    // its own disk cell; the next that fits goes back to the first.
    const std::vector<TDiskMapItem> overlap = {{1, 0, 500, "d"}, {2, 400, 300, "d"}, {3, 500, 100, "d"}};
    const std::vector<TDiskMapLine> two = BuildDiskMapLines(9, overlap);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].Cells.size(), 3u);
    EXPECT_EQ(two[0].Cells[2].aDriveNumber, 3);
    ASSERT_EQ(two[1].Cells.size(), 2u);
    EXPECT_EQ(two[1].Cells[0].aDriveNumber, 9);
    EXPECT_EQ(two[1].Cells[1].aDriveNumber, 2);
    // A hostile count that would run past 64 bits ends the line, not wraps.
    const std::vector<TDiskMapLine> huge = BuildDiskMapLines(0, {{1, 10, INT64_MAX, "d"}, {2, 20, 1, "d"}});
    EXPECT_EQ(huge.size(), 2u);

    // No volumes: one line, the disk cell across the whole width.
    const std::vector<TDiskMapLine> alone = BuildDiskMapLines(5, {});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(DiskMapColumnWidths(alone[0], 700), std::vector<int>{700});
    // Widths: 160 for the disk, the rest by share, the last takes what remains.
    EXPECT_EQ(DiskMapColumnWidths(lines[0], 1160), (std::vector<int>{160, 516, 266, 218}));
    // A narrow window never gives a negative width.
    for (const int w : {0, 50, 159, 161, -20})
        for (const int c : DiskMapColumnWidths(lines[0], w))
            EXPECT_GE(c, 0) << w;

    // Volumes are ordered by their start on one device; another device's
    // volume stops the move.
    std::vector<TDiskMapItem> ordered;
    for (const TDiskMapItem& i : std::vector<TDiskMapItem>{{1, 500, 1, "a"}, {2, 100, 1, "a"}, {3, 50, 1, "b"},
                                                          {4, 10, 1, "b"}})
        InsertDiskMapItem(ordered, i);
    std::vector<int> order;
    for (const TDiskMapItem& i : ordered)
        order.push_back(i.aDriveNumber);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 4, 3}));
}

TEST(DiskMapLayout, ArrowKeys)
{
    using K = TDiskMapKey;
    using M = TDiskMapMove;
    struct TCase {
        K Key;
        int Line, Column;
        M::TKind Kind;
        int ToLine, ToColumn;
        bool Down, First;
    };
    // Two lines: four columns, then two.
    const std::vector<int> counts = {4, 2};
    const TCase cases[] = {
        {K::dkLeft, 0, 0, M::mkNone, 0, 0, false, false},
        {K::dkLeft, 0, 1, M::mkSelect, 0, 0, false, false},
        {K::dkLeft, 1, 1, M::mkSelect, 0, 3, false, false},
        {K::dkLeft, 0, 3, M::mkSelect, 0, 2, false, false},
        {K::dkRight, 0, 0, M::mkSelect, 0, 1, false, false},
        {K::dkRight, 0, 2, M::mkSelect, 0, 3, false, false},
        {K::dkRight, 0, 3, M::mkSelect, 1, 1, false, false},
        {K::dkRight, 1, 1, M::mkNone, 0, 0, false, false},
        {K::dkUp, 0, 0, M::mkNextDrive, 0, 0, false, true},
        {K::dkUp, 0, 2, M::mkNextDrive, 0, 0, false, false},
        {K::dkUp, 1, 1, M::mkSelect, 0, 1, false, false},
        {K::dkDown, 1, 0, M::mkNextDrive, 0, 0, true, true},
        {K::dkDown, 0, 3, M::mkSelect, 1, 1, false, false},
        {K::dkDown, 1, 1, M::mkNextDrive, 0, 0, true, false},
    };
    for (const TCase& c : cases) {
        const M m = DiskMapArrow(c.Key, c.Line, c.Column, counts);
        const std::string at = std::to_string(int(c.Key)) + " from " + std::to_string(c.Line) + ":" +
                               std::to_string(c.Column);
        EXPECT_EQ(m.Kind, c.Kind) << at;
        if (c.Kind == M::mkSelect) {
            EXPECT_EQ(m.Line, c.ToLine) << at;
            EXPECT_EQ(m.Column, c.ToColumn) << at;
        } else if (c.Kind == M::mkNextDrive) {
            EXPECT_EQ(m.Down, c.Down) << at;
            EXPECT_EQ(m.SelectFirstCell, c.First) << at;
        }
    }
}

TEST(DiskMapLayout, ColoursAndLegend)
{
    using F = TFileSystem;
    using R = TReceivedType;
    EXPECT_EQ(DiskMapFileSystemColour(F::fsFAT16, R::rtByMBR), 0x579D1Cu);
    EXPECT_EQ(DiskMapFileSystemColour(F::fsNTFS, R::rtByMBR), 0x0083FFu);
    EXPECT_EQ(DiskMapFileSystemColour(F::fsExt4, R::rtByMBR), 0x7C3CB0u);
    EXPECT_EQ(DiskMapFileSystemColour(F::fsUFS2, R::rtByMBR), 0xFF0000u);
    EXPECT_EQ(DiskMapFileSystemColour(F::fsUnknown, R::rtByUnallocatedSpace), 0xAAAAAAu);
    EXPECT_EQ(DiskMapFileSystemColour(F::fsUnknown, R::rtByMBR), std::nullopt);
    // Only the families present, in the map's order, then unallocated.
    const auto legend = DiskMapLegend({F::fsNTFS, F::fsFAT32, F::fsUnknown, F::fsFAT12}, "Unallocated");
    std::vector<std::string> texts;
    for (const auto& e : legend)
        texts.push_back(e.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"FAT", "NTFS", "Unallocated"}));
    EXPECT_EQ(DiskMapLegend({}, "U").size(), 1u);
}

// ---- The window -------------------------------------------------------------

class DiskMapWindow : public TWindowTest {
protected:
    // A 512 MiB disk with FAT partitions of 250, 150 and 105 MiB, and a
    // 16 MiB FAT volume as a compressed ".dsk"; false when a tool is missing.
    bool MakeImages()
    {
        Disk = Dir.path() + "/disk.img";
        QFile F(Disk);
        if (!F.open(QIODevice::WriteOnly) || !F.resize(512ll << 20))
            return false;
        F.close();
        const QString table = "label: dos\nstart=2048, size=512000, type=6\nstart=514048, size=307200, "
                              "type=6\nstart=821248, size=215040, type=6\n";
        if (!RunTool("sfdisk", {"-q", "--no-reread", "--no-tell-kernel", Disk}, nullptr, table.toUtf8()))
            return false;
        Parts = {{2048, 512000}, {514048, 307200}, {821248, 215040}};
        int i = 0;
        for (const auto& [start, count] : Parts)
            if (!RunTool("mkfs.fat", {"-F", "16", "-n", QString("PART%1").arg(i++), QString("--offset=%1").arg(start),
                                      Disk, QString::number(count / 2)}))
                return false;
        const QString volume = Dir.path() + "/vol.img";
        QFile V(volume);
        if (!V.open(QIODevice::WriteOnly) || !V.resize(16 << 20))
            return false;
        V.close();
        if (!RunTool("mkfs.fat", {"-F", "16", "-n", "DSKVOL", volume}) ||
            !RunTool(VELMORA_BINARY_DIR "/tools/velmora-probe", {"image", volume, "0", Dir.path() + "/vol", "--compressed"}))
            return false;
        Dsk = Dir.path() + "/vol.dsk";
        return QFileInfo::exists(Dsk);
    }
    QString Disk, Dsk;
    std::vector<std::pair<qint64, qint64>> Parts;
};

TEST_F(DiskMapWindow, RowsFollowTheDisksAndTheSelectionStaysInStepWithTheFileList)
{
    if (!MakeImages())
        VELMORA_SKIP_MISSING() << "needs sfdisk, mkfs.fat and velmora-probe";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();  // the drive list of this machine is filled first
    Wait(50);
    ASSERT_TRUE(Drives->Mount(Disk.toStdString()));
    ASSERT_TRUE(Drives->Mount(Dsk.toStdString()));
    Wait(50);
    TfrDiskManager* Map = Main.frDiskManager;
    Map->UpdateDrives(-1);
    const auto RowOf = [&](const QString& APath) -> TfrDiskManagerDrive* {
        for (TfrDiskManagerDrive* R : Map->PhysicalDrives)
            if (const TDriveInfo* D = Drives->Get(R->ParentDriveNumber()))
                if (D->Drive == APath.toStdString())
                    return R;
        return nullptr;
    };
    // The disk image is a physical entry; the ".dsk" holds one volume and
    // lies on no disk: it starts the third group.
    TfrDiskManagerDrive* DiskRow = RowOf(Disk);
    TfrDiskManagerDrive* VolumeRow = RowOf(Dsk);
    ASSERT_NE(DiskRow, nullptr);
    ASSERT_NE(VolumeRow, nullptr);
    std::size_t FirstPhysical = Map->PhysicalDrives.size(), FirstOther = Map->PhysicalDrives.size();
    for (std::size_t i = 0; i < Map->PhysicalDrives.size(); ++i) {
        const bool Physical = Drives->IsPhysical(Map->PhysicalDrives[i]->ParentDriveNumber());
        if (Physical && FirstPhysical == Map->PhysicalDrives.size())
            FirstPhysical = i;
        if (!Physical && FirstOther == Map->PhysicalDrives.size())
            FirstOther = i;
        // Rows without a header come after the first of their group.
        if (i != FirstPhysical && i != FirstOther)
            EXPECT_TRUE(Map->PhysicalDrives[i]->Header().isEmpty()) << i;
    }
    ASSERT_LT(FirstPhysical, FirstOther);
    EXPECT_EQ(Map->PhysicalDrives[FirstPhysical]->Header().toStdString(), Lang_e_Drives[1]);
    EXPECT_EQ(Map->PhysicalDrives[FirstOther]->Header().toStdString(), Lang_e_Drives[0]);
    EXPECT_EQ(Map->PhysicalDrives.back(), VolumeRow);
    // A group's header stands 48 pixels below the row above, the first
    // row's 2 below the top; each row is as high as its parts.
    for (const std::size_t i : {std::size_t(0), FirstOther}) {
        TfrDiskManagerDrive* R = Map->PhysicalDrives[i];
        R->layout()->activate();
        const QLabel* H = R->findChild<QLabel*>("lblHeader");
        ASSERT_NE(H, nullptr);
        EXPECT_EQ(H->mapTo(R, QPoint(0, 0)).y(), i == 0 ? 2 : 48) << i;
        const int LinesTop = (i == 0 ? 2 : 48) + H->sizeHint().height() + 8;
        EXPECT_EQ(R->Lines[0].DrawGrid->mapTo(R, QPoint(0, 0)).y(), LinesTop) << i;
        EXPECT_EQ(R->height(), LinesTop + int(R->Lines.size()) * 74) << i;
    }
    EXPECT_EQ(DiskRow->ParentDriveName().toStdString(), FormatLangText(Lang_DiskManager[1], {"0"}));
    // The disk's volumes, placed and sized as sfdisk wrote them.
    ASSERT_EQ(DiskRow->Lines.size(), 1u);
    std::vector<std::pair<qint64, qint64>> Cells;
    for (std::size_t c = 1; c < DiskRow->Lines[0].Cells.size(); ++c) {
        const TDriveInfo* D = Drives->Get(DiskRow->Lines[0].Cells[c].aDriveNumber);
        ASSERT_NE(D, nullptr);
        if (D->ReceivedType == TReceivedType::rtByUnallocatedSpace)
            continue;
        Cells.emplace_back(D->FirstSector, D->SectorsCount);
        EXPECT_EQ(Drives->GetSystemNameBySystem(D, false), "FAT16");
    }
    EXPECT_EQ(Cells, Parts);
    double Sum = 0;
    for (std::size_t c = 1; c < DiskRow->Lines[0].Cells.size(); ++c)
        Sum += DiskRow->Lines[0].Cells[c].rSize;
    EXPECT_NEAR(Sum, 1.0, 1e-9);
    ASSERT_EQ(VolumeRow->Lines.size(), 1u);
    EXPECT_EQ(VolumeRow->Lines[0].Cells.size(), 1u);
    const std::vector<QString> Legend = Map->LegendTexts();
    ASSERT_FALSE(Legend.empty());
    EXPECT_NE(std::find(Legend.begin(), Legend.end(), "FAT"), Legend.end());
    EXPECT_EQ(Legend.back().toStdString(), Lang_DiskManager[2]);

    // Shown as the second tab; clicking the second volume's cell selects
    // its drive in the file list.
    Main.frTabControl->ClickTab(1);
    ASSERT_TRUE(WaitFor([&] { return Map->isVisible() && DiskRow->Lines[0].DrawGrid->width() > 300; }));
    std::vector<int> Reported;
    const auto Forward = Map->OnDriveNumberChanged;
    Map->OnDriveNumberChanged = [&](int ADrive) {
        Reported.push_back(ADrive);
        Forward(ADrive);
    };
    TDiskMapGrid* Grid = DiskRow->Lines[0].DrawGrid;
    const int Second = DiskRow->Lines[0].Cells[2].aDriveNumber;
    QTest::mouseClick(Grid, Qt::LeftButton, Qt::NoModifier, Grid->CellRect(2).center());
    EXPECT_EQ(Reported, std::vector<int>{Second});
    if (const char* Shots = std::getenv("VELMORA_SHOTS_DIR")) {
        Wait(50);
        Main.grab().save(QString(Shots) + "/disk-map.png");
    }
    const int Selected = Main.frFileList->GetSelected();
    ASSERT_FALSE(Files->IsWrongNumber(Selected));
    EXPECT_EQ(Files->List[std::size_t(Selected)].FileInfo.aDriveNumber, Second);

    // The file list's selection moves the map's, with no report back.
    int VolumeRoot = -1;
    for (std::size_t i = 0; i < Files->List.size(); ++i)
        if (Files->List[i].FileInfo.aDriveNumber == VolumeRow->ParentDriveNumber() &&
            TFiles::IsRootDir(Files->List[i].FileInfo))
            VolumeRoot = int(i);
    ASSERT_GE(VolumeRoot, 0);
    Main.frFileList->SelectItem(VolumeRoot);
    EXPECT_TRUE(WaitFor([&] { return VolumeRow->SelectedVolume() == VolumeRow->ParentDriveNumber(); }))
        << VolumeRow->SelectedVolume();
    EXPECT_EQ(DiskRow->SelectedVolume(), -1);
    EXPECT_EQ(Grid->Col(), -1);
    EXPECT_EQ(Reported, std::vector<int>{Second});

    // A click below the last row clears the selection and reports -1.
    QWidget* Host = Map->findChild<QScrollArea*>("sbMain")->widget();
    QTest::mouseClick(Host, Qt::LeftButton, Qt::NoModifier, QPoint(20, Host->height() - 3));
    EXPECT_EQ(Reported.back(), -1);
    EXPECT_EQ(VolumeRow->SelectedVolume(), -1);
}

// An image mounted by the "dsk_file " command (the program's argument, as
// a second start hands it over) gets its row at once, with no other
// refresh, its last entry selected as in the file list.
TEST_F(DiskMapWindow, AnImageMountedByTheCommandHasItsRowAtOnce)
{
    if (!MakeImages())
        VELMORA_SKIP_MISSING() << "needs sfdisk, mkfs.fat and velmora-probe";
    for (const QString& Image : {Disk, Dsk}) {
        TfMain Main(nullptr, {"dsk_file " + Image});
        Main.resize(1000, 700);
        Main.show();
        TfrDiskManager* Map = Main.frDiskManager;
        TfrDiskManagerDrive* Row = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (TfrDiskManagerDrive* R : Map->PhysicalDrives)
                if (const TDriveInfo* D = Drives->Get(R->ParentDriveNumber()); D && D->Drive == Image.toStdString())
                    Row = R;
            return Row != nullptr;
        })) << Image.toStdString();
        if (Image == Disk)
            EXPECT_GE(Row->Lines[0].Cells.size(), 4u);
        else
            EXPECT_EQ(Row->Lines[0].Cells.size(), 1u);
        // The list selects the last new entry; the map follows.
        EXPECT_TRUE(WaitFor([&] { return Row->SelectedVolume() == Drives->Count() - 1; }))
            << Row->SelectedVolume();
        Main.close();
    }
}

TEST_F(DiskMapWindow, AClippedTextShowsWholeAsAPlainHintOverItsOwnRectangleOnly)
{
    if (!MakeImages())
        VELMORA_SKIP_MISSING() << "needs sfdisk, mkfs.fat and velmora-probe";
    TfMain Main(nullptr, {});
    Main.resize(1600, 700);
    Main.show();
    Wait(50);
    ASSERT_TRUE(Drives->Mount(Disk.toStdString()));
    Wait(50);
    TfrDiskManager* Map = Main.frDiskManager;
    Map->UpdateDrives(-1);
    TfrDiskManagerDrive* Row = nullptr;
    for (TfrDiskManagerDrive* R : Map->PhysicalDrives)
        if (const TDriveInfo* D = Drives->Get(R->ParentDriveNumber()); D && D->Drive == Disk.toStdString())
            Row = R;
    ASSERT_NE(Row, nullptr);
    ASSERT_GE(Row->Lines[0].Cells.size(), 4u);
    // The smallest partition's name, long and looking like markup (a label
    // read from a disk), cannot fit its cell.
    const int Small = Row->Lines[0].Cells[3].aDriveNumber;
    const std::string Name = "<b>Holiday</b> & photos of a long summer by the sea";
    Drives->Get(Small)->Caption = Name;
    Main.frTabControl->ClickTab(1);
    TDiskMapGrid* Grid = Row->Lines[0].DrawGrid;
    ASSERT_TRUE(WaitFor([&] { return Map->isVisible() && Grid->width() > 200; })) << Grid->width();
    Grid->repaint();
    const std::vector<TfrDiskManagerDrive::TCellHintInfo>& Hints = Row->Lines[0].Cells[3].Hints;
    const auto Own = std::find_if(Hints.begin(), Hints.end(),
                                  [&](const auto& H) { return H.Hint.toStdString() == Name; });
    ASSERT_NE(Own, Hints.end());
    const QRect Cell = Grid->CellRect(3), R = Own->aRect;
    EXPECT_EQ(R.right(), Cell.width() - 10) << "up to the cell's right limit";
    ASSERT_GT(R.width(), 20) << "the cell has room for a part of the name";


    struct TCase {
        const char* What;
        QPoint At;  // in cell coordinates
        bool Shown;
    };
    const std::vector<TCase> Cases = {
        {"its top-left corner", R.topLeft(), true},
        {"its middle", R.center(), true},
        {"its bottom-right corner (edges count)", R.bottomRight(), true},
        {"one pixel left of it", R.topLeft() - QPoint(1, 0), false},
        {"one pixel below it", QPoint(R.left(), R.bottom() + 1), false},
        {"the bottom of the cell", QPoint(R.left(), Cell.height() - 2), false},
    };
    for (const TCase& C : Cases) {
        QPoint At(-1, -1);
        const QString Hint = Row->GetHint(0, Cell.topLeft() + C.At, At);
        EXPECT_EQ(Hint.toStdString() == Name, C.Shown) << C.What << ": " << Hint.toStdString();
        if (C.Shown)
            EXPECT_EQ(At, Cell.topLeft() + R.topLeft() - QPoint(3, 3)) << C.What;
    }
    // The other cells' hints never carry this name.
    for (std::size_t c = 0; c < Row->Lines[0].Cells.size(); ++c)
        if (c != 3)
            for (const auto& H : Row->Lines[0].Cells[c].Hints)
                EXPECT_NE(H.Hint.toStdString(), Name) << c;

    // Shown as the grid's tool tip, the name stands as written.
    QHelpEvent Help(QEvent::ToolTip, Cell.topLeft() + R.center(), Grid->mapToGlobal(Cell.topLeft() + R.center()));
    QCoreApplication::sendEvent(Grid, &Help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), PlainHint(QString::fromStdString(Name)));
    QToolTip::hideText();
}

}  // namespace
