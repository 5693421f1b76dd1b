// The manual RAID page: its layout grid, the member options dialog, the
// member-list rules, the debounced preview, and whole descriptions of real
// md sets (members made by mdadm and the md driver under User-Mode Linux,
// tests/fixtures/raid/make-md-manual.sh) whose preview and added set are
// checked against the md device's own listing.
#include "UiWindowTest.h"
#include "TestSupport.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "raid/e_uRaid.h"
#include "raid/ui/uRaidGraphics.h"
#include "raid/ui/uRaidManual.h"
#include "raid/ui/uRaidManualRules.h"
#include "raid/ui/uRaidMaster.h"
#include "raid/ui/uRaidPages.h"
#include "raid/ui/uRaidConfig.h"
#include "raid/ui/uRaidPreview.h"
#include "ui/common/uNumericEdit.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uHexViewerData.h"
#include "ui/dialogs/uProperties.h"
#include "ui/dialogs/uRaidInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;
using G = TfrmRaidGraphics;

TRaidInfo Describe(T AType, O AOrder, int AMembers, int AGroup = 0, int ARotate = 0, int AMissing = -1)
{
    TRaidInfo R;
    R.RaidType = AType;
    R.BlockOrder = AOrder;
    R.BlockSize = 65536;
    R.DisksInGroup = AGroup;
    R.RotateParity = ARotate;
    for (int i = 0; i < AMembers; ++i)
        R.Disks.push_back({i == AMissing ? -1 : i, 0, 1 << 20});
    return R;
}

void Shoot(QWidget* W, const char* AName)
{
    if (const char* Folder = std::getenv("VELMORA_RAID_MANUAL_SCREENSHOTS")) {
        QDir().mkpath(Folder);
        W->grab().save(QString("%1/%2.png").arg(Folder, AName));
    }
}


std::string Matrix(const TRaidInfo& R, int ARows)
{
    G::TRaidStructure S = G::LoadStructure(R);
    G::FillRows(S, ARows);
    return G::ToText(S);
}

// The first ARows lines of a matrix.
std::string Head(const std::string& AText, int ARows)
{
    std::istringstream In(AText);
    std::string Line, Out;
    for (int i = 0; i < ARows && std::getline(In, Line); ++i)
        Out += Line + "\n";
    return Out;
}

// The preview of R as one volume, "Volume" of 2 048 sectors, listing AFiles.
TRaidPreview OneVolumePreview(const TRaidInfo& R, TFileArray AFiles)
{
    TRaidPreview P;
    P.Info = R;
    P.Physical = TRaid::GetRaidPhysical(R);
    TDriveInfo V;
    V.Caption = "Volume";
    V.SectorsCount = 2048;
    P.Drives = {V};
    P.Files = {std::move(AFiles)};
    return P;
}

}  // namespace

// The grid's cells, named from the engine's layout table: golden matrices.
TEST(RaidGraphics, GoldenMatrices)
{
    struct TCase {
        const char* Name;
        TRaidInfo Info;
        int Rows;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"RAID 5 left-asymmetric, 3 members", Describe(T::rt5, O::rboLeftAsynchronous, 3), 5,
         "A1 A2 Ap\nB1 Bp B2\nCp C1 C2\nD1 D2 Dp\nE1 Ep E2\n"},
        {"RAID 6 left-synchronous, 4 members", Describe(T::rt6, O::rboLeftSynchronous, 4), 5,
         "A1 A2 Ap Aq\nB2 Bp Bq B1\nCp Cq C1 C2\nDq D1 D2 Dp\nE1 E2 Ep Eq\n"},
        {"RAID 5EE right-asynchronous, 5 members", Describe(T::rt5ee, O::rboRightAsynchronous, 5), 5,
         "Ap * A1 A2 A3\nB1 Bp * B2 B3\nC1 C2 Cp * C3\nD1 D2 D3 Dp *\n* E1 E2 E3 Ep\n"},
        {"RAID 1E near, 3 members", Describe(T::rt1e, O::rboNear, 3), 6,
         "A1 A1 A2\nA2 A3 A3\nB1 B1 B2\nB2 B3 B3\nC1 C1 C2\nC2 C3 C3\n"},
        {"RAID 1E interleaved, 3 members", Describe(T::rt1e, O::rboInterleaved, 3), 4,
         "A1 A2 A3\nA3 A1 A2\nB1 B2 B3\nB3 B1 B2\n"},
        {"RAID 1E far, 3 members", Describe(T::rt1e, O::rboFar, 3), 6,
         "A1 A2 A3\nB1 B2 B3\nC1 C2 C3\nA3 A1 A2\nB3 B1 B2\nC3 C1 C2\n"},
        {"JBOD, 3 members", Describe(T::rtJbod, O::rboNone, 3), 3, "A1 B1 C1\nA2 B2 C2\nA3 B3 C3\n"},
        {"RAID 0, 2 members", Describe(T::rt0, O::rboNone, 2), 2, "A1 A2\nB1 B2\n"},
        {"RAID 10, 2 groups of 2", Describe(T::rt10, O::rboNone, 4, 2), 2, "A1 A1 A2 A2\nB1 B1 B2 B2\n"},
        {"RAID 4 left parity", Describe(T::rt4, O::rboLeftParity, 3), 2, "Ap A1 A2\nBp B1 B2\n"},
        {"RAID 5E left-asymmetric, 3 members", Describe(T::rt5e, O::rboLeftAsynchronous, 3), 5,
         "A1 A2 Ap\nB1 Bp B2\n* * *\n* * *\n* * *\n"},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Matrix(C.Info, C.Rows), C.Expected) << C.Name;

    // Rotation 16 over 4 members: at least 64 rows, the parity staying 16
    // rows in place; the letters wrap after Z.
    TRaidInfo Hp = Describe(T::rt5, O::rboHP, 4, 0, 16);
    G::TRaidStructure S = G::LoadStructure(Hp);
    const int Rows = G::GetRowCount(S, 0);
    EXPECT_EQ(Rows, 64);
    G::FillRows(S, Rows);
    ASSERT_EQ(S.Rows.size(), 64u);
    for (int r = 0; r < 64; ++r) {
        int Parity = -1;
        for (int j = 0; j < 4; ++j)
            if (S.Rows[std::size_t(r)][std::size_t(j)].ElementType == G::TElementType::etP)
                Parity = j;
        EXPECT_EQ(Parity, TRaid::GetParityCol50(r, O::rboHP, 1, 0, 4, 16, 0, false)) << r;
        if (r > 0 && r % 16 != 0)
            EXPECT_EQ(Parity, TRaid::GetParityCol50(r - 1, O::rboHP, 1, 0, 4, 16, 0, false)) << r;
    }
    EXPECT_EQ(S.Rows[25][0].Text, "Z1");
    EXPECT_EQ(S.Rows[26][0].Text.substr(0, 1), "A");
    EXPECT_EQ(G::GetRowLetter(26), "A");
    EXPECT_EQ(G::GetRowLetter(51), "Z");

    // What cannot be drawn: no rows.
    for (const TRaidInfo& R : {Describe(T::rtAuto, O::rboNone, 3), Describe(T::rt5, O::rboNone, 3),
                               Describe(T::rt5, O::rboLeftAsynchronous, 0), Describe(T::rt50, O::rboLeftAsynchronous, 6, 0),
                               Describe(T::rt50, O::rboLeftAsynchronous, 2, 3)})
        EXPECT_EQ(Matrix(R, 5), "") << int(R.RaidType) << " " << R.Disks.size();
}

