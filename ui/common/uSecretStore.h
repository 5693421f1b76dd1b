// The secret store behind the engine's LoadSecret/SaveSecret hooks: the
// desktop keyring through QtKeychain. Where no keyring service answers,
// nothing is remembered; a secret never goes into Settings.ini.
#pragma once

#include <optional>
#include <string>

// Sets EngineHooks::LoadSecret and SaveSecret to the keyring.
void InstallSecretStore();

// The value stored under AKey; nothing when there is none or no keyring.
std::optional<std::string> LoadKeyringSecret(const std::string& AKey);
// Stores AValue under AKey (an empty value removes a stored one). False
// when the keyring cannot be reached.
bool SaveKeyringSecret(const std::string& AKey, const std::string& AValue);

// Whether the last keyring call failed because no keyring service runs.
bool SecretStoreMissing();
// Tells the user, once per run, that passwords cannot be remembered here
// (the page where a password is typed calls it when remembering is asked
// for and the keyring is missing). True when the message was shown now.
bool TellSecretStoreMissingOnce();
