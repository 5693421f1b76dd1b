// Program-wide hooks through which the engine reaches the window. The
// engine never includes Qt: where it must show a message, ask a question,
// run the modal progress dialog, let pending events run or name a file type,
// it calls one of these. The window sets them to its Qt dialogs at start-up;
// tests and the probe leave the defaults, which answer with the default
// button and write the text to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace EngineHooks {

// Windows message-box style values, kept because call sites pass them.
constexpr int MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3,
              MB_YESNO = 4, MB_RETRYCANCEL = 5;
constexpr int MB_ICONERROR = 16, MB_ICONQUESTION = 32, MB_ICONWARNING = 48,
              MB_ICONINFORMATION = 64;
constexpr int MB_DEFBUTTON1 = 0, MB_DEFBUTTON2 = 256, MB_DEFBUTTON3 = 512;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
              IDNO = 7;

// Text, Flags, DefaultButton -> button code.
using TShowMessageBox = std::function<int(const std::string&, int, int)>;
// Msg, CheckText, Icon, Buttons, in-out Checked, OnlyOnOK -> modal result.
using TShowQuestion =
    std::function<int(const std::string&, const std::string&, int, int, bool&, bool)>;
// Caption, the work to run (it reports a fraction 0..1 and polls the
// returned flag for Cancel) -> the work's result.
using TProgressWork = std::function<bool(const std::function<bool(double)>& AProgress)>;
using TShowProgress = std::function<bool(const std::string&, const TProgressWork&)>;
using TProcessMessages = std::function<void()>;
// Extension (without dot, lower case) -> type name, empty when unknown.
using TGetTypeName = std::function<std::string(const std::string&)>;
// Secret store: key -> value; nothing stored by default.
using TLoadSecret = std::function<std::optional<std::string>(const std::string&)>;
using TSaveSecret = std::function<bool(const std::string&, const std::string&)>;

// Opens a web link, mail link or folder with the desktop (the window sets
// it to QDesktopServices::openUrl); the URL is already checked. True when
// the desktop took it. By default nothing is opened.
using TOpenUrl = std::function<bool(const std::string&)>;
// The rename dialog for a name that cannot be saved as it stands:
// IsFolder, in-out FileName -> modal result (1 Rename, 7 Skip, 13 Skip All,
// 2 closed). By default the item is skipped.
using TShowRename = std::function<int(bool, std::string&)>;
// The desktop's folder picker (the window sets it to QFileDialog): the
// chosen folder, empty when none. By default nothing is chosen.
using TBrowseForFolder = std::function<std::string()>;

// The answer of the file-exists dialog; one answer is kept for a whole save.
enum class TRenameResult : std::uint8_t {
    rrReplace, rrReplaceAll, rrSkip, rrSkipAll, rrRename, rrRenameAll
};
// The file-exists dialog: ExistingName, Folder, Suggested, CanReplace,
// in-out answer, out NewName (the edited name, trimmed). By default the
// file is skipped.
using TShowFileExists = std::function<void(const std::string&, const std::string&,
                                           const std::string&, bool, TRenameResult&,
                                           std::string&)>;

extern TShowMessageBox ShowMessageBox;
extern TShowQuestion ShowQuestion;
extern TShowProgress ShowProgress;
extern TProcessMessages ProcessMessages;
extern TGetTypeName GetTypeName;
extern TLoadSecret LoadSecret;
extern TSaveSecret SaveSecret;
extern TOpenUrl OpenUrl;
extern TShowRename ShowRename;
extern TBrowseForFolder BrowseForFolder;
extern TShowFileExists ShowFileExists;

// Restores every hook to its default (recorder) behaviour.
void ResetToDefaults();

// The default button code for Flags + DefaultButton, as a recorder answers.
int DefaultAnswer(int AFlags, int ADefaultButton);

}  // namespace EngineHooks

// Safe callers: run the hook inside a guard, neutral result on failure.
int ShowMessageBox(const std::string& AText, int AFlags, int ADefaultButton = 0);
void ProcessMessages();
// The file-exists dialog inside a guard: the outputs keep what was written
// when it fails.
void ShowFileExists(const std::string& AExistingName, const std::string& AFolder,
                    const std::string& ASuggested, bool ACanReplace,
                    EngineHooks::TRenameResult& ARenameResult, std::string& ANewName);
