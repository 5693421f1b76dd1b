// The FTP passwords through the desktop keyring: stored there and read back
// at the next start, never written into "Settings.ini". Runs when
// VELMORA_KEYRING_TEST is set (tests/scripts/ftp_keyring.sh starts a
// keyring under its own D-Bus session for it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uHooks.h"
#include "core/uSettingVars.h"
#include "ui/common/uSecretStore.h"

namespace {

TEST(FTPKeyring, PasswordsLiveInTheKeyringOnly)
{
    if (!std::getenv("VELMORA_KEYRING_TEST"))
        GTEST_SKIP() << "VELMORA_KEYRING_TEST not set (tests/scripts/ftp_keyring.sh sets it)";
    EnsureApp();
    TScratchDir dir("ftp-keyring");
    const std::string ini = (dir / "Settings.ini").string();
    InstallSecretStore();
    const std::string password = "keyring-Pass-7", proxy = "proxy-Pass-8";
    MasterFTPServerName = "ftp.example.org";
    MasterFTPRememberPassword = MasterFTPProxyRememberPassword = true;
    MasterFTPPassword = password;
    MasterFTPProxyPassword = proxy;
    SetSettingsFileName(ini);
    SaveSettings();
    ASSERT_FALSE(SecretStoreMissing()) << "no keyring answered";
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(proxy), std::string::npos);
    MasterFTPPassword.clear();
    MasterFTPProxyPassword.clear();
    LoadSettings();
    EXPECT_EQ(MasterFTPPassword, password);
    EXPECT_EQ(MasterFTPProxyPassword, proxy);
    // Not remembered any more: the keyring forgets it.
    MasterFTPRememberPassword = false;
    MasterFTPPassword.clear();
    SaveSettings();
    LoadSettings();
    EXPECT_EQ(MasterFTPPassword, "");
    SaveKeyringSecret(SettingsSecretFTPProxyPassword, "");
    SetSettingsFileName("");
    EngineHooks::ResetToDefaults();
}

}  // namespace