TEST(RaidGraphics, RowCountAndColumnWidths)
{
    G::TRaidStructure S = G::LoadStructure(Describe(T::rt5e, O::rboLeftAsynchronous, 3));
    EXPECT_EQ(G::GetRowCount(S, 0), 5);      // 3 + 2 spare rows
    EXPECT_EQ(G::GetRowCount(S, 40), 40);    // what fits the frame
    EXPECT_EQ(G::GetRowCount(S, 5000), 1024);
    S = G::LoadStructure(Describe(T::rt5, O::rboLeftAsynchronous, 8));
    EXPECT_EQ(G::GetRowCount(S, 2), 8);
    // One group of 3 in 500 pixels: (500 - 30) / 3 = 156; the last column
    // takes the 2 left over.
    EXPECT_EQ(G::GetColumnWidths(1, 3, 500), (std::vector<int>{30, 156, 156, 158}));
    // Narrow: never below 50 per member; wide: never above 360.
    EXPECT_EQ(G::GetColumnWidths(1, 4, 100), (std::vector<int>{30, 50, 50, 50, 50}));
    EXPECT_EQ(G::GetColumnWidths(1, 2, 2000), (std::vector<int>{30, 360, 360}));
    // Two groups: a 35-pixel gap column before the second.
    EXPECT_EQ(G::GetColumnWidths(2, 2, 465), (std::vector<int>{30, 100, 100, 35, 100, 100}));
    EXPECT_TRUE(G::GetColumnWidths(0, 3, 500).empty());
}

class RaidManualTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        ASSERT_TRUE(LoadLanguageFile("English"));
        ASSERT_TRUE(LoadCommonLanguage("English"));
        CreateProgramInstances();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    }
    void TearDown() override
    {
        EngineHooks::ResetToDefaults();
        TWindowTest::TearDown();
    }
    // A sparse image of ASize bytes mounted as a disk; its drive number.
    int MountBlank(const QString& AName, qint64 ASize)
    {
        const QString Image = Dir.path() + "/" + AName;
        QFile F(Image);
        if (!F.open(QIODevice::WriteOnly) || !F.resize(ASize))
            return -1;
        F.close();
        return MountImage(Image.toStdString());
    }
    int MountImage(const std::string& APath)
    {
        if (!Drives->Mount(APath))
            return -1;
        for (int n = 0; n < Drives->Count(); ++n)
            if (Drives->Get(n)->Drive == APath && (Drives->IsPhysical(n) || TDrives::IsMounted(Drives->Get(n))))
                return n;
        return -1;
    }
    // A committed member image, uncompressed into the scratch folder.
    std::string Fixture(const std::string& AName)
    {
        const std::string Src = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/raid/" + AName + ".xz";
        const std::string Out = Dir.path().toStdString() + "/" + AName;
        if (!RunTool("sh", {"-c", QString("xz -dc '%1' > '%2'").arg(Q(Src), Q(Out))}))
            return {};
        return Out;
    }
    static QString Q(const std::string& S) { return QString::fromStdString(S); }
};

// The frame: red header for a missing member, the pop-up's member and
// offset, the hex viewer's caption naming the block, rows that follow the
// height.
TEST_F(RaidManualTest, GridFrameMarksMissingMembersAndPointsAtTheBlock)
{
    // Member a's block B (offset 4096 + one 64 KiB block) holds a marker.
    {
        QFile F(Dir.path() + "/a.img");
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_TRUE(F.resize(8 << 20));
        ASSERT_TRUE(F.seek(4096 + 65536));
        F.write("block B1 of member a");
    }
    const int A = MountImage((Dir.path() + "/a.img").toStdString()), B = MountBlank("b.img", 8 << 20);
    ASSERT_GE(A, 0);
    ASSERT_GE(B, 0);
    TRaidInfo R = Describe(T::rt5, O::rboLeftAsynchronous, 3);
    R.Disks = {{A, 4096, 1 << 20}, {-1, 0, 0}, {B, 0, 1 << 20}};
    TfrmRaidGraphics F;
    F.resize(600, 400);
    F.show();
    F.UpdateTable(&R);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    EXPECT_FALSE(F.IsMissingMember(0));
    EXPECT_TRUE(F.IsMissingMember(1));
    EXPECT_FALSE(F.IsMissingMember(2));
    EXPECT_TRUE(F.IsMissingMember(3));
    EXPECT_FALSE(F.EmptyLabel()->isVisible());
    // Column 1 is member 0 (column 0 holds the letters); row 2 (B) below
    // the header.
    const int Column1 = 30 + 5, Row2 = 2 * G::RowHeight + 5;
    ASSERT_TRUE(F.PreparePopup({Column1, Row2}));
    EXPECT_EQ(F.PopupDrive(), A);
    EXPECT_EQ(F.PopupOffset(), 4096 + 65536);
    EXPECT_EQ(F.HexViewerAction()->text().toStdString(), FormatLangText(Lang_RaidWizard[2], {"B1"}));
    // The hex viewer opens on member a at that block: its bytes, and the
    // information panel naming the member.
    bool Looked = false;
    QTimer::singleShot(50, [&] {
        TfHexViewer* V = OpenHexViewer();
        ASSERT_NE(V, nullptr);
        Looked = true;
        EXPECT_EQ(V->HexViewer->PosOffset(), 4096 + 65536);
        THexViewerInfo Info;
        Info.DriveInfo = Drives->Get(A);
        std::uint8_t Bytes[20] = {};
        std::uint32_t Read = 0;
        ASSERT_TRUE(ReadHexData(Info, Bytes, 20, Read, V->HexViewer->PosOffset()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes), Read), "block B1 of member a");
        QLabel* Name = V->InfoLabel("lblPhysicalName");
        ASSERT_NE(Name, nullptr);
        EXPECT_TRUE(Name->text().contains("a.img")) << Name->text().toStdString();
        V->close();
    });
    F.HexViewerAction()->trigger();
    EXPECT_TRUE(Looked);
    // The header row opens the member at byte 0, not at its offset.
    ASSERT_TRUE(F.PreparePopup({Column1, 5}));
    EXPECT_EQ(F.PopupOffset(), 0);
    // The missing member: reported, with no drive to open.
    ASSERT_TRUE(F.PreparePopup({Column1 + F.GridWidget()->width() / 3, Row2}));
    EXPECT_EQ(F.PopupDrive(), -1);
    // The letters' column reports no member.
    EXPECT_FALSE(F.PreparePopup({5, Row2}));
    // Taller: more rows, up to what fits.
    const std::size_t Before = F.Structure().Rows.size();
    F.resize(600, 1200);
    QCoreApplication::processEvents();
    EXPECT_GT(F.Structure().Rows.size(), Before);
    EXPECT_LE(F.Structure().Rows.size(), 1024u);
    // RAID 6 over four slots with the third one empty: its header is red.
    TRaidInfo Six = Describe(T::rt6, O::rboLeftSynchronous, 4);
    Six.Disks = {{A, 0, 1 << 20}, {B, 0, 1 << 20}, {-1, 0, 0}, {A, 0, 1 << 20}};
    F.resize(600, 400);
    F.UpdateTable(&Six);
    QCoreApplication::processEvents();
    EXPECT_TRUE(F.IsMissingMember(2));
    Shoot(&F, "grid-raid6-missing-member");
    // An incomplete description shows the empty panel.
    TRaidInfo Auto = R;
    Auto.RaidType = T::rtAuto;
    F.UpdateTable(&Auto);
    EXPECT_TRUE(F.EmptyLabel()->isVisible());
    EXPECT_FALSE(F.GridWidget()->isVisible());
}

