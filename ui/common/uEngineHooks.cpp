#include "ui/common/uEngineHooks.h"

#include "recovery/ui/uFileExists.h"

#include "core/e_uHooks.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgress.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QUrl>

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

void ProcessPendingEvents()
{
    static QElapsedTimer Since;
    if (Since.isValid() && Since.elapsed() < ProcessEventsIntervalMs)
        return;
    Since.start();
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
