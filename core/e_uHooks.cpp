/*
 * Holds the hook variables through which the engine reaches a user interface, gives them defaults
 * that need no window, and wraps three of them in guarded global functions. Init installs the
 * defaults during static initialisation; a program may assign its own functions afterwards. The
 * message and question defaults log their text to standard error and take their answer from
 * DefaultAnswer. The guarded functions test for an empty hook and swallow exceptions, so a failing
 * dialog does not unwind into their callers.
 */
#include "e_uHooks.h"

#include "e_uSectors.h"

#include <cstdio>

namespace EngineHooks {

TShowMessageBox ShowMessageBox;
TShowQuestion ShowQuestion;
TShowProgress ShowProgress;
TProcessMessages ProcessMessages;
TGetTypeName GetTypeName;
TLoadSecret LoadSecret;
TSaveSecret SaveSecret;
TOpenUrl OpenUrl;
TShowRename ShowRename;
TBrowseForFolder BrowseForFolder;
TShowFileExists ShowFileExists;

// Bits 0 to 3 of AFlags pick the row and bits 8 to 11 of both arguments, ORed, the column.
// MB_YESNO with MB_DEFBUTTON2 is 4 | 256, so row 4, column 1: IDNO.
int DefaultAnswer(int AFlags, int ADefaultButton)
{
    static const int Buttons[6][3] = {
        {IDOK, IDOK, IDOK},
        {IDOK, IDCANCEL, IDCANCEL},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, IDNO},
        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    int kind = AFlags & 0x0F;
    if (kind < 0 || kind > 5)
        kind = 0;
    int def = ((AFlags | ADefaultButton) >> 8) & 0x0F;
    if (def > 2)
        def = 0;
    return Buttons[kind][def];
}

static void Record(const std::string& AText)
{
    std::fprintf(stderr, "message: %s\n", AText.c_str());
}

void ResetToDefaults()
{
    ShowMessageBox = [](const std::string& AText, int AFlags, int ADefault) {
        Record(AText);
        return DefaultAnswer(AFlags, ADefault);
    };
    ShowQuestion = [](const std::string& AMsg, const std::string&, int, int AButtons, bool&,
                      bool) {
        Record(AMsg);
        return DefaultAnswer(AButtons, 0);
    };
    ShowProgress = [](const std::string&, const TProgressWork& AWork) {
        return AWork ? AWork([](double) { return true; }) : false;
    };
    // Left empty, so it must be tested before a call, as the global ProcessMessages does.
    ProcessMessages = nullptr;
    GetTypeName = [](const std::string&) { return std::string(); };
    LoadSecret = [](const std::string&) { return std::optional<std::string>(); };
    SaveSecret = [](const std::string&, const std::string&) { return false; };
    OpenUrl = [](const std::string& AUrl) {
        Record("open " + AUrl);
        return false;
    };
    BrowseForFolder = [] { return std::string(); };
    ShowRename = [](bool, std::string& AFileName) {
        Record("rename " + AFileName);
        return 7;  // mrNo: skip
    };
    ShowFileExists = [](const std::string& AExisting, const std::string&, const std::string&, bool,
                        TRenameResult& AResult, std::string&) {
        Record("file exists " + AExisting);
        AResult = TRenameResult::rrSkip;
    };
}

namespace {
// Must stay below the hook definitions: statics of one source file are constructed in order, and a
// hook constructed later would lose its default.
struct TInit {
    TInit() { ResetToDefaults(); }
} Init;
}  // namespace

}  // namespace EngineHooks

int ShowMessageBox(const std::string& AText, int AFlags, int ADefaultButton)
{
    try {
        if (EngineHooks::ShowMessageBox)
            return EngineHooks::ShowMessageBox(AText, AFlags, ADefaultButton);
    } catch (...) {
    }
    // Also the answer for boxes without a Cancel button, so callers asking yes or no must expect
    // it.
    return EngineHooks::IDCANCEL;
}

void ProcessMessages()
{
    try {
        // A reader on another thread never runs the window's events.
        if (EngineHooks::ProcessMessages && !InDetachedSectorScope())
            EngineHooks::ProcessMessages();
    } catch (...) {
    }
}

void ShowFileExists(const std::string& AExistingName, const std::string& AFolder,
                    const std::string& ASuggested, bool ACanReplace,
                    EngineHooks::TRenameResult& ARenameResult, std::string& ANewName)
{
    try {
        if (EngineHooks::ShowFileExists)
            EngineHooks::ShowFileExists(AExistingName, AFolder, ASuggested, ACanReplace, ARenameResult,
                                        ANewName);
    } catch (...) {
    }
}