// The member options dialog: units, red text, the refusal past the disk,
// size 0 as the rest of the disk.
TEST_F(RaidManualTest, MemberOptionsDialogUnitsRedTextAndRefusal)
{
    struct TUnit {
        int Unit;
        std::int64_t BytesPerSector, Expected;
    };
    for (const TUnit& U : {TUnit{0, 512, 1}, TUnit{1, 512, 1024}, TUnit{2, 512, 1 << 20}, TUnit{3, 512, 1 << 30},
                           TUnit{4, 512, std::int64_t{1} << 40}, TUnit{5, 4096, 4096}, TUnit{5, 0, 512}})
        EXPECT_EQ(RaidInfoUnitBytes(U.Unit, U.BytesPerSector), U.Expected) << U.Unit;
    EXPECT_EQ(RaidInfoBytes(2, RaidInfoUnitBytes(2, 512)), 2097152);
    EXPECT_EQ(RaidInfoBytes(100, RaidInfoUnitBytes(5, 4096)), 409600);
    EXPECT_FALSE(RaidInfoBytes(INT64_MAX / 1024 + 1, 1024).has_value());
    EXPECT_EQ(RaidInfoReadNumber(" 12 "), 12);
    EXPECT_EQ(RaidInfoReadNumber(""), 0);
    EXPECT_EQ(RaidInfoReadNumber("-5"), 0);
    EXPECT_FALSE(RaidInfoReadNumber("12a").has_value());
    EXPECT_FALSE(RaidInfoReadNumber("99999999999999999999").has_value());

    const std::int64_t Disk = 8 << 20;
    const int D = MountBlank("m.img", Disk);
    ASSERT_GE(D, 0);
    {
        TfRaidInfo F;
        F.SetOffset(0);
        F.SetSize(Disk);
        F.SetDriveNumber(D);
        F.show();
        EXPECT_FALSE(F.btnReset->isEnabled());
        EXPECT_FALSE(F.lblWarning->isVisible());
        // 2 MB of offset with the whole disk as size: past the end.
        F.edOffset->clear();
        QTest::keyClicks(F.edOffset, "2");
        F.cmbOffsetType->setCurrentIndex(2);
        EXPECT_EQ(F.GetOffset(), 2097152);
        EXPECT_TRUE(F.lblWarning->isVisible());
        EXPECT_TRUE(F.btnReset->isEnabled());
        F.btnOk->click();
        EXPECT_NE(F.result(), QDialog::Accepted);
        EXPECT_TRUE(F.isVisible());
        // Reset hides the warning and disables itself.
        F.btnReset->click();
        EXPECT_FALSE(F.lblWarning->isVisible());
        EXPECT_FALSE(F.btnReset->isEnabled());
        EXPECT_EQ(F.cmbOffsetType->currentIndex(), 0);
        // "12a" is red, OK does nothing; the last valid value stays.
        F.edSize->clear();
        QTest::keyClicks(F.edSize, "12a");
        EXPECT_EQ(F.edSize->palette().color(QPalette::Text), QColor(Qt::red));
        EXPECT_EQ(F.GetSize(), 12);
        EXPECT_FALSE(F.CanAccept());
        F.btnOk->click();
        EXPECT_TRUE(F.isVisible());
        QTest::keyClick(F.edSize, Qt::Key_Backspace);
        EXPECT_TRUE(F.CanAccept());
        // Keys step by 1 (Ctrl: 10), never below 0; a typed minus shows 0.
        QTest::keyClick(F.edSize, Qt::Key_Up, Qt::ControlModifier);
        EXPECT_EQ(F.GetSize(), 22);
        F.edOffset->clear();
        QTest::keyClicks(F.edOffset, "-5");
        EXPECT_EQ(F.edOffset->text(), "0");
        QTest::keyClick(F.edOffset, Qt::Key_Down);
        EXPECT_EQ(F.GetOffset(), 0);
        // Sectors of the member's drive.
        F.edSize->clear();
        QTest::keyClicks(F.edSize, "100");
        F.cmbSizeType->setCurrentIndex(5);
        EXPECT_EQ(F.GetSize(), 100 * Drives->Get(D)->BytesPerSector);
    }
    {
        // A missing member: no offset to edit, sectors of 512, no warning.
        TfRaidInfo F;
        F.SetOffset(0);
        F.SetSize(4096);
        F.SetDriveNumber(-1);
        EXPECT_FALSE(F.edOffset->isEnabled());
        EXPECT_TRUE(F.btnReset->isEnabled());
        F.cmbSizeType->setCurrentIndex(5);
        EXPECT_EQ(F.GetSize(), 4096 * 512);
        EXPECT_FALSE(F.lblWarning->isVisible());
        EXPECT_TRUE(F.CanAccept());
    }
    // Through ShowRaidInfo: a size of 0 becomes the rest of the disk; one
    // past the disk is refused and Cancel keeps the values.
    std::int64_t Offset = 0, Size = 0;
    AnswerNextModal([](QWidget* W) {
        auto* F = qobject_cast<TfRaidInfo*>(W);
        ASSERT_NE(F, nullptr);
        F->edOffset->clear();
        QTest::keyClicks(F->edOffset, "1");
        F->cmbOffsetType->setCurrentIndex(2);
        F->edSize->clear();
        QTest::keyClicks(F->edSize, "0");
        F->btnOk->click();
    });
    ASSERT_TRUE(ShowRaidInfo(Offset, Size, D));
    EXPECT_EQ(Offset, 1 << 20);
    EXPECT_EQ(Size, Disk - (1 << 20));
    AnswerNextModal([](QWidget* W) {
        auto* F = qobject_cast<TfRaidInfo*>(W);
        ASSERT_NE(F, nullptr);
        F->edSize->clear();
        QTest::keyClicks(F->edSize, "8");
        F->cmbSizeType->setCurrentIndex(2);  // 1 MiB + 8 MiB > 8 MiB
        F->btnOk->click();
        EXPECT_TRUE(F->isVisible());
        EXPECT_TRUE(F->lblWarning->isVisible());
        F->btnCancel->click();
    });
    EXPECT_FALSE(ShowRaidInfo(Offset, Size, D));
    EXPECT_EQ(Offset, 1 << 20);
    EXPECT_EQ(Size, Disk - (1 << 20));
}

