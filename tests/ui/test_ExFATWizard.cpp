// The analysis wizard's full analysis of a disk whose exFAT partition lost
// its partition table entry and both boot regions
// (tests/fixtures/exfat/lost-disk with sectors 0 and 2048-2071 wiped): the
// found exFAT sub-drive shows its folders in the tree. A screenshot of the
// window is saved (VELMORA_EXFAT_SCREENSHOT names the file; the scratch
// folder otherwise).
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uMain.h"
#include "ui/main/uMasterPages.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

}  // namespace

// Drives the real main window and wizard from outside and checks what the analysis leaves behind.
// The image is unpacked and damaged on disk first, then mounted, so the drive list first reads it
// in its damaged state. A polling timer then answers the wizard page by page while the test waits
// for it to close. Last, the results are read from the global Drives and Folders and from the
// tree. The settings and analysis globals are reset only after the window's scope has ended.
TEST(ExFATWizard, FullAnalysisFindsTheLostVolumeAndShowsItsFolders)
{
    EnsureApp();
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Img = Dir.path() + "/lost.img";
    {
        QProcess P;
        P.setStandardOutputFile(Img);
        P.start("xz", {"-dc", VELMORA_SOURCE_DIR "/tests/fixtures/exfat/lost-disk.img.xz"});
        if (!P.waitForFinished(30000) || P.exitCode() != 0)
            VELMORA_SKIP_MISSING() << "xz missing or the fixture unreadable";
    }
    {
        QFile F(Img);
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        const QByteArray Zero(512, '\0');
        F.seek(0);
        F.write(Zero);  // the partition table
        // Each boot region is 12 sectors long, main then backup, so 24 sectors from 2048 cover
        // both: the last pass, s = 23, clears sector 2071 at byte 1,060,352.
        for (int s = 0; s < 24; ++s) {
            F.seek((2048 + s) * 512ll);
            F.write(Zero);  // both boot regions
        }
    }
    SetSettingsFileName((Dir.path() + "/Settings.ini").toStdString());
    MainDontAskOnClose = true;
    MainLanguage = "English";
    SetAppPath(VELMORA_BINARY_DIR "/");
    InstallWindowHooks();
    {
        TfMain Main(nullptr, {});
        Main.resize(1100, 700);
        Main.show();
        Wait(50);
        const int Before = Drives->Count();
        ASSERT_TRUE(Drives->Mount(Img.toStdString()));
        ASSERT_GT(Drives->Count(), Before);
        // New drives are appended, so the count before mounting is the index of the first one
        // added: with 3 drives before, the disk is number 3.
        const int Disk = Before;
        Wait(50);
        const TTreeNode Root = Folders->GetRootNode(Disk);
        ASSERT_NE(Root, nullptr);

        // The wizard: a full analysis for exFAT only, then Finish.
        bool Started = false, Finished = false;
        QTimer Poll;
        QObject::connect(&Poll, &QTimer::timeout, [&] {
            TfAnalyseMaster* M = AnalyseMaster();
            // A message box comes before the wizard: it is answered with Ok and the tick ends, so
            // no wizard page is touched beneath a modal box.
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (Box->button(QMessageBox::Ok)) Box->button(QMessageBox::Ok)->click();
                return;
            }
            if (!M || !M->isVisible()) return;
            if (M->ActivePage() == 2 && !Started) {
                // The page stays up for several 20 ms ticks; the flag keeps a later tick from
                // queuing a second Next.
                Started = true;
                M->frmMasterAnalyseType->rbFull->click();
                // Leaves only box 1 checked, whatever the defaults were; empty slots are skipped.
                // The check on AnalyseTypes below confirms that this box means exFAT.
                for (int k = 0; k < 10; ++k)
                    if (QCheckBox* B = M->frmMasterAnalyseType->FBoxes[k]) B->setChecked(k == 1);
                if (M->frmMasterAnalyseType->cbDeep) M->frmMasterAnalyseType->cbDeep->setChecked(false);
                // The click is queued, not made here, so this handler returns first and the poll
                // is not held up inside whatever the click starts.
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            } else if (M->ActivePage() == 4 && !Finished) {
                Finished = true;
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            }
        });
        Poll.start(20);
        TFolderTreeAdapter* T = Main.FolderTree();
        T->Select(Root);
        T->Expand(Root);
        // Finished is set before the queued click runs, so the wizard must also be gone before the
        // results are read.
        ASSERT_TRUE(WaitFor([&] { return Finished && !AnalyseMaster(); }, 60000));
        Poll.stop();
        EXPECT_TRUE(PartRecAnalyseInfo.AnalyseTypes.Has(TPartRecAnalyseType::atExFAT));

        // One exFAT sub-drive with the cluster size inferred, holding the
        // folders written.
        int Sub = -1;
        for (const std::int32_t s : Drives->Get(Disk)->SubDrives)
            if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsExFAT) Sub = s;
        ASSERT_GE(Sub, 0);
        // 8 sectors of 512 bytes make clusters of 4096 bytes; the boot sector that would state
        // this was wiped.
        EXPECT_EQ(Drives->Get(Sub)->exFATInfo.SectorsPerCluster, 8);
        const TTreeNode SubNode = Folders->GetRootNode(Sub);
        ASSERT_NE(SubNode, nullptr);
        T->Expand(Root);
        T->Select(SubNode);
        T->Expand(SubNode);
        ASSERT_TRUE(WaitFor([&] { return ChildByText(T, SubNode, "Gamma") != nullptr; }, 5000));
        for (const char* Name : {"Alpha", "Beta", "Gamma"}) EXPECT_NE(ChildByText(T, SubNode, Name), nullptr) << Name;
        const TTreeNode Alpha = ChildByText(T, SubNode, "Alpha");
        if (Alpha) {
            T->Expand(Alpha);
            T->Select(Alpha);
        }
        Wait(500);
        const char* Env = std::getenv("VELMORA_EXFAT_SCREENSHOT");
        const QString Shot = Env ? QString(Env) : QString(VELMORA_BINARY_DIR "/test-scratch/exfat-wizard.png");
        // Saving an image does not create missing folders, so the target folder is made first.
        QDir().mkpath(QFileInfo(Shot).path());
        EXPECT_TRUE(Main.grab().save(Shot));
        Main.close();
    }
    SetSettingsFileName("");
    SetAppPath("");
    Analysing = false;
    PartRecAnalyseInfo = {};
}
