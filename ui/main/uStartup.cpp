#include "ui/main/uStartup.h"

#include "core/e_uFiles.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSystemInfo.h"
#include "core/uSettingVars.h"
#include "fs/windows/e_uSignatures.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/main/uCommandChannel.h"
#include "ui/main/uMain.h"
#include "ui/main/uSplash.h"
#include "ui/main/uSystemIcons.h"

#include <QApplication>
#include <QDateTime>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace {

bool InstancesCreated = false;
std::vector<std::string> CreatedModules;

// The models hand out icon numbers of the shared lists.
void PublishModelIcons()
{
    if (!SystemIcons)
        return;
    ModelIcons.FileNormal = SystemIcons->FileNormal;
    ModelIcons.FileDeleted = SystemIcons->FileDeleted;
    ModelIcons.FolderNormal = SystemIcons->FolderNormal;
    ModelIcons.FolderDeleted = SystemIcons->FolderDeleted;
    ModelIcons.RecycleBin = SystemIcons->RecycleBin;
    ModelIcons.DeepAnalyse = SystemIcons->DeepAnalyse;
    ModelIcons.MyComputer = SystemIcons->MyComputer;
    ModelIcons.DiskNormal = SystemIcons->DiskNormal;
    ModelIcons.DiskMounted = SystemIcons->DiskMounted;
    ModelIcons.DiskRemovable = SystemIcons->DiskRemovable;
    ModelIcons.GetFileIcon = [](const std::string& AName, bool ADeleted) {
        return SystemIcons ? SystemIcons->GetFileIcon(AName, ADeleted) : -1;
    };
    ModelIcons.GetFolderIconByFullPath = [](const std::string& APath) {
        return SystemIcons ? SystemIcons->GetFolderIconByFullPath(APath, false) : -1;
    };
}

}  // namespace

const std::vector<TInstanceStep>& ProgramInstanceSteps()
{
    // Modules whose instances are not built yet (the analysers other than
    // the signature table, RAID, the preview readers, the saved-analysis
    // file, the recovery link) join this table at their place when they land.
    static const std::vector<TInstanceStep> Steps = {
        {"uSystemIcons", [] { SystemIcons = new TSystemIcons(); },
         [] {
             delete SystemIcons;
             SystemIcons = nullptr;
         }},
        {"e_uSignatures", [] { FileSignatures = new TFileSignatures(); },
         [] {
             delete FileSignatures;
             FileSignatures = nullptr;
         }},
        // Files, then Folders, then Drives.
        {"e_uFiles", [] { CreateEngineModels(); }, [] { FreeEngineModels(); }},
        {"e_uGeneral",
         [] {
             frGeneral = new TfrGeneral();
             if (SystemIcons)
                 SystemIcons->CreateSystemImageList();
             PublishModelIcons();
         },
         [] {
             ModelIcons = TModelIcons();
             delete frGeneral;
             frGeneral = nullptr;
         }},
    };
    return Steps;
}

void CreateProgramInstances()
{
    if (InstancesCreated)
        return;
    InstancesCreated = true;
    CreatedModules.clear();
    for (const TInstanceStep& S : ProgramInstanceSteps()) {
        try {
            S.Create();
            CreatedModules.push_back(S.Module);
        } catch (...) {
        }
    }
}

void FreeProgramInstances()
{
    if (!InstancesCreated)
        return;
    const auto& Steps = ProgramInstanceSteps();
    for (auto It = Steps.rbegin(); It != Steps.rend(); ++It) {
        try {
            It->Free();
        } catch (...) {
        }
    }
    CreatedModules.clear();
    InstancesCreated = false;
}

bool ProgramInstancesCreated() { return InstancesCreated; }
const std::vector<std::string>& CreatedInstanceModules() { return CreatedModules; }

int RunProgram(int argc, char* argv[])
{
    try {
        const std::string Argument = argc > 1 && argv[1] ? argv[1] : "";
        const QString ChannelPath = DefaultChannelPath();
        // A running instance takes the argument; this start ends at once,
        // before any window exists.
        if (SendCommandToRunningInstance(ChannelPath, Argument) == TSendResult::srSent)
            return 0;

        QApplication App(argc, argv);
        QApplication::setApplicationName("Velmora");
        QApplication::setApplicationDisplayName("Velmora 3.1");
        TCommandServer Server(ChannelPath);
        if (Server.Listen() == TCommandServer::TListenResult::lrAlreadyRunning) {
            // Another first start won the race.
            SendCommandToRunningInstance(ChannelPath, Argument);
            return 0;
        }
        // Without a safe place for the channel the program still runs, as
        // the only instance that can take commands is this one.

        CreateProgramInstances();
        InstallWindowHooks();
        auto* Splash = new TfSplash();
        Splash->show();
        Splash->repaint();
        const qint64 SplashShownAt = QDateTime::currentMSecsSinceEpoch();
        SetCurrentDirToAppPath();
        try {
            DetectWindowsVersion();
        } catch (...) {
        }
        const QRect Screen = QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->availableGeometry()
                                 : QRect();
        LoadSettings(Screen.width(), Screen.height());

        QStringList Arguments;
        for (int i = 1; i < argc; ++i)
            Arguments << QString::fromLocal8Bit(argv[i]);
        int Result = 0;
        {
            TfMain Main(&Server, Arguments);
            Main.SetSplash(Splash, SplashShownAt);
            Main.show();
            // VELMORA_QUIT_AFTER_MS lets scripted checks start and end the program.
            if (const char* Ms = std::getenv("VELMORA_QUIT_AFTER_MS"))
                QTimer::singleShot(std::atoi(Ms), &Main, [&Main] {
                    Main.FormClose();
                    QApplication::quit();
                });
            Result = App.exec();
            Main.FormClose();  // also when the loop ended without a close
        }
        Server.Close();
        FreeProgramInstances();
        ClearFormPositions();
        return Result;
    } catch (...) {
        return 0;
    }
}