// Move up, down and drag insertion as one table of the index rules; the
// rotation count's steps.
TEST(RaidManualRules, MovesAndRotationSteps)
{
    struct TMove {
        const char* Name;
        std::vector<int> Selected;
        int Index;  // RaidManualNoMove: nothing moves
        std::vector<int> Expected;
    };
    const std::vector<int> Rows = {0, 1, 2, 3, 4};
    const TMove Moves[] = {
        {"up: rows 1 and 3", {1, 3}, RaidManualUpIndex({1, 3}), {1, 3, 0, 2, 4}},
        {"up: first row", {0}, RaidManualUpIndex({0}), {}},
        {"down: row 1", {1}, RaidManualDownIndex({1}, 5), {0, 2, 1, 3, 4}},
        {"down: the last two rows", {3, 4}, RaidManualDownIndex({3, 4}, 5), {}},
        {"down: second last goes to the end", {3}, RaidManualDownIndex({3}, 5), {0, 1, 2, 4, 3}},
        {"down: rows 0 and 2", {0, 2}, RaidManualDownIndex({0, 2}, 5), {1, 3, 0, 2, 4}},
        {"drop before row 1", {3, 4}, 1, {0, 3, 4, 1, 2}},
        {"drop on nothing: the end", {0, 1}, -1, {2, 3, 4, 0, 1}},
        {"drop on itself", {2}, 2, {0, 1, 2, 3, 4}},
    };
    for (const TMove& M : Moves) {
        if (M.Index == RaidManualNoMove) {
            EXPECT_TRUE(M.Expected.empty()) << M.Name;
            continue;
        }
        std::vector<int> NewSelected;
        EXPECT_EQ(RaidManualMoveRows(Rows, M.Selected, M.Index, &NewSelected), M.Expected) << M.Name;
        ASSERT_EQ(NewSelected.size(), M.Selected.size()) << M.Name;
    }
    EXPECT_EQ(RaidManualDownIndex({4}, 5), RaidManualNoMove);
    EXPECT_EQ(RaidManualDownIndex({3, 4}, 5), RaidManualNoMove);
    EXPECT_EQ(RaidManualUpIndex({}), RaidManualNoMove);

    struct TStep {
        int Current, Step, Expected;
    };
    for (const TStep& S : {TStep{0, 1, 2}, TStep{0, -1, 0}, TStep{1, -1, 0}, TStep{1, 1, 2}, TStep{5, 10, 15},
                           TStep{5, -10, 0}, TStep{0, 10, 11}, TStep{16, -1, 15}})
        EXPECT_EQ(RaidRotateParityStep(S.Current, S.Step), S.Expected) << S.Current << " " << S.Step;

    // What is left to detection, and the padded description.
    TRaidManualChoice C;
    C.RaidType = T::rt5;
    C.OrderEnabled = C.SizeEnabled = true;
    C.BlockOrder = O::rboLeftAsynchronous;
    C.BlockSize = 65536;
    C.Disks = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_FALSE(RaidManualHasAutomaticMode(C));
    TRaidInfo R;
    bool Order = true, Parity = true;
    RaidManualGetInfo(C, R, Order, Parity);
    ASSERT_EQ(R.Disks.size(), 3u);  // RAID 5 needs 3: one missing member added
    EXPECT_EQ(R.Disks[2].DriveNumber, -1);
    EXPECT_FALSE(Order);
    EXPECT_FALSE(Parity);
    for (auto Edit : std::vector<std::function<void(TRaidManualChoice&)>>{
             [](TRaidManualChoice& X) { X.RaidType = T::rtAuto; },
             [](TRaidManualChoice& X) { X.BlockOrder = O::rboNone; },
             [](TRaidManualChoice& X) { X.BlockSize = -1; }, [](TRaidManualChoice& X) { X.OrderAuto = true; },
             [](TRaidManualChoice& X) {
                 X.GroupsEnabled = true;
                 X.DisksInGroup = 0;
             },
             [](TRaidManualChoice& X) {
                 X.ParityEnabled = true;
                 X.ParityGroupOffset = -1;
             }}) {
        TRaidManualChoice X = C;
        Edit(X);
        EXPECT_TRUE(RaidManualHasAutomaticMode(X));
    }
}

