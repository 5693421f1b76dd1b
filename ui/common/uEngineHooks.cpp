#include "ui/common/uEngineHooks.h"

#include "recovery/ui/uFileExists.h"

#include "core/e_uHooks.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgress.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QThread>
#include <QUrl>

#include <cstdint>
#include <ctime>

std::string MimeTypeName(const std::string& AExtension)
{
    try {
        if (AExtension.empty() || AExtension.find_first_of("/\\") != std::string::npos)
            return std::string();
        static const QMimeDatabase Database;
        const QMimeType Type = Database.mimeTypeForFile(
            "file." + QString::fromStdString(AExtension), QMimeDatabase::MatchExtension);
        if (!Type.isValid() || Type.isDefault())
            return std::string();
        return Type.comment().toStdString();
    } catch (...) {
        return std::string();
    }
}

namespace {

// The scans ask at every position they test, so the asking must cost
// little: the coarse clock takes a few nanoseconds a read (a fine one
// several times that), and its few milliseconds of resolution are well
// under the interval.
std::int64_t CoarseMilliseconds()
{
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
    return static_cast<std::int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

}  // namespace

void ProcessPendingEvents()
{
    // A reader on a worker thread has no window events to run.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    static std::int64_t Last = -1;
    const std::int64_t Now = CoarseMilliseconds();
    if (Last >= 0 && Now - Last < ProcessEventsIntervalMs)
        return;
    Last = Now;
    QCoreApplication::processEvents();
}

void InstallWindowHooks()
{
    InstallRecoveryDialogHooks();
    EngineHooks::ShowMessageBox = [](const std::string& AText, int AFlags, int ADefault) {
        return ShowMessageBoxQt(AText, AFlags, ADefault);
    };
    EngineHooks::ShowQuestion = [](const std::string& AMsg, const std::string& ACheckText,
                                   int AIcon, int AButtons, bool& AChecked, bool AOnlyOnOK) {
        return MessageDlgWithCheckBox(AMsg, ACheckText, AIcon, AButtons, AChecked, AOnlyOnOK);
    };
    EngineHooks::ShowProgress = [](const std::string& ACaption,
                                   const EngineHooks::TProgressWork& AWork) {
        if (!AWork || IsProgressShowing())
            return false;
        bool Cancelled = false, Result = false;
        ShowProgress(
            nullptr, ACaption,
            [&] {
                Result = AWork([&](double AFraction) {
                    SetProgress(AFraction);
                    ProcessPendingEvents();
                    return !Cancelled;
                });
            },
            [&] { Cancelled = true; }, nullptr);
        return Result;
    };
    EngineHooks::ProcessMessages = [] { ProcessPendingEvents(); };
    EngineHooks::GetTypeName = [](const std::string& AExtension) { return MimeTypeName(AExtension); };
    // ShellOpen has checked the address: a web or mail link, or a folder.
    EngineHooks::OpenUrl = [](const std::string& AUrl) {
        const QUrl Url(QString::fromStdString(AUrl), QUrl::StrictMode);
        return Url.isValid() && QDesktopServices::openUrl(Url);
    };
    EngineHooks::BrowseForFolder = [] {
        return QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                 QFileDialog::ShowDirsOnly)
            .toStdString();
    };
}
