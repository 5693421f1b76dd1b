#include "ui/common/uSecretStore.h"

#include "core/e_uHooks.h"
#include "ui/common/uMessages.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

const char* const Service = "Velmora";
bool Missing = false;
bool Told = false;
// Keys that held a value when read: only those are removed when emptied,
// so that closing without a password never calls the keyring.
std::set<std::string> StoredKeys;

// Runs a job to its end; a keyring that does not answer within a few
// seconds counts as missing.
bool RunJob(QKeychain::Job& AJob)
{
    // The desktop keyring is reached over the session bus: without one
    // there is nothing to ask (and nothing to wait for).
    const char* Bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!Bus || !*Bus)
        return false;
    QEventLoop Loop;
    bool Finished = false;
    QObject::connect(&AJob, &QKeychain::Job::finished, &Loop, [&] {
        Finished = true;
        Loop.quit();
    });
    QTimer::singleShot(3000, &Loop, &QEventLoop::quit);
    AJob.setAutoDelete(false);
    AJob.start();
    if (!Finished)
        Loop.exec(QEventLoop::ExcludeUserInputEvents);
    return Finished;
}

bool IsMissingError(QKeychain::Error AError)
{
    return AError == QKeychain::NoBackendAvailable || AError == QKeychain::NotImplemented ||
           AError == QKeychain::OtherError || AError == QKeychain::AccessDenied;
}

}  // namespace

std::optional<std::string> LoadKeyringSecret(const std::string& AKey)
{
    try {
        QKeychain::ReadPasswordJob Job(Service);
        Job.setKey(QString::fromStdString(AKey));
        if (!RunJob(Job)) {
            Missing = true;
            return std::nullopt;
        }
        if (Job.error() == QKeychain::NoError) {
            Missing = false;
            StoredKeys.insert(AKey);
            return Job.textData().toStdString();
        }
        Missing = IsMissingError(Job.error());
    } catch (...) {
    }
    return std::nullopt;
}

bool SaveKeyringSecret(const std::string& AKey, const std::string& AValue)
{
    try {
        if (AValue.empty()) {
            if (!StoredKeys.count(AKey))
                return true;
            QKeychain::DeletePasswordJob Job(Service);
            Job.setKey(QString::fromStdString(AKey));
            const bool Ok = RunJob(Job) && (Job.error() == QKeychain::NoError || Job.error() == QKeychain::EntryNotFound);
            if (Ok)
                StoredKeys.erase(AKey);
            return Ok;
        }
        QKeychain::WritePasswordJob Job(Service);
        Job.setKey(QString::fromStdString(AKey));
        Job.setTextData(QString::fromStdString(AValue));
        if (RunJob(Job) && Job.error() == QKeychain::NoError) {
            Missing = false;
            StoredKeys.insert(AKey);
            return true;
        }
        Missing = true;
        // Closing shows no dialog: the note goes to the error output.
        std::fprintf(stderr, "velmora: no keyring service; the password is not remembered\n");
    } catch (...) {
    }
    return false;
}

bool SecretStoreMissing() { return Missing; }

bool TellSecretStoreMissingOnce()
{
    if (Told || !Missing)
        return false;
    Told = true;
    EngineHooks::ShowMessageBox("No keyring service is running on this desktop, so the password cannot be remembered. "
                   "It is kept only until the program closes, and never written to the settings file.",
                   EngineHooks::MB_ICONINFORMATION | EngineHooks::MB_OK, 0);
    return true;
}

void InstallSecretStore()
{
    EngineHooks::LoadSecret = [](const std::string& AKey) { return LoadKeyringSecret(AKey); };
    EngineHooks::SaveSecret = [](const std::string& AKey, const std::string& AValue) {
        return SaveKeyringSecret(AKey, AValue);
    };
}
