#include "ui/main/uStartup.h"

#include "ui/common/uSecretStore.h"

#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSystemInfo.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uSignatures.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/common/uMessages.h"
#include "ui/main/uCommandChannel.h"
#include "ui/main/uMain.h"
#include "ui/main/uSplash.h"
#include "ui/main/uSystemIcons.h"

#include <QApplication>
#include <QDateTime>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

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

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the window closes
// in order (the settings are written, the channel's socket is removed)
// instead of the process ending in the middle.
int SignalPipe[2] = {-1, -1};
bool QuitRequested = false;

void OnQuitSignal(int)
{
    const char Byte = 1;
    (void)!write(SignalPipe[1], &Byte, 1);
}

class TQuitOnSignal {
public:
    TQuitOnSignal()
    {
        if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read);
        QObject::connect(Notifier, &QSocketNotifier::activated, [] {
            char Byte;
            while (read(SignalPipe[0], &Byte, 1) > 0) {
            }
            QuitRequested = true;
            if (fMain)
                fMain->FormClose();
            // exit(), not quit(): quit() asks the windows first and is
            // refused while a modal dialog or message box is open; exit()
            // ends every running event loop, nested ones included.
            QCoreApplication::exit(0);
        });
        struct sigaction Action {};
        Action.sa_handler = OnQuitSignal;
        sigemptyset(&Action.sa_mask);
        for (int Signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(Signal, &Action, nullptr);
    }
    ~TQuitOnSignal()
    {
        for (int Signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(Signal, SIG_DFL);
        delete Notifier;
        for (int& Fd : SignalPipe)
            if (Fd >= 0) {
                close(Fd);
                Fd = -1;
            }
    }
    TQuitOnSignal(const TQuitOnSignal&) = delete;
    TQuitOnSignal& operator=(const TQuitOnSignal&) = delete;

private:
    QSocketNotifier* Notifier = nullptr;
};

}  // namespace

const std::vector<TInstanceStep>& ProgramInstanceSteps()
{
    // Modules whose instances are not built yet (RAID, the preview readers, the saved-analysis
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
        // The analysers after the models.
        // The analysers (every row of the analyser table, then the
        // signature scan) after the models.
        {"e_uAnalyserTable", [] { CreateEngineAnalysers(); }, [] { FreeEngineAnalysers(); }},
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

namespace {

// Reports the first paint of the watched window: a zero timer runs after
// the paint and its flush to the screen have been dispatched.
class TFirstFrameReport : public QObject {
public:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (!FSeen && AEvent->type() == QEvent::Paint) {
            FSeen = true;
            QTimer::singleShot(0, AWatched, [AWatched] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                std::fprintf(stderr, "first-frame %lld\n",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                if (auto* Window = qobject_cast<TfMain*>(AWatched))
                    Window->FormClose();
                QApplication::quit();
            });
        }
        return false;
    }

private:
    bool FSeen = false;
};

}  // namespace

int RunProgram(int argc, char* argv[])
{
    try {
        // The running instance, and this one after start-up, work in the
        // program folder: a relative path is taken from where this start was made.
        std::string Argument = argc > 1 && argv[1] ? argv[1] : "";
        // "--open PATH" (the file managers' entry): PATH is one argument,
        // taken literally, and becomes the command that opens it.
        const bool OpenPath = Argument == "--open";
        if (OpenPath)
            Argument = OpenPathCommand(argc > 2 && argv[2] ? argv[2] : "");
        if (char* Here = getcwd(nullptr, 0)) {
            Argument = AbsoluteCommandPaths(Argument, Here);
            std::free(Here);
        }
        const QString ChannelPath = DefaultChannelPath();
        // A running instance takes the argument; this start ends at once,
        // before any window exists.
        if (SendCommandToRunningInstance(ChannelPath, Argument) == TSendResult::srSent)
            return 0;

        QApplication App(argc, argv);
        QApplication::setApplicationName("Velmora");
        QApplication::setApplicationDisplayName("Velmora 3.1");
        // Ending by a signal closes the window in order, too.
        TQuitOnSignal QuitOnSignal;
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
        InstallSecretStore();
        auto* Splash = new TfSplash();
        Splash->show();
        Splash->repaint();
        const qint64 SplashShownAt = QDateTime::currentMSecsSinceEpoch();
        SetCurrentDirToAppPath();
        // Number and date texts in the user's locale (the engine's default
        // is a fixed English form).
        LoadFormatSettingsFromLocale();
        try {
            DetectWindowsVersion();
            GetScreenColorDepth();  // measured once; the icons use it
        } catch (...) {
        }
        const QRect Screen = QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->availableGeometry()
                                 : QRect();
        LoadSettings(Screen.width(), Screen.height());

        QStringList Arguments;
        if (argc > 1)
            Arguments << QString::fromStdString(Argument);
        for (int i = OpenPath ? 3 : 2; i < argc; ++i)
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
            // VELMORA_FIRST_FRAME: once the window's first frame is painted,
            // its wall-clock time (ns since the epoch) goes to stderr as
            // "first-frame NS" and the program ends (the start-up bench).
            TFirstFrameReport FirstFrame;
            if (std::getenv("VELMORA_FIRST_FRAME"))
                Main.installEventFilter(&FirstFrame);
            // A signal during start-up ends the program before the loop.
            if (!QuitRequested)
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
