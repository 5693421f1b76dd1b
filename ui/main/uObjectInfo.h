// The hint text of a drive entry, folder or found file, shown over the file
// list's rows: a drive's free space, size and file system; a folder's date,
// place and the names of what it holds; a file's type, size, place and
// status. Lines are joined with "\r\n".
#pragma once

#include <functional>
#include <string>

struct TFile;

// Set by the main window to the folder path of a found file in its tree;
// while unset, the location line is left out.
extern std::function<void(const TFile& AFile, std::string& ALocation)> ObjectInfoOnGetFileLocation;

void GetObjectInfoText(int AFileNumber, bool AShowLocation, bool AShowStatus, bool AForceDeleted,
                       std::string& AText);
