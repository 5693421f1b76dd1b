// The properties dialog, the go-to dialog and the shared numeric edit: the
// parse and key tables, the page choice per object kind, the cluster values
// per file system and the checks a correction passes, and the dialog over
// real volumes: a FAT32 image whose boot sector claims the wrong cluster
// size, corrected through the dialog and analysed again (mcopy of the
// unpatched image as the oracle), and an NTFS volume with named streams
// written by ntfs-3g (ntfscat as the oracle).
#include "UiWindowTest.h"
#include "TestSupport.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "preview/ui/ATBinHex.h"
#include "raid/e_uRaid.h"
#include "recovery/e_uDaiFormat.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uNumericEdit.h"
#include "ui/dialogs/uGoto.h"
#include "ui/dialogs/uProperties.h"
#include "ui/main/uMain.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uSystemIcons.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uPreviewDetails.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/mman.h>
#include <unistd.h>

namespace {

class PropertiesTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        ASSERT_TRUE(LoadLanguageFile("English"));
        ASSERT_TRUE(LoadCommonLanguage("English"));
        CreateProgramInstances();
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
    }
    void TearDown() override
    {
        EngineHooks::ResetToDefaults();
        TWindowTest::TearDown();
    }
    std::vector<std::string> Messages;
};

// The drive record as the analysis file stores it, field by field.
std::string RecordBytes(const TDriveInfo& D)
{
    const int Fd = memfd_create("record", 0);
    {
        TDaiWriter W(Fd);
        WriteDaiDrive(W, 0, D);
        W.Flush();
    }
    std::string S;
    char B[65536];
    lseek(Fd, 0, SEEK_SET);
    for (ssize_t N; (N = read(Fd, B, sizeof B)) > 0;)
        S.append(B, static_cast<std::size_t>(N));
    close(Fd);
    return S;
}

QByteArray ReadAll(const TFile& AFile, std::int32_t AStream = -1, std::int64_t ASize = -1)
{
    TFileData Data;
    ReadFileData(Data, AFile, AStream, 0, ASize >= 0 ? ASize : AFile.FileInfo.aSize);
    return QByteArray(reinterpret_cast<const char*>(Data.data()), static_cast<qsizetype>(Data.size()));
}

std::int32_t FileNamed(std::int32_t ADrive, const std::string& AName)
{
    for (std::size_t i = 0; i < Files->List.size(); ++i)
        if (Files->List[i].FileInfo.aDriveNumber == ADrive && Files->List[i].FileInfo.strName == AName)
            return static_cast<std::int32_t>(i);
    return -1;
}

QByteArray Pattern(int ASize, int ASeed)
{
    QByteArray B(ASize, 0);
    for (int i = 0; i < ASize; ++i)
        B[i] = static_cast<char>((i * 31 + ASeed * 7 + i / 512) & 0xFF);
    return B;
}

// With VELMORA_PROPERTIES_SCREENSHOTS set, a picture of every page of the
// dialog in that folder, for a look at cut text and overlap.
void ShootPages(TfProperties& ADialog, const char* AName)
{
    const char* Folder = std::getenv("VELMORA_PROPERTIES_SCREENSHOTS");
    if (!Folder)
        return;
    for (int i = 0; i < ADialog.pcMain->count(); ++i) {
        ADialog.pcMain->setCurrentIndex(i);
        Wait(30);
        ADialog.grab().save(QString("%1/%2-%3.png").arg(Folder, AName).arg(i));
    }
    ADialog.pcMain->setCurrentIndex(0);
}

TPropertiesInfo DriveObject(TDriveInfo* ADrive)
{
    TPropertiesInfo P;
    P.PropertiesObject = TPropertiesObject::poDrive;
    P.DriveInfo = ADrive;
    return P;
}

}  // namespace

// ---- The numeric edit and the go-to dialog ----

TEST(NumericEditTest, ParseAndKeyTables)
{
    struct TCase {
        const char* Text;
        bool Hex;
        std::optional<std::int64_t> Want;
    };
    const TCase Cases[] = {
        {"0x1f", true, 31},   {"1F", true, 31},     {"  ", true, 0},      {"", false, 0},
        {"1G", true, {}},     {"1G", false, {}},    {"0x", true, {}},     {"-5", false, {}},
        {"1,234 567", false, 1234567},               {"9223372036854775807", false, INT64_MAX},
        {"9223372036854775808", false, {}},          {"8000000000000000", true, {}},
        {"7FFFFFFFFFFFFFFF", true, INT64_MAX},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Text) + (C.Hex ? " hex" : " dec"));
        EXPECT_EQ(ParseNumericText(C.Text, C.Hex), C.Want);
    }
    EXPECT_EQ(NumericText(31, true), "1F");
    EXPECT_EQ(NumericText(0, true), "0");
    EXPECT_EQ(NumericText(-4, false), "0");

    struct TKey {
        int Key;
        Qt::KeyboardModifiers Mods;
        bool Hex;
        int Step;
    };
    const TKey Keys[] = {{Qt::Key_Up, Qt::NoModifier, false, 1},     {Qt::Key_Down, Qt::NoModifier, true, -1},
                         {Qt::Key_Up, Qt::ControlModifier, false, 10}, {Qt::Key_Up, Qt::ControlModifier, true, 16},
                         {Qt::Key_Down, Qt::ControlModifier, true, -16}, {Qt::Key_Left, Qt::NoModifier, false, 0}};
    for (const TKey& K : Keys)
        EXPECT_EQ(NumericKeyStep(K.Key, K.Mods, K.Hex), K.Step);
    EXPECT_EQ(StepNumericValue(0, -1), 0);
    EXPECT_EQ(StepNumericValue(INT64_MAX, 10), INT64_MAX);
}

TEST_F(PropertiesTest, GoToTypesStepsRefusesRedTextAndKeepsTheLastAnswer)
{
    {
        TfGoTo D;
        D.SetHexMode(true);
        D.show();
        D.edPosition->clear();
        QTest::keyClicks(D.edPosition, "0x1f");
        EXPECT_EQ(D.edPosition->text(), "1F");
        EXPECT_EQ(D.Position(), 31);
        QTest::keyClicks(D.edPosition, "G");
        EXPECT_FALSE(D.edPosition->IsValid());
        D.btnGo->click();
        EXPECT_EQ(D.result(), QDialog::Rejected);  // Go refuses red text
        EXPECT_TRUE(D.isVisible());
        D.SetPosition(0x10);
        QTest::keyClick(D.edPosition, Qt::Key_Up, Qt::ControlModifier);
        EXPECT_EQ(D.edPosition->text(), "20");
        D.SetHexMode(false);
        D.SetPosition(10);
        QTest::keyClick(D.edPosition, Qt::Key_Up, Qt::ControlModifier);
        EXPECT_EQ(D.Position(), 20);
        D.SetPosition(0);
        QTest::keyClick(D.edPosition, Qt::Key_Down);
        EXPECT_EQ(D.Position(), 0);
        // The up-down buttons add their step and stay put; never below 0.
        ASSERT_NE(D.udPosition, nullptr);
        D.udPosition->stepUp();
        D.udPosition->stepUp();
        EXPECT_EQ(D.Position(), 2);
        EXPECT_EQ(D.udPosition->value(), 0);
        for (int i = 0; i < 3; ++i)
            D.udPosition->stepDown();
        EXPECT_EQ(D.Position(), 0);
        D.edPosition->selectAll();
        QTest::keyClick(D.edPosition, Qt::Key_Backspace);
        EXPECT_TRUE(D.edPosition->IsValid());
        EXPECT_EQ(D.Position(), 0);
    }
    LastGotoHexMode = false;
    LastGotoPosition = 0;
    LastGotoType = TGotoType::gtByte;
    AnswerNextModal([](QWidget* W) {
        auto* D = qobject_cast<TfGoTo*>(W);
        ASSERT_NE(D, nullptr);
        D->SetHexMode(true);
        D->SetPosition(0x200);
        D->cmbBytes->setCurrentIndex(1);
        D->btnGo->click();
    });
    std::int64_t Position = -1;
    TGotoType Type = TGotoType::gtByte;
    ASSERT_TRUE(ShowGoTo(Position, Type));
    EXPECT_EQ(Position, 0x200);
    EXPECT_EQ(Type, TGotoType::gtSector);
    // The next dialog starts from the last answer; Cancel changes nothing.
    QString Shown;
    AnswerNextModal([&Shown](QWidget* W) {
        auto* D = qobject_cast<TfGoTo*>(W);
        ASSERT_NE(D, nullptr);
        Shown = D->edPosition->text() + (D->cbHex->isChecked() ? " hex " : " dec ") + D->cmbBytes->currentText();
        D->SetPosition(5);
        D->btnCancel->click();
    });
    EXPECT_FALSE(ShowGoTo(Position, Type));
    EXPECT_EQ(Shown, "200 hex Sector");
    EXPECT_EQ(LastGotoPosition, 0x200);
}

