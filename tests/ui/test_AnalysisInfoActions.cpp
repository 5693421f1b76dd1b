// The File menu's "Save Analysis Information" and "Load Analysis
// Information" on a FAT image made by mkfs.fat and mtools: Save stays
// disabled until a drive is analysed, the save dialog offers the default
// name, and a fresh window that loads the file lists the found entries
// without analysing again. With VELMORA_DAI_SCREENSHOT=file.png the fresh
// window after the load is saved as a picture.
#include "TestSupport.h"
#include "UiWindowTest.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "recovery/e_uSaveAnalysisInfo.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString MakeFatImage(const QString& ADir)
{
    const QString Img = ADir + "/fat.img";
    if (!RunTool("mkfs.fat", {"-C", "-F", "16", "-n", "DAIWIN", Img, "16384"}))
        return {};
    QFile F(ADir + "/a.txt");
    F.open(QIODevice::WriteOnly);
    F.write(QByteArray(3000, 'a'));
    F.close();
    bool Ok = RunTool("mmd", {"-i", Img, "::/DOCS"});
    for (const char* Name : {"::/DOCS/Report.txt", "::/DOCS/Old.txt", "::/Top.txt"})
        Ok = Ok && RunTool("mcopy", {"-i", Img, ADir + "/a.txt", Name});
    Ok = Ok && RunTool("mdel", {"-i", Img, "::/DOCS/Old.txt"});
    return Ok ? Img : QString();
}

// Answers, until stopped, every file dialog with AFile and every message
// box with OK; remembers the name the save dialog offered.
struct TAnswers {
    QString File;
    QString Offered;
    QStringList Dialogs;
    QStringList Messages;
    QTimer Poll;
    QWidget* Answered = nullptr;
    TAnswers()
    {
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            QWidget* W = QApplication::activeModalWidget();
            if (auto* D = qobject_cast<QFileDialog*>(W)) {
                if (D == Answered)
                    return;
                Answered = D;
                Dialogs << D->objectName();
                D->setDirectory(QFileInfo(File).absolutePath());
                if (auto* Edit = D->findChild<QLineEdit*>("fileNameEdit")) {
                    Offered = Edit->text();
                    Edit->setText(QFileInfo(File).fileName());
                } else {
                    D->selectFile(File);
                }
                QMetaObject::invokeMethod(D, "accept", Qt::QueuedConnection);
            } else if (auto* Box = qobject_cast<QMessageBox*>(W)) {
                if (Box == Answered)
                    return;
                Answered = Box;
                Messages << Box->text();
                if (Box->button(QMessageBox::Ok))
                    Box->button(QMessageBox::Ok)->click();
            }
        });
        Poll.start(20);
    }
};

class AnalysisInfoActions : public TWindowTest {};

}  // namespace

