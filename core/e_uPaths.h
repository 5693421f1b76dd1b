// The program's own folders. Paths end with "/".
#pragma once

#include <string>

// Folder of the running program file (from /proc/self/exe), with a
// trailing "/"; empty when it cannot be found.
std::string GetAppPath();
// Replaces the program folder (tests, tools that run from elsewhere); an
// empty text returns to the running program's folder.
void SetAppPath(const std::string& APath);

// Language files: "Language/" below the data folder.
std::string GetLanguagePath();
// Libraries and data loaded at run time: "Resources/" below the data folder.
std::string GetResourcesPath();

// The data folder: the program folder when it holds a "Language" folder
// (the build tree, a portable copy), else the installed data folder
// "../share/velmora/" beside the program's folder when that exists, else
// the program folder.
std::string GetDataPath();