// ---- The rules without a window ----

TEST(PropertiesRulesTest, PagesByObjectKind)
{
    using P = TPropertiesPage;
    using O = TPropertiesObject;
    struct TCase {
        const char* What;
        TPageFacts Facts;
        std::vector<TShownPage> Want;
    };
    const TCase Cases[] = {
        {"computer", {O::poSystem}, {{P::ppSystem, false}}},
        {"physical disk", {O::poDrive, true, true, false, false, true}, {{P::ppPhysical, true}, {P::ppSystem, false}}},
        {"RAID disk", {O::poDrive, true, true, true, false, true},
         {{P::ppPhysical, true}, {P::ppRaid, true}, {P::ppSystem, false}}},
        {"volume on a disk", {O::poDrive, true, false, false, true, true},
         {{P::ppVolume, true}, {P::ppPhysical, true}, {P::ppSystem, false}}},
        {"RAID volume", {O::poDrive, true, false, true, true, true},
         {{P::ppVolume, true}, {P::ppRaid, false}, {P::ppPhysical, true}, {P::ppSystem, false}}},
        {"volume image, read-only", {O::poDrive, true, false, false, false, false},
         {{P::ppVolume, false}, {P::ppSystem, false}}},
        {"no drive", {O::poDrive, false}, {}},
        {"file with streams", {O::poFile, true, false, false, false, true, false, true},
         {{P::ppFile, true}, {P::ppDetails, false}, {P::ppStreams, false}}},
        {"folder", {O::poFile, true, false, false, false, true, true}, {{P::ppFile, false}}},
        {"file by buffer", {O::poFileByBuffer, true, false, false, false, true},
         {{P::ppFile, false}, {P::ppDetails, false}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(PropertiesPages(C.Facts), C.Want);
    }
}

TEST(PropertiesRulesTest, SectorsPerClusterPerFileSystemAndTheirWriteBack)
{
    // FAT with 1 sector per cluster: 2 ... 65536, then the extra 1, chosen.
    TValueList L = SectorsPerClusterList(1);
    ASSERT_EQ(L.Values.size(), 17u);
    EXPECT_EQ(L.Values.front(), 2);
    EXPECT_EQ(L.Values[15], 65536);
    EXPECT_EQ(L.Values.back(), 1);
    EXPECT_EQ(L.Selected, 16);
    L = SectorsPerClusterList(0);
    EXPECT_EQ(L.Values.front(), 0);
    EXPECT_EQ(L.Selected, 0);
    EXPECT_EQ(BytesPerSectorList(4096).Selected, 3);

    struct TCase {
        TFileSystem FS;
        void (*Set)(TDriveInfo&);
        std::int64_t Shown;  // with 512-byte sectors
    };
    const TCase Cases[] = {
        {TFileSystem::fsFAT32, [](TDriveInfo& D) { D.FATInfo.SectorsPerCluster = 8; }, 8},
        {TFileSystem::fsExFAT, [](TDriveInfo& D) { D.exFATInfo.SectorsPerCluster = 64; }, 64},
        {TFileSystem::fsNTFS, [](TDriveInfo& D) { D.NTFSInfo.SectorsPerCluster = 16; }, 16},
        // Unset: the value the NTFS reader uses, not 0.
        {TFileSystem::fsNTFS, [](TDriveInfo& D) { D.NTFSInfo.SectorsPerCluster = 0; }, 8},
        {TFileSystem::fsReFS, [](TDriveInfo& D) { D.ReFSInfo.SectorsPerCluster = 128; }, 128},
        {TFileSystem::fsAPFS, [](TDriveInfo& D) { D.APFSInfo.BlockSize = 4096; }, 8},
        {TFileSystem::fsHFS, [](TDriveInfo& D) { D.HFSInfo.BlockSize = 8192; }, 16},
        {TFileSystem::fsExt4, [](TDriveInfo& D) { D.ExtXInfo.BlockSize = 1024; }, 2},
        {TFileSystem::fsReiserFS, [](TDriveInfo& D) { D.ReiserFSInfo.BlockSize = 4096; }, 8},
        {TFileSystem::fsXFS, [](TDriveInfo& D) { D.XFSInfo.BlockSize = 4096; }, 8},
        {TFileSystem::fsUFS2, [](TDriveInfo& D) { D.UFSInfo.BlockSize = 32768; }, 64},
        {TFileSystem::fsUnknown, [](TDriveInfo&) {}, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(FileSystemName(C.FS));
        TDriveInfo D;
        D.FileSystem = C.FS;
        D.BytesPerSector = 512;
        D.SectorsCount = 1000;
        C.Set(D);
        EXPECT_EQ(DriveSectorsPerCluster(D, C.FS), C.Shown);
        if (C.FS == TFileSystem::fsUnknown)
            continue;
        // Writing 4 sectors per cluster back lands in the system's own field.
        TVolumeCorrection W{C.FS, 4, 512, 0, 1000};
        ASSERT_EQ(CheckVolumeCorrection(D, W, 1000 * 512), TCorrectionFault::cfNone);
        WriteVolumeCorrection(D, W);
        EXPECT_EQ(DriveSectorsPerCluster(D, C.FS), 4);
    }

    // APFS: 8 sectors of 4096 bytes store a block size of 32768.
    TDriveInfo A;
    A.FileSystem = TFileSystem::fsAPFS;
    A.BytesPerSector = 512;
    A.APFSInfo.BlockSize = 4096;
    A.SectorsCount = 1 << 20;
    TVolumeCorrection W{TFileSystem::fsAPFS, 8, 4096, 0, 1000};
    ASSERT_EQ(CheckVolumeCorrection(A, W, std::int64_t{1} << 30), TCorrectionFault::cfNone);
    WriteVolumeCorrection(A, W);
    EXPECT_EQ(A.APFSInfo.BlockSize, 32768u);
    EXPECT_EQ(A.BytesPerSector, 4096);
}

TEST(PropertiesRulesTest, CorrectionsStayInsideTheParentAndTheirFields)
{
    TDriveInfo D;
    D.FileSystem = TFileSystem::fsFAT32;
    D.BytesPerSector = 512;
    D.FirstSector = 2048;
    D.SectorsCount = 10000;
    D.FATInfo.SectorsPerCluster = 8;
    const std::int64_t Parent = 20000 * 512;  // the disk holds 20000 sectors
    using F = TCorrectionFault;
    struct TCase {
        const char* What;
        TVolumeCorrection C;
        F Want;
    };
    const TCase Cases[] = {
        {"unchanged", {TFileSystem::fsFAT32, 8, 512, 2048, 10000}, F::cfNone},
        {"last sector of the disk", {TFileSystem::fsFAT32, 8, 512, 2048, 17952}, F::cfNone},
        {"one past the disk", {TFileSystem::fsFAT32, 8, 512, 2048, 17953}, F::cfSectorsCount},
        {"4096-byte sectors, first past the disk", {TFileSystem::fsFAT32, 8, 4096, 2500, 1}, F::cfFirstSector},
        {"first sector past the disk", {TFileSystem::fsFAT32, 8, 512, 20000, 1}, F::cfFirstSector},
        {"count that wraps", {TFileSystem::fsFAT32, 8, 512, 2048, INT64_MAX}, F::cfSectorsCount},
        {"no sectors", {TFileSystem::fsFAT32, 8, 512, 2048, 0}, F::cfSectorsCount},
        {"4096-byte sectors leave the disk", {TFileSystem::fsFAT32, 8, 4096, 2048, 10000}, F::cfSectorsCount},
        {"cluster not a power of two", {TFileSystem::fsFAT32, 12, 512, 2048, 10000}, F::cfSectorsPerCluster},
        // 65536 x 4096 does not fit ReiserFS's 16-bit block size, nor does 65536.
        {"ReiserFS 65536 x 4096", {TFileSystem::fsReiserFS, 65536, 4096, 0, 100}, F::cfSectorsPerCluster},
        {"ReiserFS 16 x 4096", {TFileSystem::fsReiserFS, 16, 4096, 0, 100}, F::cfSectorsPerCluster},
        {"ReiserFS 8 x 4096", {TFileSystem::fsReiserFS, 8, 4096, 0, 100}, F::cfNone},
        {"ext 65536 x 4096 fits 32 bits", {TFileSystem::fsExt4, 65536, 4096, 0, 100}, F::cfNone},
        {"bytes per sector 3000", {TFileSystem::fsFAT32, 8, 3000, 2048, 100}, F::cfBytesPerSector},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(CheckVolumeCorrection(D, C.C, Parent), C.Want);
    }
    // A hostile record's own odd value is not new input: kept when unchanged.
    D.FATInfo.SectorsPerCluster = 3;
    EXPECT_EQ(CheckVolumeCorrection(D, {TFileSystem::fsFAT32, 3, 512, 2048, 10000}, Parent), F::cfNone);
}

TEST(PropertiesRulesTest, RaidMembersMoveAsOneBlock)
{
    struct TCase {
        const char* What;
        std::vector<int> Selected;
        bool Up;
        std::vector<int> Order, NewSelected;  // 0-based
    };
    const TCase Cases[] = {
        {"2 and 4 of 5 up", {1, 3}, true, {1, 3, 0, 2, 4}, {0, 1}},
        {"2 and 4 of 5 down", {1, 3}, false, {0, 2, 4, 1, 3}, {3, 4}},
        {"second last down", {3}, false, {0, 1, 2, 4, 3}, {4}},
        {"first up stays", {0, 2}, true, {0, 1, 2, 3, 4}, {0, 2}},
        {"last down stays", {4}, false, {0, 1, 2, 3, 4}, {4}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<int> Sel;
        EXPECT_EQ(MoveRaidRows(5, C.Selected, C.Up, &Sel), C.Order);
        EXPECT_EQ(Sel, C.NewSelected);
    }
}

// OK's write-back: the status goes back to unknown on a change, and a RAID
// disk's sector count follows every capacity change (type, order or size),
// while a volume on the set keeps its own.
TEST(PropertiesRulesTest, RaidWriteBackResetsTheStatusAndRecomputesTheDiskSize)
{
    TDriveInfo Disk;
    Disk.DriveTypes = TDriveTypes{TDriveType::dtPhysical, TDriveType::dtRaid};
    Disk.BytesPerSector = 512;
    Disk.RaidInfo.RaidType = TRaidType::rt0;
    Disk.RaidInfo.Status = TRaidStatus::rsGood;
    Disk.DefaultRaidInfo.Status = TRaidStatus::rsRecoverable;
    Disk.RaidInfo.BlockSize = 65536;
    for (int i = 0; i < 4; ++i)
        Disk.RaidInfo.Disks.push_back({-1, 0, 1 << 20});
    Disk.SectorsCount = TRaid::GetSize(Disk.RaidInfo) / 512;
    TRaidPageValues V;
    V.RaidType = TRaidType::rt0;
    V.BlockSize = 65536;
    V.Disks = Disk.RaidInfo.Disks;

    TDriveInfo Unchanged = Disk;
    V.StatusShown = true;
    WriteRaidPage(Unchanged, V);
    EXPECT_EQ(Unchanged.RaidInfo.Status, TRaidStatus::rsRecoverable);
    EXPECT_EQ(Unchanged.SectorsCount, Disk.SectorsCount);

    // RAID 0 to RAID 5 over the same members: a quarter less, with no
    // member size changed.
    V.Changed = true;
    V.RaidType = TRaidType::rt5;
    V.BlockOrder = TRaidBlockOrder::rboLeftSynchronous;
    TDriveInfo Typed = Disk;
    WriteRaidPage(Typed, V);
    EXPECT_EQ(Typed.RaidInfo.Status, TRaidStatus::rsUnknown);
    EXPECT_EQ(Typed.SectorsCount, TRaid::GetSize(Typed.RaidInfo) / 512);
    EXPECT_LT(Typed.SectorsCount, Disk.SectorsCount);

    TDriveInfo Volume = Disk;
    Volume.DriveTypes = TDriveTypes{TDriveType::dtVolume, TDriveType::dtRaid};
    Volume.SectorsCount = 1000;
    WriteRaidPage(Volume, V);
    EXPECT_EQ(Volume.SectorsCount, 1000);
}

// ---- The dialog over real volumes ----

namespace {

// A FAT32 volume image of 2 sectors per cluster with three files of several
// clusters; AFiles gets each file's bytes as mcopy reads them back.
bool MakeFat32(const QString& ADir, QString& AImage, std::map<std::string, QByteArray>& AFiles)
{
    AImage = ADir + "/fat32.img";
    if (!RunTool("/usr/sbin/mkfs.fat", {"-F", "32", "-s", "2", "-S", "512", "-n", "SPC", "-C", AImage, "70000"}))
        return false;
    const std::pair<const char*, int> Made[] = {{"a.bin", 5000}, {"b.txt", 1500}, {"c.dat", 9000}};
    int Seed = 1;
    for (const auto& [Name, Size] : Made) {
        QFile F(ADir + "/" + Name);
        if (!F.open(QIODevice::WriteOnly) || F.write(Pattern(Size, Seed++)) != Size)
            return false;
        F.close();
        if (!RunTool("/usr/bin/mcopy", {"-i", AImage, F.fileName(), QString("::/") + Name}))
            return false;
    }
    for (const auto& [Name, Size] : Made) {
        QProcess P;
        QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
        E.insert("MTOOLS_SKIP_CHECK", "1");
        P.setProcessEnvironment(E);
        P.start("/usr/bin/mcopy", {"-i", AImage, QString("::/") + Name, "-"});
        if (!P.waitForFinished(30000) || P.exitCode() != 0)
            return false;
        AFiles[Name] = P.readAllStandardOutput();
    }
    return true;
}

// Claims 8 sectors per cluster in the boot sector and its backup (sector 6).
bool PatchSectorsPerCluster(const QString& AImage, char AValue)
{
    QFile F(AImage);
    if (!F.open(QIODevice::ReadWrite))
        return false;
    for (qint64 Sector : {0, 6}) {
        F.seek(Sector * 512 + 13);
        if (F.write(&AValue, 1) != 1)
            return false;
    }
    return true;
}

}  // namespace

TEST_F(PropertiesTest, WrongSectorsPerClusterCorrectedThroughTheDialogReadsEveryFileByteExact)
{
    for (const char* Tool : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy"})
        if (!QFileInfo::exists(Tool))
            VELMORA_SKIP_MISSING() << "needs " << Tool;
    QString Image;
    std::map<std::string, QByteArray> Oracle;
    ASSERT_TRUE(MakeFat32(Dir.path(), Image, Oracle));
    ASSERT_TRUE(PatchSectorsPerCluster(Image, 8));
    TMemoryFolderTree Tree;
    Folders->AssignTreeView(&Tree);
    const int Drive = MountAndAnalyse(Image.toStdString());
    ASSERT_GE(Drive, 0);
    TDriveInfo* D = Drives->Get(Drive);
    ASSERT_EQ(D->FileSystem, TFileSystem::fsFAT32);
    ASSERT_EQ(D->FATInfo.SectorsPerCluster, 8);
    const std::int32_t A = FileNamed(Drive, "a.bin");
    ASSERT_GE(A, 0);
    EXPECT_NE(ReadAll(Files->List[static_cast<std::size_t>(A)]), Oracle["a.bin"]);

    TfProperties Dialog(DriveObject(D), true);
    Dialog.show();
    ASSERT_EQ(Dialog.pcMain->currentWidget(), Dialog.tsHardDrive);
    EXPECT_EQ(Dialog.cbHardSectorsPerCluster->currentText(), "8");
    const std::string Before = RecordBytes(*D);

    // A sector count past the image is refused: the field turns red, the
    // dialog stays open and the record keeps every byte.
    Dialog.edHardSectorsCount->selectAll();
    QTest::keyClicks(Dialog.edHardSectorsCount, "999999999");
    Dialog.btnOkClick();
    EXPECT_FALSE(Dialog.edHardSectorsCount->IsValid() && Dialog.edHardSectorsCount->palette().color(QPalette::Text) != Qt::red);
    EXPECT_EQ(Dialog.edHardSectorsCount->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(Dialog.result(), 0);
    EXPECT_EQ(RecordBytes(*D), Before);

    // During an analysis a change is refused with the warning.
    Dialog.edHardSectorsCount->SetFormattedValue(D->SectorsCount);
    Dialog.cbHardSectorsPerCluster->setCurrentIndex(Dialog.cbHardSectorsPerCluster->findText("2"));
    Analysing = true;
    Dialog.btnOkClick();
    Dialog.btnResetClick();
    Analysing = false;
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[0], Lang_s_Properties[49]);
    EXPECT_EQ(RecordBytes(*D), Before);

    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(D->FATInfo.SectorsPerCluster, 2);

    // The new analysis reads every file as mcopy does.
    Analysing = true;
    AnalyseDrive(Drive);
    Analysing = false;
    EXPECT_EQ(D->FATInfo.SectorsPerCluster, 2);
    for (const auto& [Name, Bytes] : Oracle) {
        SCOPED_TRACE(Name);
        const std::int32_t N = FileNamed(Drive, Name);
        ASSERT_GE(N, 0);
        EXPECT_EQ(ReadAll(Files->List[static_cast<std::size_t>(N)]), Bytes);
    }
    Folders->AssignTreeView(nullptr);
}

// The size editor keeps Enter and Esc while it has the focus (OK is no
// default button then; Esc leaves the editor, not the dialog, and keeps
// what was typed); the details page shows the preview's groups, rows
// before the first group at the top, each group an open heading, the
// file's own group last; a read-only field too narrow for its text has
// the whole text as its hint; the drive lists' column widths go back to
// their design widths when the pages are shown again.
TEST_F(PropertiesTest, SizeEditorKeysPreviewDetailsGroupsAndCutHints)
{
    for (const char* Tool : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy"})
        if (!QFileInfo::exists(Tool))
            VELMORA_SKIP_MISSING() << "needs " << Tool;
    QString Image;
    std::map<std::string, QByteArray> Oracle;
    ASSERT_TRUE(MakeFat32(Dir.path(), Image, Oracle));
    TMemoryFolderTree Tree;
    Folders->AssignTreeView(&Tree);
    const int Drive = MountAndAnalyse(Image.toStdString());
    ASSERT_GE(Drive, 0);
    const std::int32_t A = FileNamed(Drive, "a.bin");
    ASSERT_GE(A, 0);
    std::int32_t Asked = -1;
    OnGetPreviewDetails = [&Asked](std::int32_t AFileNumber) {
        Asked = AFileNumber;
        return TDetails{{false, "Loose", "row"}, {true, "Picture", ""}, {false, "Width", "640"},
                        {false, "Height", "480"}, {true, "Colours", ""}, {false, "Depth", "24"}};
    };
    TPropertiesInfo Info;
    Info.PropertiesObject = TPropertiesObject::poFile;
    Info.FileNumber = A;
    Info.Location = std::string(300, 'L');
    {
        TfProperties Dialog(Info, true);
        Dialog.show();
        QApplication::processEvents();
        ASSERT_EQ(Dialog.pcMain->currentWidget(), Dialog.tsFile);
        // The long location is cut: its hint is the whole text; the name is not.
        EXPECT_GE(Dialog.edFileLocation->toolTip().size(), 300);
        EXPECT_TRUE(Dialog.edFileName->toolTip().isEmpty());

        ASSERT_TRUE(Dialog.sbtnChangeFileSize->isVisible());
        EXPECT_TRUE(Dialog.btnOk->isDefault());
        Dialog.sbtnChangeFileSize->click();
        ASSERT_TRUE(Dialog.edChangeFileSize->isVisible());
        Dialog.edChangeFileSize->setFocus();
        QApplication::processEvents();
        EXPECT_FALSE(Dialog.btnOk->isDefault());
        Dialog.edChangeFileSize->selectAll();
        QTest::keyClicks(Dialog.edChangeFileSize, "4096");
        QTest::keyClick(Dialog.edChangeFileSize, Qt::Key_Escape);
        EXPECT_TRUE(Dialog.isVisible());  // Esc left the editor only
        EXPECT_FALSE(Dialog.edChangeFileSize->isVisible());
        EXPECT_TRUE(Dialog.edFileSize->isVisible());
        EXPECT_EQ(Dialog.edChangeFileSize->text(), "4096");
        EXPECT_TRUE(Dialog.btnOk->isDefault());
        // Enter in the editor acts as the size button.
        Dialog.sbtnChangeFileSize->click();
        Dialog.edChangeFileSize->setFocus();
        Dialog.edChangeFileSize->selectAll();
        QTest::keyClicks(Dialog.edChangeFileSize, "7000");
        QTest::keyClick(Dialog.edChangeFileSize, Qt::Key_Return);
        EXPECT_TRUE(Dialog.isVisible());
        EXPECT_FALSE(Dialog.edChangeFileSize->isVisible());
        EXPECT_EQ(Dialog.edFileSize->text().toStdString(), FormatSizeWithBytes(7000));

        Dialog.pcMain->setCurrentWidget(Dialog.tsDetails);
        EXPECT_EQ(Asked, A);
        QTreeWidget* L = Dialog.lvDetails;
        ASSERT_EQ(L->topLevelItemCount(), 4);
        EXPECT_EQ(L->topLevelItem(0)->text(0), "Loose");
        EXPECT_EQ(L->topLevelItem(0)->text(1), "row");
        const QTreeWidgetItem* Picture = L->topLevelItem(1);
        EXPECT_EQ(Picture->text(0), "Picture");
        EXPECT_TRUE(Picture->font(0).bold());
        ASSERT_EQ(Picture->childCount(), 2);
        EXPECT_EQ(Picture->child(1)->text(1), "480");
        EXPECT_EQ(L->topLevelItem(2)->childCount(), 1);
        EXPECT_FALSE(L->itemsExpandable());
        const QTreeWidgetItem* Own = L->topLevelItem(3);
        EXPECT_EQ(Own->text(0).toStdString(), Lang_s_Properties[53]);
        ASSERT_EQ(Own->childCount(), 6);
        EXPECT_EQ(Own->child(0)->text(1), "a.bin");
        // The drive lists get their design column widths back whenever the
        // pages are shown.
        const int Design = Dialog.lvSystemDrives->header()->sectionSize(1);
        Dialog.lvSystemDrives->header()->resizeSection(1, Design + 57);
        Dialog.hide();
        Dialog.show();
        EXPECT_EQ(Dialog.lvSystemDrives->header()->sectionSize(1), Design);
        Dialog.btnCancel->click();
    }
    {
        // A folder: no details page, no size row and no size button.
        TPropertiesInfo Folder;
        Folder.PropertiesObject = TPropertiesObject::poFileByBuffer;
        Folder.aFile = Files->List[static_cast<std::size_t>(A)];
        Folder.aFile.FileInfo.blnFolder = true;
        TfProperties Dialog(Folder, true);
        Dialog.show();
        EXPECT_EQ(Dialog.pcMain->count(), 1);
        EXPECT_FALSE(Dialog.edFileSize->isVisibleTo(Dialog.tsFile));
        EXPECT_FALSE(Dialog.tsFile->findChild<QLabel*>("lblFileSize")->isVisibleTo(Dialog.tsFile));
        EXPECT_FALSE(Dialog.sbtnChangeFileSize->isVisibleTo(Dialog.tsFile));
        EXPECT_TRUE(Dialog.edFileType->isVisibleTo(Dialog.tsFile));
    }
    OnGetPreviewDetails = nullptr;
}

TEST_F(PropertiesTest, ResetShowsTheDetectedValuesAndCancelLeavesTheRecordByteEqual)
{
    if (!QFileInfo::exists("/usr/sbin/mkfs.fat"))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat";
    const QString Image = Dir.path() + "/fat.img";
    ASSERT_TRUE(RunTool("/usr/sbin/mkfs.fat", {"-F", "16", "-s", "4", "-C", Image, "20000"}));
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    TDriveInfo* D = Drives->Get(Drives->Count() - 1);
    Drives->GetInfo(D, true, false, false);
    ASSERT_EQ(D->FATInfo.SectorsPerCluster, 4);
    // A correction made earlier: the record now differs from what was detected.
    D->FATInfo.SectorsPerCluster = 16;
    D->SectorsCount -= 100;
    const std::string Before = RecordBytes(*D);
    {
        TfProperties Dialog(DriveObject(D), true);
        Dialog.show();
        EXPECT_EQ(Dialog.focusWidget(), Dialog.edHardName);  // the first page's name field
        EXPECT_EQ(Dialog.cbHardSectorsPerCluster->currentText(), "16");
        // The sector fields take digits and blanks only.
        Dialog.edHardFirstSector->selectAll();
        QTest::keyClicks(Dialog.edHardFirstSector, "1a2-b 3");
        EXPECT_EQ(Dialog.edHardFirstSector->text(), "12 3");
        EXPECT_TRUE(Dialog.PropertiesChanged());
        Dialog.btnResetClick();
        EXPECT_EQ(Dialog.cbHardSectorsPerCluster->currentText(), "4");
        EXPECT_EQ(Dialog.edHardSectorsCount->Value(), D->DefaultSectorsCount);
        EXPECT_EQ(RecordBytes(*D), Before);
        Dialog.btnCancel->click();
    }
    EXPECT_EQ(RecordBytes(*D), Before);
    // Read-only: OK closes like Cancel and writes nothing.
    TfProperties ReadOnly(DriveObject(D), false);
    ReadOnly.show();
    EXPECT_FALSE(ReadOnly.cbHardSectorsPerCluster->isVisible());
    EXPECT_TRUE(ReadOnly.edHardSectorsPerClusterRO->isVisible());
    EXPECT_EQ(ReadOnly.edHardSectorsPerClusterRO->text(), "16");
    EXPECT_FALSE(ReadOnly.btnReset->isVisible());
    ReadOnly.btnOkClick();
    EXPECT_EQ(ReadOnly.result(), QDialog::Rejected);
    EXPECT_EQ(RecordBytes(*D), Before);
    // One instance at a time; the computer page needs no drive.
    TPropertiesInfo System;
    AnswerNextModal([](QWidget* W) {
        auto* P = qobject_cast<TfProperties*>(W);
        ASSERT_NE(P, nullptr);
        EXPECT_FALSE(ShowProperties(TPropertiesInfo{}, true));
        EXPECT_EQ(P->pcMain->count(), 1);
        EXPECT_EQ(P->pcMain->currentWidget(), P->tsSystem);
        P->btnOk->click();
    });
    EXPECT_TRUE(ShowProperties(System, true));
    EXPECT_EQ(PropertiesDialog, nullptr);
}

// The volume and computer pages show their 32-pixel pictures, and the drive
// lists their 16-pixel icons, from the program's image lists.
TEST_F(PropertiesTest, PagesShowTheDrivePicturesAndListIcons)
{
    if (!QFileInfo::exists("/usr/sbin/mkfs.fat"))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat";
    // The program's instances made the image lists.
    ASSERT_NE(frGeneral, nullptr);
    ASSERT_NE(SystemIcons, nullptr);
    const QString Image = Dir.path() + "/fat.img";
    ASSERT_TRUE(RunTool("/usr/sbin/mkfs.fat", {"-F", "16", "-C", Image, "20000"}));
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    TDriveInfo* D = Drives->Get(Drives->Count() - 1);
    for (std::int32_t N = 0; N < Drives->Count(); ++N)
        Drives->Get(N)->DriveIcon = SystemIcons->DiskNormal;
    {
        TfProperties Dialog(DriveObject(D), false);
        Dialog.show();
        const QPixmap Picture = Dialog.imgHardDrive->pixmap();
        EXPECT_FALSE(Picture.isNull());
        EXPECT_EQ(Picture.width(), 32);
        // Used space: the program's usage bar picture, its hint the share.
        ASSERT_GT(D->aFreeSize, 0);
        EXPECT_FALSE(Dialog.imgHardUsed->pixmap().isNull());
        EXPECT_TRUE(Dialog.imgHardUsed->toolTip().endsWith("%")) << Dialog.imgHardUsed->toolTip().toStdString();
        EXPECT_FALSE(Dialog.edHardUsed->isVisibleTo(Dialog.tsHardDrive));
    }
    {
        TPropertiesInfo File;
        File.PropertiesObject = TPropertiesObject::poFileByBuffer;
        File.aFile.FileInfo.strName = "a.txt";
        File.aFile.FileInfo.aDriveNumber = Drives->Count() - 1;
        File.aFile.FileInfo.IconIndex = SystemIcons->FileNormal;
        TfProperties Dialog(File, false);
        Dialog.show();
        EXPECT_EQ(Dialog.imgFile->pixmap().width(), 32);
        // A record no list has shown yet (no icon): its name's icon.
        File.aFile.FileInfo.IconIndex = -1;
        TfProperties Unlisted(File, false);
        Unlisted.show();
        EXPECT_EQ(Unlisted.imgFile->pixmap().width(), 32);
    }
    {
        TfProperties Dialog(TPropertiesInfo{}, false);
        Dialog.show();
        EXPECT_FALSE(Dialog.imgSystem->pixmap().isNull());
        for (QTreeWidget* L : {Dialog.lvSystemDrives, Dialog.lvSystemPhysicalDrives})
            for (int i = 0; i < L->topLevelItemCount(); ++i)
                EXPECT_FALSE(L->topLevelItem(i)->icon(0).isNull()) << L->topLevelItem(i)->text(0).toStdString();
    }
}

TEST_F(PropertiesTest, NtfsStreamsListShowGoToAndSaveByteExact)
{
    for (const char* Tool : {"/usr/bin/ntfscat", "/usr/bin/ntfs-3g", "/usr/sbin/mkntfs", "/usr/bin/fusermount"})
        if (!QFileInfo::exists(Tool))
            VELMORA_SKIP_MISSING() << "needs " << Tool << " (ntfs-3g, fuse)";
    if (!QFileInfo::exists("/dev/fuse"))
        VELMORA_SKIP_MISSING() << "needs /dev/fuse to mount with ntfs-3g";
    // Named streams written by ntfs-3g: a resident one, one of a few
    // clusters and one of 100 KiB.
    const QString Image = Dir.path() + "/streams.img";
    const QString Script = QString(
        "set -e; d='%1'; mkdir -p \"$d/m\"; truncate -s 16M \"$d/streams.img\";"
        "mkntfs -Q -F -q -s 512 -c 4096 -L Streams \"$d/streams.img\" >/dev/null 2>&1;"
        "ntfs-3g -o rw,streams_interface=windows \"$d/streams.img\" \"$d/m\";"
        "trap 'fusermount -u \"$d/m\"' EXIT; mkdir \"$d/m/Docs\"; echo 'main data' > \"$d/m/Docs/s.txt\";"
        "echo 'a small resident stream' > \"$d/m/Docs/s.txt:small\";"
        "yes 'velmora-stream-mid' | head -c 9000 > \"$d/m/Docs/s.txt:mid\";"
        "yes 'velmora-stream-big' | head -c 102400 > \"$d/m/Docs/s.txt:big\"; sync")
                               .arg(Dir.path());
    if (!RunTool("/bin/sh", {"-c", Script}))
        VELMORA_SKIP_MISSING() << "ntfs-3g could not mount a new volume here";
    TMemoryFolderTree Tree;
    Folders->AssignTreeView(&Tree);
    const int Drive = MountAndAnalyse(Image.toStdString());
    ASSERT_GE(Drive, 0);
    ASSERT_EQ(Drives->Get(Drive)->FileSystem, TFileSystem::fsNTFS);
    std::int32_t S = FileNamed(Drive, "s.txt");
    if (S < 0) {
        // Docs is read when its folder is opened.
        for (std::size_t i = 0; i < Files->List.size(); ++i)
            if (Files->List[i].FileInfo.strName == "Docs")
                Folders->AnalyseNode(Folders->AddParent("Docs", Drive, Files->List[i].FileInfo.FirstCluster, 0, nullptr), false);
        S = FileNamed(Drive, "s.txt");
    }
    ASSERT_GE(S, 0);
    TPropertiesInfo Info;
    Info.PropertiesObject = TPropertiesObject::poFile;
    Info.DriveInfo = Drives->Get(Drive);
    Info.FileNumber = S;
    Info.Location = "/Docs";
    TfProperties Dialog(Info, true);
    Dialog.show();
    ShootPages(Dialog, "ntfs-file");
    ASSERT_EQ(Dialog.pcMain->count(), 3);
    // The streams page widens the dialog to 690 pixels; leaving it gives
    // the width back.
    Dialog.pcMain->setCurrentWidget(Dialog.tsADS);
    EXPECT_GE(Dialog.width(), 690);
    Dialog.pcMain->setCurrentWidget(Dialog.tsFile);
    EXPECT_LT(Dialog.width(), 690);
    Dialog.pcMain->setCurrentWidget(Dialog.tsADS);
    const std::vector<TNamedStream> Want = GetNamedStreams(Files->List[static_cast<std::size_t>(S)]);
    // The named streams, as the probe's streams lists them; system ones
    // only with the box ticked.
    std::vector<std::string> Named;
    for (int i = 0; i < Dialog.lvADS->topLevelItemCount(); ++i)
        Named.push_back(Dialog.lvADS->topLevelItem(i)->text(1).toStdString());
    std::vector<std::string> WantNamed;
    for (const TNamedStream& N : Want)
        if (!N.IsSystem)
            WantNamed.push_back(N.Name);
    EXPECT_EQ(Named, WantNamed);
    EXPECT_NE(std::find(Named.begin(), Named.end(), "big"), Named.end());
    Dialog.cbShowSystemADS->setChecked(true);
    EXPECT_EQ(Dialog.lvADS->topLevelItemCount(), static_cast<int>(Want.size()));
    Dialog.cbShowSystemADS->setChecked(false);

    for (int i = 0; i < Dialog.lvADS->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Row = Dialog.lvADS->topLevelItem(i);
        const std::string Name = Row->text(1).toStdString();
        SCOPED_TRACE(Name);
        Dialog.lvADS->clearSelection();
        Row->setSelected(true);
        const TNamedStream& St = Dialog.Streams()[static_cast<std::size_t>(Dialog.SelectedStream())];
        QString Theirs;
        QProcess P;
        P.start("/usr/bin/ntfscat", {"-f", "-n", QString::fromStdString(Name), Image, "/Docs/s.txt"});
        ASSERT_TRUE(P.waitForFinished(30000));
        const QByteArray Oracle = P.readAllStandardOutput();
        ASSERT_EQ(St.Size, Oracle.size());
        EXPECT_EQ(St.Type, 0x80);
        EXPECT_EQ(Row->text(0), "0x80");
        // Hints: the type in decimal over the first column, the exact byte
        // count over the size of a stream of 1 KiB or more, none elsewhere;
        // answered only for the open dialog.
        {
            const QRect Cell0 = Dialog.lvADS->visualItemRect(Row);
            const QPoint OverType(Dialog.lvADS->columnViewportPosition(0) + 2, Cell0.center().y());
            const QPoint OverSize(Dialog.lvADS->columnViewportPosition(2) + 2, Cell0.center().y());
            const QPoint OverName(Dialog.lvADS->columnViewportPosition(1) + 2, Cell0.center().y());
            QString Hint = "unchanged";
            EXPECT_FALSE(PropertiesShowHint(Dialog.lvADS->viewport(), OverType, Hint));
            PropertiesDialog = &Dialog;
            EXPECT_TRUE(PropertiesShowHint(Dialog.lvADS->viewport(), OverType, Hint));
            EXPECT_EQ(Hint, "128");
            EXPECT_TRUE(PropertiesShowHint(Dialog.lvADS->viewport(), OverSize, Hint));
            EXPECT_EQ(Hint.toStdString(), St.Size >= 1024 ? FormatBytes(St.Size) : std::string());
            EXPECT_TRUE(PropertiesShowHint(Dialog.lvADS->viewport(), OverName, Hint));
            EXPECT_TRUE(Hint.isEmpty());
            Hint = "its own";
            EXPECT_TRUE(PropertiesShowHint(Dialog.ADSViewer->viewport(), OverType, Hint));
            EXPECT_EQ(Hint, "its own");
            EXPECT_FALSE(PropertiesShowHint(Dialog.btnOk, OverType, Hint));
            PropertiesDialog = nullptr;
        }
        // The view holds the stream's bytes; go-to lands on the byte.
        ASSERT_TRUE(Dialog.ADSViewer->isVisibleTo(&Dialog));
        EXPECT_EQ(Dialog.ADSViewer->FileSize(), Oracle.size());
        EXPECT_EQ(Dialog.ADSViewer->BytesPerSector(), 512);
        const std::int64_t Target = Oracle.size() > 4096 ? 4100 : Oracle.size() - 1;
        Dialog.GoToStream(Target, static_cast<int>(TGotoType::gtByte));
        Dialog.ADSViewer->Model().LoadBufferAt(Target);
        EXPECT_EQ(Dialog.ADSViewer->Model().GetHex(Target),
                  QString("%1").arg(static_cast<unsigned char>(Oracle[Target]), 2, 16, QChar('0')).toUpper().toStdString());
        // Save to file writes the bytes, never over an existing file.
        const QString Out = Dir.path() + "/" + QString::fromStdString(Name) + ".dat";
        EXPECT_EQ(Dialog.SaveStreamTo(Out.toStdString()), "");
        QFile F(Out);
        ASSERT_TRUE(F.open(QIODevice::ReadOnly));
        EXPECT_EQ(F.readAll(), Oracle);
        F.close();
        EXPECT_EQ(Dialog.SaveStreamTo(Out.toStdString()), Lang_s_FileExists[0]);
        ASSERT_TRUE(F.open(QIODevice::ReadOnly));
        EXPECT_EQ(F.readAll(), Oracle);
        F.close();
        // Never onto the source image, nor through a link to it.
        const QString Link = Dir.path() + "/link-" + QString::fromStdString(Name);
        ASSERT_TRUE(QFile::link(Image, Link));
        EXPECT_EQ(Dialog.SaveStreamTo(Image.toStdString()), Lang_e_Message[2]);
        EXPECT_EQ(Dialog.SaveStreamTo(Link.toStdString()), Lang_e_Message[2]);
    }
    EXPECT_GE(Messages.size(), 1u);  // the success boxes

    // The hex viewer's MFT row of the file's record opens the file's properties.
    THexViewerInfo Hex;
    Hex.DriveInfo = Drives->Get(Drive);
    TfHexViewer Viewer(Hex, 0);
    Viewer.show();
    Wait(20);
    QAbstractItemModel* M = Viewer.vstRightInfo->model();
    const std::int64_t Record = Files->List[static_cast<std::size_t>(S)].FileInfo.FirstCluster;
    QModelIndex Row;
    for (int r = 1; r < M->rowCount() && !Row.isValid(); ++r)
        for (int c = 0; c < M->rowCount(M->index(r, 0)); ++c)
            if (M->index(c, 0, M->index(r, 0)).data().toString() == QString::number(Record))
                Row = M->index(c, 0, M->index(r, 0));
    ASSERT_TRUE(Row.isValid());
    Viewer.vstRightInfo->setCurrentIndex(Row);
    ASSERT_TRUE(Viewer.actRightInfoProperties->isEnabled());
    QString Title, Location;
    ObjectInfoOnGetFileLocation = [](const TFile&, std::string& ALocation) { ALocation = "streams.img/Docs"; };
    AnswerNextModal([&](QWidget* W) {
        if (auto* P = qobject_cast<TfProperties*>(W)) {
            Title = P->windowTitle();
            Location = P->edFileLocation->text();
            P->btnCancel->click();
        }
    });
    Viewer.actRightInfoProperties->trigger();
    ObjectInfoOnGetFileLocation = nullptr;
    EXPECT_TRUE(Title.contains("s.txt")) << Title.toStdString();
    EXPECT_EQ(Location, "streams.img/Docs");
    Folders->AssignTreeView(nullptr);
}

// Pictures of every page on the bundled sample (opt-in, see ShootPages;
// the NTFS stream pages are taken by the streams test).
TEST_F(PropertiesTest, Screenshots)
{
    const char* Folder = std::getenv("VELMORA_PROPERTIES_SCREENSHOTS");
    if (!Folder)
        GTEST_SKIP() << "VELMORA_PROPERTIES_SCREENSHOTS not set";
    TMemoryFolderTree Tree;
    Folders->AssignTreeView(&Tree);
    auto Shoot = [](const TPropertiesInfo& AInfo, const char* AName) {
        TfProperties Dialog(AInfo, true);
        Dialog.show();
        ShootPages(Dialog, AName);
    };
    const int Sample = MountAndAnalyse(VELMORA_BINARY_DIR "/samples/sample.img");
    ASSERT_GE(Sample, 0);
    Shoot(DriveObject(Drives->Get(Sample)), "sample-drive");
    for (int n = 0; n < Drives->Count(); ++n)
        if (!Drives->IsPhysical(n))
            Shoot(DriveObject(Drives->Get(n)), ("sample-volume" + std::to_string(n)).c_str());
    for (std::size_t i = 0; i < Files->List.size(); ++i)
        if (!Files->List[i].FileInfo.blnFolder && !TFiles::IsRootDir(Files->List[i].FileInfo)) {
            TPropertiesInfo F;
            F.PropertiesObject = TPropertiesObject::poFile;
            F.FileNumber = static_cast<std::int32_t>(i);
            F.Location = "/";
            Shoot(F, "sample-file");
            break;
        }
    Shoot(TPropertiesInfo{}, "computer");
    Folders->AssignTreeView(nullptr);
}

// The RAID page of a RAID 5 set over five images: lists per type, members
// moved as a block, and OK writing the layout back.
TEST_F(PropertiesTest, RaidPageFillsPerTypeMovesMembersAndWritesBack)
{
    std::vector<std::int32_t> Members;
    for (int i = 0; i < 5; ++i) {
        const QString Image = Dir.path() + QString("/m%1.img").arg(i);
        QFile F(Image);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_TRUE(F.resize(4 << 20));
        F.close();
        ASSERT_TRUE(Drives->Mount(Image.toStdString()));
        for (int n = 0; n < Drives->Count(); ++n)
            if (Drives->IsPhysical(n) && Drives->Get(n)->Drive == Image.toStdString())
                Members.push_back(n);
    }
    ASSERT_EQ(Members.size(), 5u);
    TRaidInfo R;
    R.RaidType = TRaidType::rt5;
    R.BlockOrder = TRaidBlockOrder::rboLeftAsynchronous;
    R.BlockSize = 65536;
    R.Status = TRaidStatus::rsGood;
    for (std::int32_t M : Members)
        R.Disks.push_back({M, 0, 0});
    const std::int32_t Set = Drives->CreateRaidPhysical(R);
    ASSERT_GE(Set, 0);
    TDriveInfo* D = Drives->Get(Set);
    D->DefaultRaidInfo = R;
    for (std::int32_t M : Members)
        Drives->Get(M)->DriveIcon = SystemIcons->DiskNormal;
    TfProperties Dialog(DriveObject(D), true);
    Dialog.show();
    // Each member row shows its drive's 16-pixel icon.
    for (int i = 0; i < Dialog.lvRaidDrives->topLevelItemCount(); ++i)
        EXPECT_FALSE(Dialog.lvRaidDrives->topLevelItem(i)->icon(0).isNull()) << i;
    const auto& Pages = Dialog.ShownPages();
    ASSERT_TRUE(std::any_of(Pages.begin(), Pages.end(), [](const TShownPage& P) {
        return P.Page == TPropertiesPage::ppRaid && P.Editable;
    }));
    Dialog.pcMain->setCurrentWidget(Dialog.tsRaid);
    ShootPages(Dialog, "raid");
    EXPECT_EQ(Dialog.cbRaidType->currentData().toInt(), static_cast<int>(TRaidType::rt5));
    EXPECT_EQ(Dialog.cbRaidBlockOrder->currentData().toInt(), static_cast<int>(TRaidBlockOrder::rboLeftAsynchronous));
    EXPECT_FALSE(Dialog.cbRaidDisksInGroup->isEnabled());
    EXPECT_FALSE(Dialog.cbRaidParityGroupOffset->isEnabled());
    // RAID 50 offers groups and the parity group offset; back to 5 does not.
    Dialog.cbRaidType->setCurrentIndex(Dialog.cbRaidType->findData(static_cast<int>(TRaidType::rt50)));
    EXPECT_TRUE(Dialog.cbRaidDisksInGroup->isEnabled());
    EXPECT_EQ(Dialog.cbRaidParityGroupOffset->count(), 2);
    EXPECT_TRUE(Dialog.cbRaidParityGroupOffset->isEnabled());
    Dialog.cbRaidType->setCurrentIndex(Dialog.cbRaidType->findData(static_cast<int>(TRaidType::rt5)));
    EXPECT_FALSE(Dialog.cbRaidDisksInGroup->isEnabled());
    EXPECT_FALSE(Dialog.cbRaidParityGroupOffset->isEnabled());
    Dialog.cbRaidBlockOrder->setCurrentIndex(Dialog.cbRaidBlockOrder->findData(static_cast<int>(TRaidBlockOrder::rboLeftAsynchronous)));
    Dialog.cbRaidBlockSize->setCurrentIndex(Dialog.cbRaidBlockSize->findData(65536));
    // Rows 2 and 4 of 5 up: 2, 4, 1, 3, 5.
    Dialog.lvRaidDrives->topLevelItem(1)->setSelected(true);
    Dialog.lvRaidDrives->topLevelItem(3)->setSelected(true);
    ASSERT_TRUE(Dialog.actRaidUp->isEnabled());
    Dialog.actRaidUp->trigger();
    std::vector<std::int32_t> Order;
    for (const TRaidDisk& M : Dialog.RaidDisks())
        Order.push_back(M.DriveNumber);
    EXPECT_EQ(Order, (std::vector<std::int32_t>{Members[1], Members[3], Members[0], Members[2], Members[4]}));
    // A member's size shrinks the set: the disk's sector count follows.
    Dialog.lvRaidDrives->clearSelection();
    Dialog.lvRaidDrives->topLevelItem(0)->setSelected(true);
    Dialog.edRaidDiskSize->selectAll();
    QTest::keyClicks(Dialog.edRaidDiskSize, "1048576");
    Dialog.btnOkClick();
    ASSERT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(D->RaidInfo.Disks[0].DriveNumber, Members[1]);
    EXPECT_EQ(D->RaidInfo.Disks[0].Size, 1048576);
    EXPECT_EQ(D->RaidInfo.Status, TRaidStatus::rsUnknown);
    EXPECT_EQ(D->SectorsCount, TRaid::GetSize(D->RaidInfo) / D->BytesPerSector);
    // Reset refills from the detected layout and clears the changed state:
    // OK then writes the detected layout with its detected status (and the
    // detected sector count, 0 here: whole-disk members give no size).
    TfProperties Again(DriveObject(D), true);
    Again.show();
    Again.pcMain->setCurrentWidget(Again.tsRaid);
    Again.btnResetClick();
    EXPECT_EQ(Again.pcMain->currentWidget(), Again.tsRaid);
    EXPECT_FALSE(Again.PropertiesChanged());
    Again.btnOkClick();
    ASSERT_EQ(Again.result(), QDialog::Accepted);
    EXPECT_EQ(D->RaidInfo.Status, TRaidStatus::rsGood);
    EXPECT_EQ(D->RaidInfo.Disks[0].DriveNumber, Members[0]);
    EXPECT_EQ(D->RaidInfo.Disks[0].Size, 0);
    EXPECT_EQ(D->SectorsCount, TRaid::GetSize(R) / D->BytesPerSector);
}

// The window's Properties actions are offered and open the dialog: the
// folder tree's on the computer node, the file list's on a mounted volume.
TEST_F(PropertiesTest, TheWindowsPropertiesActionsOpenTheDialog)
{
    if (!QFileInfo::exists("/usr/sbin/mkfs.fat"))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat";
    const QString Image = Dir.path() + "/fat.img";
    ASSERT_TRUE(RunTool("/usr/sbin/mkfs.fat", {"-F", "16", "-C", Image, "20000"}));
    TfMain Main(nullptr, {});
    Main.show();
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    Main.CheckActionsEnabled();
    for (const char* Name : {"actProperties", "actFoldersProperties"}) {
        SCOPED_TRACE(Name);
        ASSERT_NE(Main.Action(Name), nullptr);
        EXPECT_TRUE(Main.Action(Name)->isEnabled());
        QString Caption;
        int Pages = 0;
        AnswerNextModal([&](QWidget* W) {
            if (auto* P = qobject_cast<TfProperties*>(W)) {
                Caption = P->windowTitle();
                Pages = P->pcMain->count();
                P->btnCancel->click();
            }
        });
        Main.Action(Name)->trigger();
        EXPECT_GT(Pages, 0);
        EXPECT_FALSE(Caption.isEmpty());
        EXPECT_EQ(PropertiesDialog, nullptr);
    }
}

// The recovery list's Properties shows the row's file with the folder it
// was found in.
TEST_F(PropertiesTest, TheRecoveryListsPropertiesShowTheFilesLocation)
{
    if (!QFileInfo::exists("/usr/sbin/mkfs.fat"))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat";
    const QString Image = Dir.path() + "/fat.img";
    ASSERT_TRUE(RunTool("/usr/sbin/mkfs.fat", {"-F", "16", "-C", Image, "20000"}));
    ASSERT_TRUE(Drives->Mount(Image.toStdString()));
    TFileInfo F;
    TFiles::ClearInfo(F, 0);
    F.strName = "found.txt";
    F.aSize = 10;
    F.aDriveNumber = Drives->Count() - 1;
    const std::int32_t N = Files->Add(F, 5, false);
    TfrRecoveryList List(nullptr);
    List.OnGetSelectedListItems = [N] { return std::vector<TShownItem>{{N, 0}}; };
    List.OnGetFileLocation = [](const TFile&, std::string& ALocation) { ALocation = "fat.img/Docs"; };
    List.AddFiles();
    List.lvIcons->selectionModel()->select(List.lvIcons->model()->index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(List.actProperties->isEnabled());
    QString Name, Location;
    AnswerNextModal([&](QWidget* W) {
        if (auto* P = qobject_cast<TfProperties*>(W)) {
            Name = P->edFileName->text();
            Location = P->edFileLocation->text();
            P->btnCancel->click();
        }
    });
    List.actProperties->trigger();
    EXPECT_EQ(Name, "found.txt");
    EXPECT_EQ(Location, "fat.img/Docs");
}