// Three changes within 50 ms make one build; an edit during a build ends
// with the newest description's preview; Stop waits for a running build.
TEST_F(RaidManualTest, PreviewIsDebouncedRestartedAndStopped)
{
    std::atomic<int> Builds{0};
    TRaidPreviewBuilder B;
    B.Build = [&Builds](const TRaidInfo& R) {
        ++Builds;
        // A build that takes 300 ms unless asked to stop.
        for (int i = 0; i < 60 && Analysing; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TRaidPreview P;
        P.Info = R;
        return P;
    };
    std::vector<int> Delivered;
    B.OnBuilt = [&Delivered](const TRaidPreview& P) { Delivered.push_back(P.Info.BlockSize); };
    TRaidInfo R = Describe(T::rt5, O::rboLeftAsynchronous, 3);
    for (int Size : {4096, 8192, 16384}) {
        R.BlockSize = Size;
        B.Schedule(R);
        Wait(15);
    }
    ASSERT_TRUE(WaitFor([&] { return !Delivered.empty(); }, 3000));
    EXPECT_EQ(Builds.load(), 1);
    EXPECT_EQ(Delivered, std::vector<int>{16384});
    // An edit while a build runs: the build is stopped, the newest follows.
    Delivered.clear();
    R.BlockSize = 32768;
    B.Schedule(R);
    ASSERT_TRUE(WaitFor([&] { return B.Running(); }, 2000));
    R.BlockSize = 131072;
    B.Schedule(R);
    ASSERT_TRUE(WaitFor([&] { return !Delivered.empty() && !B.Running() && !B.Waiting(); }, 3000));
    EXPECT_EQ(Delivered, std::vector<int>{131072});
    EXPECT_EQ(Builds.load(), 3);
    // Stop during a build: returns once the build has ended, and nothing
    // is delivered afterwards.
    Delivered.clear();
    B.BuildNow(R);
    ASSERT_TRUE(B.Running());
    B.Stop();
    EXPECT_FALSE(B.Running());
    Wait(50);
    EXPECT_TRUE(Delivered.empty());
    EXPECT_FALSE(Analysing);
}

namespace {

// "f live 12 readme.txt": the fields of a listing record that do not
// depend on the run (type, state, size, path), real entries only.
std::multiset<std::string> ListingOf(const std::string& AList)
{
    std::multiset<std::string> Out;
    std::istringstream In(AList);
    std::string Line;
    while (std::getline(In, Line)) {
        std::vector<std::string> F;
        std::istringstream L(Line);
        for (std::string Field; std::getline(L, Field, '\t');)
            F.push_back(Field);
        if (F.size() >= 7 && F[2] != "v")
            Out.insert(F[2] + " " + F[3] + " " + F[4] + " " + F[6]);
    }
    return Out;
}

// The same fields of every entry found on a drive, paths built from the
// entries' parent numbers.
std::multiset<std::string> ListingOf(TDriveInfo* ADrive)
{
    TFileArray Found;
    Analysing = true;
    GetDriveFiles(ADrive, Found, false, {});
    Analysing = false;
    std::map<std::int64_t, const TFile*> Folders;
    for (const TFile& F : Found)
        if (F.FileInfo.blnFolder && F.FileInfo.FirstCluster >= 0)
            Folders[F.FileInfo.FirstCluster] = &F;
    std::multiset<std::string> Out;
    for (const TFile& F : Found) {
        if (F.FileInfo.FirstCluster < 0 && F.FileInfo.blnFolder)
            continue;
        std::string Path = F.FileInfo.strName;
        std::set<std::int64_t> Seen;
        for (std::int64_t P = F.ParentCluster; Folders.count(P) && Seen.insert(P).second;
             P = Folders[P]->ParentCluster)
            Path = Folders[P]->FileInfo.strName + "/" + Path;
        Out.insert(std::string(F.FileInfo.blnFolder ? "d" : "f") + " " +
                   (F.FileInfo.blnDeleted ? "deleted" : "live") + " " + std::to_string(F.FileInfo.aSize) + " " +
                   Path);
    }
    return Out;
}

std::vector<std::string> RootNames(QTreeWidgetItem* AVolume)
{
    std::vector<std::string> Out;
    for (int i = 0; AVolume && i < AVolume->childCount(); ++i)
        Out.push_back(AVolume->child(i)->text(0).toStdString());
    return Out;
}

void Choose(QComboBox* C, int AData)
{
    const int I = C->findData(AData);
    ASSERT_GE(I, 0) << C->objectName().toStdString() << " has no " << AData;
    C->setCurrentIndex(I);
}


}  // namespace

// The real md RAID 5 (left-asymmetric, 64 KiB, metadata 1.0) in the
// wizard: described by hand, the preview shows the ext4 volume and its
// root; one member moved up previews no such volume; with the block size
// on detect Next searches and the result page shows 64 KiB; with every
// choice fixed Next adds the set, whose files equal the md device's own
// listing.
TEST_F(RaidManualTest, MdRaid5DescribedByHandInTheWizard)
{
    if (QStandardPaths::findExecutable("xz").isEmpty())
        VELMORA_SKIP_MISSING() << "needs xz";
    std::vector<int> M;
    for (int i = 0; i < 3; ++i) {
        const std::string Image = Fixture("r5la-" + std::to_string(i) + ".img");
        ASSERT_FALSE(Image.empty());
        M.push_back(MountImage(Image));
        ASSERT_GE(M.back(), 0) << Image << " among " << Drives->Count() << " entries";
    }
    const std::string Expected = Fixture("r5la.dump.list");
    std::ifstream In(Expected);
    const std::string DumpList((std::istreambuf_iterator<char>(In)), {});
    ASSERT_FALSE(ListingOf(DumpList).empty());
    const int DrivesBefore = Drives->Count();
    const std::vector<std::string> SetRoot = {"docs", "empty", "lost+found", "readme.txt"};

    bool Stepped = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitFor([] { return RaidMaster() && RaidMaster()->isVisible(); }));
        TfRaidMaster& W = *RaidMaster();
        W.resize(1100, 800);
        W.btnNext->click();
        ASSERT_EQ(W.ActivePage(), RaidPages::AnalyseType);
        ASSERT_TRUE(W.frmRaidAnalyseType->rbBuildManual->isEnabled());
        W.frmRaidAnalyseType->rbBuildManual->click();
        W.btnNext->click();
        ASSERT_EQ(W.ActivePage(), RaidPages::Manual);
        TfrmRaidManual& Page = *W.frmRaidManual;
        EXPECT_EQ(Page.cmbRaidType->currentData().toInt(), int(T::rtAuto));
        EXPECT_FALSE(W.btnNext->isEnabled());
        EXPECT_TRUE(Page.lblDisksHint->isVisible());
        Choose(Page.cmbRaidType, int(T::rt5));
        Choose(Page.cmbBlockOrder, int(O::rboLeftAsynchronous));
        Choose(Page.cmbBlockSize, 65536);
        for (int D : M) {
            Page.lvAvailable->setCurrentItem(nullptr);
            for (int r = 0; r < Page.lvAvailable->topLevelItemCount(); ++r) {
                QTreeWidgetItem* I = Page.lvAvailable->topLevelItem(r);
                I->setSelected(I->data(0, Qt::UserRole + 1).toInt() == D);
            }
            Page.actRightAdd->trigger();
        }
        ASSERT_EQ(Page.lvSelected->topLevelItemCount(), 3);
        EXPECT_TRUE(W.btnNext->isEnabled());
        EXPECT_FALSE(Page.HasAutomaticMode());
        EXPECT_EQ(W.btnNext->text().toStdString(), Lang_e_Controls[35]);
        auto Settled = [&Page] {
            return !Page.Preview()->Running() && !Page.Preview()->Waiting() && Page.tvResult->topLevelItemCount() == 1;
        };
        ASSERT_TRUE(WaitFor(Settled, 15000));
        QTreeWidgetItem* Root = Page.tvResult->topLevelItem(0);
        ASSERT_GE(Root->childCount(), 1);
        std::vector<std::string> Names = RootNames(Root->child(0));
        std::sort(Names.begin(), Names.end());
        EXPECT_EQ(Names, SetRoot);
        EXPECT_NE(Root->child(0)->text(0).toStdString().find("MANUAL5"), std::string::npos);
        EXPECT_EQ(Page.frmRaidGraphics->Structure().Rows[0][2].Text, "Ap");
        Page.tvResult->setCurrentItem(Root->child(0));
        Shoot(&W, "manual-page");
        Shoot(Page.frmRaidGraphics, "layout-grid");

        // Member 1 moved up: no volume, or one whose root is not the set's.
        Page.lvSelected->setCurrentItem(nullptr);
        Page.lvSelected->clearSelection();
        Page.lvSelected->topLevelItem(1)->setSelected(true);
        Page.actLeftUp->trigger();
        EXPECT_EQ(Page.RowMembers()[0].DriveNumber, M[1]);
        ASSERT_TRUE(WaitFor(Settled, 15000));
        Root = Page.tvResult->topLevelItem(0);
        Names = Root->childCount() ? RootNames(Root->child(0)) : std::vector<std::string>{};
        std::sort(Names.begin(), Names.end());
        EXPECT_NE(Names, SetRoot);
        Page.actLeftDown->trigger();
        EXPECT_EQ(Page.RowMembers()[1].DriveNumber, M[1]);

        // The block size on detect: Next is the search step and finds 64 KiB.
        Choose(Page.cmbBlockSize, -1);
        EXPECT_TRUE(Page.HasAutomaticMode());
        EXPECT_EQ(W.btnNext->text().toStdString(), Lang_e_Controls[18] + " >");
        ASSERT_TRUE(WaitFor([&Page] { return Page.tvResult->topLevelItemCount() == 0; }, 2000));
        W.btnNext->click();
        ASSERT_TRUE(WaitFor([&W] { return W.ActivePage() == RaidPages::Result; }, 60000));
        const TRaidsFound Found = W.frmRaidResult->GetRaids();
        ASSERT_FALSE(Found.empty());
        bool SizeShown = false;
        for (const auto& [Caption, Value] : W.frmRaidResult->frRaidConfig->PropertyRows())
            SizeShown = SizeShown || Value->text().toStdString() == FormatSize(65536);
        EXPECT_TRUE(SizeShown);
        EXPECT_EQ(Found[0].Info.BlockSize, 65536);
        EXPECT_EQ(Found[0].Info.BlockOrder, O::rboLeftAsynchronous);

        // Back to the page, every choice fixed: Next adds the set at once.
        W.btnBack->click();
        ASSERT_EQ(W.ActivePage(), RaidPages::Manual);
        Choose(Page.cmbBlockSize, 65536);
        ASSERT_TRUE(WaitFor(Settled, 15000));
        W.btnNext->click();
        Stepped = true;
    });
    RunRaidMaster(-1);
    ASSERT_TRUE(Stepped);
    EXPECT_EQ(RaidMaster(), nullptr);
    TDriveInfo* Volume = nullptr;
    for (int n = DrivesBefore; n < Drives->Count(); ++n)
        if (Drives->Get(n)->FileSystem == TFileSystem::fsExt4 && TDrives::IsRaid(Drives->Get(n)))
            Volume = Drives->Get(n);
    ASSERT_NE(Volume, nullptr);
    EXPECT_EQ(ListingOf(Volume), ListingOf(DumpList));
}