TEST_F(AnalysisInfoActions, SaveThenLoadInAFreshWindow)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    const QString Saved = Dir.path() + "/run.dai";
    std::size_t EntriesBefore = 0;
    {
        TfMain Main(nullptr, {});
        Main.show();
        Wait(50);
        EXPECT_FALSE(Main.Action("actSaveAnalysisInfo")->isEnabled());
        EXPECT_TRUE(Main.Action("actLoadAnalysisInfo")->isEnabled());
        ASSERT_TRUE(Drives->Mount(Img.toStdString()));
        const int Drive = Drives->Count() - 1;
        Wait(50);
        const TTreeNode Root = Folders->GetRootNode(Drive);
        ASSERT_NE(Root, nullptr);
        Main.FolderTree()->Select(Root);
        Folders->AnalyseNode(Root, false);
        Main.CheckActionsEnabled();
        ASSERT_TRUE(Main.Action("actSaveAnalysisInfo")->isEnabled());
        for (const TFile& F : Files->List)
            EntriesBefore += F.ParentCluster != FileMarkers::Unselected && !TFiles::IsDeepAnalyse(F.FileInfo);
        ASSERT_GE(EntriesBefore, 3u);

        TAnswers Answers;
        Answers.File = Saved;
        Main.Action("actSaveAnalysisInfo")->trigger();
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Saved); }, 5000));
        Wait(100);
        EXPECT_EQ(Answers.Dialogs, QStringList{"sdAnalysisInfo"});
        EXPECT_EQ(Answers.Offered, QString::fromStdString(TSaveAnalysisInfo::GetDefaultFileName("dai")));
        ASSERT_EQ(Answers.Messages.size(), 1);
        EXPECT_TRUE(Answers.Messages[0].startsWith(QString::fromStdString(Lang_s_SaveAnalysisInfo[6])));
        Main.close();
    }
    // A new run: fresh models, the image mounted, nothing analysed.
    if (Folders)
        Folders->AssignTreeView(nullptr);
    FreeEngineAnalysers();
    FreeEngineModels();
    CreateEngineModels();
    CreateEngineAnalysers();
    TfMain Main(nullptr, {});
    Main.resize(1100, 700);
    Main.show();
    Wait(50);
    ASSERT_TRUE(Drives->Mount(Img.toStdString()));
    const int Drive = Drives->Count() - 1;
    Wait(50);
    const TTreeNode Root = Folders->GetRootNode(Drive);
    ASSERT_NE(Root, nullptr);
    Main.CheckActionsEnabled();
    EXPECT_FALSE(Main.Action("actSaveAnalysisInfo")->isEnabled());
    {
        TAnswers Answers;
        Answers.File = Saved;
        Main.Action("actLoadAnalysisInfo")->trigger();
        Wait(200);
        EXPECT_EQ(Answers.Dialogs, QStringList{"odAnalysisInfo"});
        ASSERT_EQ(Answers.Messages.size(), 1);
        EXPECT_TRUE(Answers.Messages[0].startsWith(QString::fromStdString(Lang_s_SaveAnalysisInfo[8])));
    }
    EXPECT_EQ(Drives->Count(), Drive + 1);
    EXPECT_NE(Drives->List[static_cast<std::size_t>(Drive)].Analysed, TAnalyseInformation::aiNone);
    EXPECT_TRUE(Main.Action("actSaveAnalysisInfo")->isEnabled());
    std::size_t EntriesAfter = 0;
    for (const TFile& F : Files->List)
        EntriesAfter += F.ParentCluster != FileMarkers::Unselected && !TFiles::IsDeepAnalyse(F.FileInfo);
    EXPECT_EQ(EntriesAfter, EntriesBefore);
    // The loaded drive browses: its folder node opens onto the found files.
    Main.FolderTree()->Select(Root);
    Main.FolderTree()->Expand(Root);
    Wait(300);
    EXPECT_GE(Main.FolderTree()->ChildCount(Root), 1);
    EXPECT_GE(Main.frFileList->Model()->rowCount(), 2);
    if (const char* Shot = std::getenv("VELMORA_DAI_SCREENSHOT")) {
        Wait(300);
        EXPECT_TRUE(Main.grab().save(Shot));
    }
    Main.close();
}

// A full analysis may leave a drive searched (its deep state) with no file
// system analysed: that is analysis information to save as well, and the
// "Where are my files?" help follows it.
TEST_F(AnalysisInfoActions, SaveAndWhereAreOfferedForADriveOnlySearched)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    ASSERT_TRUE(Drives->Mount(Img.toStdString()));
    TDriveInfo* Info = Drives->Get(Drives->Count() - 1);
    ASSERT_NE(Info, nullptr);
    ASSERT_EQ(Info->Analysed, TAnalyseInformation::aiNone);
    Main.CheckActionsEnabled();
    Main.ShowWhereActions(true);
    EXPECT_FALSE(Main.Action("actSaveAnalysisInfo")->isEnabled());
    EXPECT_FALSE(Main.Action("actWhere")->isVisible());
    Info->DeepAnalysed = TAnalyseInformation::aiFull;
    Main.CheckActionsEnabled();
    Main.ShowWhereActions(true);
    EXPECT_TRUE(Main.Action("actSaveAnalysisInfo")->isEnabled());
    EXPECT_TRUE(Main.Action("actWhere")->isVisible());
    Main.close();
}
