// The file managers' "Recover deleted files" entry. There is no shell
// extension to register on Linux: the entry is a set of the file managers'
// own action files, written for the user (KDE's service menu, a Nautilus
// script, a Nemo action, a Caja/file-manager action). Each starts the
// program with "--open" and the chosen path as one argument, never through
// a shell, and the single-instance hand-over gives it to a running window.
//
// "Registered" means every one of the program's own files is present; only
// files that carry the program's mark are ever replaced or removed, so a
// user's file of the same name is left alone.
#pragma once

#include <string>
#include <vector>

// The menu text of the entry.
inline constexpr const char* ContextMenuCaption = "Recover deleted files";

struct TContextMenuFile {
    std::string Path;      // absolute
    std::string Contents;  // the whole file
    bool Executable = false;
};

// The user's data folder the file managers read: $XDG_DATA_HOME when it is
// an absolute path, else $HOME/.local/share; empty without either.
std::string ContextMenuDataHome();

// The action files for a program at AProgram (absolute) under ADataHome.
std::vector<TContextMenuFile> ContextMenuFiles(const std::string& ADataHome, const std::string& AProgram);

// Every one of the program's files is present (and carries its mark).
bool IsContextMenuRegistered(const std::string& ADataHome);

// Writes (ARegister) or removes the files. Each step is checked; on a
// failure the files this call wrote are removed again and AError names the
// file and the reason. False on failure.
bool RegisterContextMenu(bool ARegister, const std::string& ADataHome, const std::string& AProgram,
                         std::string& AError);

// Quoting of one argument for a desktop entry's Exec key (the quoting rules
// of the desktop entry format, then its string escapes).
std::string DesktopExecArgument(const std::string& AArgument);