// A member of a 1.2-metadata md set (data 2048 sectors in), its offset
// typed in the member options dialog: the preview shows its volume. And
// a drive whose member disk is gone shows as an empty place.
TEST_F(RaidManualTest, MemberOffsetThroughTheDialogAndVanishedMembers)
{
    if (QStandardPaths::findExecutable("xz").isEmpty())
        VELMORA_SKIP_MISSING() << "needs xz";
    const std::string Image = Fixture("r1off-0.img");
    ASSERT_FALSE(Image.empty());
    const int D = MountImage(Image);
    ASSERT_GE(D, 0);
    const int D2 = MountBlank("second.img", 1 << 20);
    ASSERT_GE(D2, 0);
    TfrmRaidManual Page;
    Page.resize(1000, 700);
    Page.show();
    TRaidFound Edited;
    Edited.Info.RaidType = T::rt1;
    Edited.Info.Disks = {{D, 0, 0}, {Drives->Count() + 7, 4096, 0}, {D2, 4096, 0}};
    Page.PrepareInfo(&Edited);
    ASSERT_EQ(Page.lvSelected->topLevelItemCount(), 3);
    // A size of 0 with an offset: the rest of the disk after it.
    EXPECT_EQ(Page.RowMembers()[2].Size, (1 << 20) - 4096);
    Page.lvSelected->setCurrentItem(nullptr);
    Page.lvSelected->clearSelection();
    Page.lvSelected->topLevelItem(2)->setSelected(true);
    Page.RemoveSelected();
    ASSERT_EQ(Page.lvSelected->topLevelItemCount(), 2);
    // The vanished member: an empty place with its old offset and size.
    EXPECT_EQ(Page.lvSelected->topLevelItem(1)->text(0).toStdString(), Lang_e_Raid[16]);
    EXPECT_EQ(Page.RowMembers()[1].DriveNumber, -1);
    EXPECT_EQ(Page.RowMembers()[1].Offset, 4096);
    EXPECT_EQ(Page.RowMembers()[1].Size, 0);
    EXPECT_EQ(Page.lvSelected->topLevelItem(1)->text(2), "");  // an empty place shows no offset
    EXPECT_EQ(Page.frmRaidGraphics->IsMissingMember(1), true);
    Page.PostInfo();
    // Without the offset: no ext volume on the member's start.
    ASSERT_TRUE(WaitFor([&] { return !Page.Preview()->Running() && !Page.Preview()->Waiting() &&
                                     Page.tvResult->topLevelItemCount() == 1; }, 15000));
    auto HasExt = [&Page] {
        QTreeWidgetItem* Root = Page.tvResult->topLevelItem(0);
        for (int i = 0; Root && i < Root->childCount(); ++i)
            if (Root->child(i)->text(0).contains("MANUAL1"))
                return true;
        return false;
    };
    EXPECT_FALSE(HasExt());
    // Ctrl+O on the member: 1 MB of offset, size 0 (the rest of the disk).
    Page.lvSelected->clearSelection();
    Page.lvSelected->topLevelItem(0)->setSelected(true);
    Page.lvSelected->setCurrentItem(Page.lvSelected->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    Page.lvSelected->setFocus();
    AnswerNextModal([](QWidget* W) {
        auto* F = qobject_cast<TfRaidInfo*>(W);
        ASSERT_NE(F, nullptr);
        F->edOffset->clear();
        QTest::keyClicks(F->edOffset, "1");
        F->cmbOffsetType->setCurrentIndex(2);
        F->edSize->clear();
        QTest::keyClicks(F->edSize, "0");
        F->btnOk->click();
    });
    Page.actLeftEditInfo->trigger();
    EXPECT_EQ(Page.RowMembers()[0].Offset, 1 << 20);
    EXPECT_EQ(Page.RowMembers()[0].Size, Drives->GetSize(D, false) - (1 << 20));
    EXPECT_EQ(Page.lvSelected->topLevelItem(0)->text(2).toStdString(), FormatNumber(1 << 20));
    ASSERT_TRUE(WaitFor([&] { return HasExt() && !Page.Preview()->Running(); }, 15000));
}

// The page's own rules through its controls: type, order and rotation,
// drag insertion, removal back to the available list, and closing with a
// build running.
TEST_F(RaidManualTest, PageControlsFollowTheirRules)
{
    std::vector<int> M;
    for (int i = 0; i < 4; ++i)
        M.push_back(MountBlank(QString("d%1.img").arg(i), 4 << 20));
    auto* Page = new TfrmRaidManual;
    Page->resize(1000, 700);
    Page->show();
    Page->PrepareInfo(nullptr);
    Choose(Page->cmbRaidType, int(T::rt50));
    EXPECT_EQ(Page->cmbBlockOrder->currentData().toInt(), int(O::rboNone));
    EXPECT_EQ(Page->cmbBlockOrder->currentText().toStdString(), Lang_e_Raid[10]);
    EXPECT_EQ(Page->cmbParityGroupOffset->currentData().toInt(), 0);
    EXPECT_TRUE(Page->cmbDisksInGroup->isEnabled());
    Choose(Page->cmbBlockOrder, int(O::rboHP));
    EXPECT_EQ(Page->GetRotateParity(), 16);
    Choose(Page->cmbBlockOrder, int(O::rboLeftAsynchronous));
    EXPECT_EQ(Page->edRotateParity->text().toStdString(), Lang_e_Raid[8]);
    // "none" + Up = 2, Down from 2 twice = none; the up-down control too.
    Page->edRotateParity->setFocus();
    QTest::keyClick(Page->edRotateParity, Qt::Key_Up);
    EXPECT_EQ(Page->GetRotateParity(), 2);
    QTest::keyClick(Page->edRotateParity, Qt::Key_Down);
    QTest::keyClick(Page->edRotateParity, Qt::Key_Down);
    EXPECT_EQ(Page->GetRotateParity(), 0);
    Page->udRotateParity->setValue(1);
    EXPECT_EQ(Page->GetRotateParity(), 2);
    EXPECT_EQ(Page->udRotateParity->value(), 0);
    QTest::keyClicks(Page->edRotateParity, "x");
    EXPECT_EQ(Page->GetRotateParity(), 2);
    // Digits typed into "none" with the caret after it give the number.
    QTest::keyClick(Page->edRotateParity, Qt::Key_Down);
    QTest::keyClick(Page->edRotateParity, Qt::Key_Down);
    EXPECT_EQ(Page->edRotateParity->text().toStdString(), Lang_e_Raid[8]);
    Page->edRotateParity->end(false);
    QTest::keyClicks(Page->edRotateParity, "16");
    EXPECT_EQ(Page->GetRotateParity(), 16);
    QTest::keyClicks(Page->edRotateParity, "x");
    EXPECT_EQ(Page->edRotateParity->text().toStdString(), "16");
    Page->udRotateParity->setValue(-1);
    Page->udRotateParity->setValue(-1);
    EXPECT_EQ(Page->GetRotateParity(), 14);
    Choose(Page->cmbRaidType, int(T::rt0));
    EXPECT_FALSE(Page->edRotateParity->isEnabled());

    // Two members, then two available disks dropped on row 1: inserted
    // before it, in the available list's order.
    Page->AddSelectedDisk(M[0], -1, 0, 0);
    Page->AddSelectedDisk(M[1], -1, 0, 0);
    Page->lvAvailable->setCurrentItem(nullptr);
    for (int r = 0; r < Page->lvAvailable->topLevelItemCount(); ++r) {
        QTreeWidgetItem* I = Page->lvAvailable->topLevelItem(r);
        const int Drive = I->data(0, Qt::UserRole + 1).toInt();
        I->setSelected(Drive == M[2] || Drive == M[3]);
    }
    Page->DropOnSelected(TfrmRaidManual::TDragSource::dsAvailable, 1);
    ASSERT_TRUE(WaitFor([&] { return Page->lvSelected->topLevelItemCount() == 4; }, 1000));
    std::vector<int> Order;
    for (const TRaidDisk& D : Page->RowMembers())
        Order.push_back(D.DriveNumber);
    EXPECT_EQ(Order, (std::vector<int>{M[0], M[2], M[3], M[1]}));
    EXPECT_EQ(Page->RowMembers()[1].Size, 4 << 20);  // size 0: the whole disk
    // Removing rows 1 and 3 returns their disks in drive-number order; an
    // empty member returns nothing.
    Page->AddSelectedDisk(-1, -1, 0, 0);
    Page->lvSelected->setCurrentItem(nullptr);
    Page->lvSelected->clearSelection();
    for (int r : {1, 3, 4})
        Page->lvSelected->topLevelItem(r)->setSelected(true);
    Page->RemoveSelected();
    Order.clear();
    for (const TRaidDisk& D : Page->RowMembers())
        Order.push_back(D.DriveNumber);
    EXPECT_EQ(Order, (std::vector<int>{M[0], M[3]}));
    std::vector<int> Available;
    for (int r = 0; r < Page->lvAvailable->topLevelItemCount(); ++r)
        Available.push_back(Page->lvAvailable->topLevelItem(r)->data(0, Qt::UserRole + 1).toInt());
    EXPECT_EQ(Available, (std::vector<int>{M[1], M[2]}));
    EXPECT_EQ(Page->SelectedDisks().size(), 2u);

    // Closing while a build runs: the build has ended when the page is gone.
    std::atomic<bool> Ended{false};
    Page->Preview()->Build = [&Ended](const TRaidInfo& R) {
        for (int i = 0; i < 400 && Analysing; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Ended = true;
        TRaidPreview P;
        P.Info = R;
        return P;
    };
    Choose(Page->cmbBlockSize, 65536);
    ASSERT_FALSE(Page->HasAutomaticMode());
    Page->UpdateResult();
    ASSERT_TRUE(Page->Preview()->Running());
    delete Page;
    EXPECT_TRUE(Ended.load());
    EXPECT_FALSE(Analysing);
}

// The properties dialog's RAID page: the rotation count's step rule and
// Ctrl+O opening the member options dialog.
TEST_F(RaidManualTest, PropertiesRaidPageStepsRotationAndEditsAMember)
{
    std::vector<std::int32_t> M;
    for (int i = 0; i < 3; ++i)
        M.push_back(MountBlank(QString("p%1.img").arg(i), 4 << 20));
    TRaidInfo R = Describe(T::rt5, O::rboLeftAsynchronous, 0);
    for (int D : M)
        R.Disks.push_back({D, 0, 0});
    const std::int32_t Set = Drives->CreateRaidPhysical(R);
    ASSERT_GE(Set, 0);
    Drives->Get(Set)->DefaultRaidInfo = R;
    TPropertiesInfo Info;
    Info.PropertiesObject = TPropertiesObject::poDrive;
    Info.DriveInfo = Drives->Get(Set);
    TfProperties Dialog(Info, true);
    Dialog.show();
    Dialog.pcMain->setCurrentWidget(Dialog.tsRaid);
    ASSERT_TRUE(Dialog.edRaidRotateParityEdit->isEnabled());
    Dialog.edRaidRotateParityEdit->setFocus();
    QTest::keyClick(Dialog.edRaidRotateParityEdit, Qt::Key_Up);
    EXPECT_EQ(Dialog.edRaidRotateParityEdit->Value(), 2);
    QTest::keyClick(Dialog.edRaidRotateParityEdit, Qt::Key_Down);
    QTest::keyClick(Dialog.edRaidRotateParityEdit, Qt::Key_Down);
    EXPECT_TRUE(Dialog.edRaidRotateParityEdit->text().isEmpty());  // none
    Dialog.udRaidRotateParity->setValue(1);
    EXPECT_EQ(Dialog.edRaidRotateParityEdit->Value(), 2);
    // The up-down control sits right of the count, on its row, not over
    // the first row's caption.
    QApplication::processEvents();
    const QRect Count = Dialog.edRaidRotateParityEdit->geometry();
    const QRect Arrows = Dialog.udRaidRotateParity->geometry();
    EXPECT_GE(Arrows.left(), Count.right()) << Arrows.left() << " " << Count.right();
    EXPECT_TRUE(Arrows.intersects(QRect(0, Count.top(), 10000, Count.height())));
    // The members' captions take the room the other columns leave.
    const QHeaderView* Header = Dialog.lvRaidDrives->header();
    EXPECT_EQ(Header->sectionSize(0) + Header->sectionSize(1) + Header->sectionSize(2) + Header->sectionSize(3),
              Dialog.lvRaidDrives->viewport()->width());
    EXPECT_GT(Header->sectionSize(0), Header->sectionSize(1));
    // Ctrl+O on the second member.
    Dialog.lvRaidDrives->clearSelection();
    Dialog.lvRaidDrives->topLevelItem(1)->setSelected(true);
    Dialog.lvRaidDrives->setCurrentItem(Dialog.lvRaidDrives->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    Dialog.lvRaidDrives->setFocus();
    bool Opened = false;
    AnswerNextModal([&Opened](QWidget* W) {
        auto* F = qobject_cast<TfRaidInfo*>(W);
        ASSERT_NE(F, nullptr);
        Opened = true;
        F->edOffset->clear();
        QTest::keyClicks(F->edOffset, "8");
        F->cmbOffsetType->setCurrentIndex(5);
        F->edSize->clear();
        QTest::keyClicks(F->edSize, "1");
        F->cmbSizeType->setCurrentIndex(2);
        F->btnOk->click();
    });
    EXPECT_EQ(Dialog.actRaidEditInfo->shortcut(), QKeySequence("Ctrl+O"));
    ASSERT_TRUE(Dialog.actRaidEditInfo->isEnabled());
    Dialog.actRaidEditInfo->trigger();
    EXPECT_TRUE(Opened);
    EXPECT_EQ(Dialog.RaidDisks()[1].Offset, 8 * 512);
    EXPECT_EQ(Dialog.RaidDisks()[1].Size, 1 << 20);
}

// The preview tree: folders first, names without regard to case, an
// unread folder with an expand button that does not open, a RAID node that
// stays open; unticked, a change empties the tree and Update rebuilds it.
TEST_F(RaidManualTest, PreviewTreeSortsKeepsTheRootOpenAndUpdatesOnDemand)
{
    const int A = MountBlank("t0.img", 4 << 20), B = MountBlank("t1.img", 4 << 20);
    TfrmRaidManual Page;
    Page.resize(1000, 700);
    Page.show();
    int Builds = 0;
    Page.Preview()->Build = [&Builds](const TRaidInfo& R) {
        ++Builds;
        TFileArray Files;
        auto Add = [&Files](const char* AName, bool AFolder, std::int64_t AParent, std::int64_t AFirst) {
            TFile F;
            F.ParentCluster = AParent;
            F.FileInfo.strName = AName;
            F.FileInfo.blnFolder = AFolder;
            F.FileInfo.FirstCluster = AFirst;
            Files.push_back(F);
        };
        Add("G.txt", false, -8, 20);
        Add("b.txt", false, -8, 21);
        Add("Zdir", true, -8, 30);
        Add("adir", true, -8, 31);
        Add("inner.txt", false, 31, 40);
        Add("loop", true, 31, 31);  // a folder naming itself: read once
        return OneVolumePreview(R, std::move(Files));
    };
    Page.PrepareInfo(nullptr);
    Choose(Page.cmbRaidType, int(T::rt1));
    Page.AddSelectedDisk(A, -1, 0, 0);
    Page.AddSelectedDisk(B, -1, 0, 0);
    ASSERT_FALSE(Page.HasAutomaticMode());
    ASSERT_TRUE(WaitFor([&] { return Page.tvResult->topLevelItemCount() == 1 && !Page.Preview()->Waiting() &&
                                     !Page.Preview()->Running(); }));
    QTreeWidgetItem* Root = Page.tvResult->topLevelItem(0);
    EXPECT_TRUE(Root->isExpanded());
    ASSERT_EQ(Root->childCount(), 1);
    QTreeWidgetItem* V = Root->child(0);
    EXPECT_EQ(RootNames(V), (std::vector<std::string>{"adir", "Zdir", "b.txt", "G.txt"}));
    ASSERT_EQ(V->child(1)->childCount(), 1);  // Zdir: not read, an expand button
    EXPECT_TRUE(V->child(1)->child(0)->text(0).isEmpty());
    Page.tvResult->expandItem(V);
    Page.tvResult->expandItem(V->child(1));
    EXPECT_FALSE(V->child(1)->isExpanded());
    EXPECT_EQ(RootNames(V->child(0)), (std::vector<std::string>{"loop", "inner.txt"}));
    Page.tvResult->collapseItem(Root);
    EXPECT_TRUE(Root->isExpanded());
    // Hex viewer and properties: for the RAID and volume nodes only.
    Page.tvResult->setCurrentItem(Root);
    EXPECT_TRUE(Page.actResultHexViewer->isEnabled());
    Page.tvResult->setCurrentItem(V->child(2));
    EXPECT_FALSE(Page.actResultHexViewer->isEnabled());
    // Unticked: Update is enabled, a change empties the tree, Update
    // builds it again and stays enabled.
    Page.cbUpdate->click();
    EXPECT_FALSE(Page.cbUpdate->isChecked());
    EXPECT_TRUE(Page.actResultUpdate->isEnabled());
    const int Before = Builds;
    Page.SetRotateParityText(0);
    Page.AddSelectedDisk(-1, -1, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return Page.tvResult->topLevelItemCount() == 0; }, 1000));
    EXPECT_EQ(Builds, Before);
    Page.actResultUpdate->trigger();
    ASSERT_TRUE(WaitFor([&] { return Page.tvResult->topLevelItemCount() == 1 && !Page.Preview()->Running(); }));
    EXPECT_EQ(Builds, Before + 1);
    EXPECT_TRUE(Page.actResultUpdate->isEnabled());
    Page.cbUpdate->click();  // the layout of the run: ticked again
}

// A volume whose root lists a great many entries (a wrong description reads
// garbage as a folder): the tree is filled in one pass over them, not one
// pass per folder.
TEST_F(RaidManualTest, PreviewOfAHugeRootIsFilledInOnePass)
{
    const int A = MountBlank("h0.img", 4 << 20), B = MountBlank("h1.img", 4 << 20);
    TfrmRaidManual Page;
    Page.resize(1000, 700);
    Page.show();
    constexpr int Entries = 150000;
    Page.Preview()->Build = [](const TRaidInfo& R) {
        TFileArray Files(Entries);
        for (int i = 0; i < Entries; ++i) {
            TFile& F = Files[static_cast<std::size_t>(i)];
            F.ParentCluster = i % 3 == 2 ? (i - 1) : -8;  // every third entry inside the folder before it
            F.FileInfo.strName = "e" + std::to_string(i);
            F.FileInfo.blnFolder = i % 3 == 1;
            F.FileInfo.FirstCluster = i;
        }
        return OneVolumePreview(R, std::move(Files));
    };
    Page.PrepareInfo(nullptr);
    Choose(Page.cmbRaidType, int(T::rt1));
    const auto Start = std::chrono::steady_clock::now();
    Page.AddSelectedDisk(A, -1, 0, 0);
    Page.AddSelectedDisk(B, -1, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return Page.tvResult->topLevelItemCount() == 1 && !Page.Preview()->Waiting() &&
                                     !Page.Preview()->Running(); }, 60000));
    const auto Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    QTreeWidgetItem* V = Page.tvResult->topLevelItem(0)->child(0);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->childCount(), 2 * Entries / 3);
    // Each folder holds the one entry that names it as its parent.
    int Holding = 0;
    for (int i = 0; i < V->childCount(); ++i)
        Holding += V->child(i)->childCount() == 1 && !V->child(i)->child(0)->text(0).isEmpty();
    EXPECT_EQ(Holding, Entries / 3);
    EXPECT_LT(std::chrono::duration<double>(Seconds), VelmoraTest::TimeBound(8));
}
