// Folder paths of found files and tree nodes, and back: the file model
// stores no paths, so they are built from ParentCluster values and the
// folder tree's nodes. On Linux a volume's mount point (its DriveLetter)
// takes the drive letter's place and "/" separates folders: a file in the
// root of the volume mounted at /media/usb gives "/media/usb", one in
// Users/Anna gives "/media/usb/Users/Anna". A drive without a mount point
// contributes its caption or label.
#pragma once

#include <cstdint>
#include <string>

#include "e_uFileInfo.h"
#include "e_uFolderTree.h"

class TFolders;

// The folder path of a found file as the tree shows it; empty when its
// parent chain is broken or loops.
std::string GetFileLocation(const TFolders& AFolders, const TFile& AFile);
// The Path of the first custom folder whose top entry is FileIndex, else
// GetFileLocation of that file.
std::string GetTreeItemLocation(const TFolders& AFolders, std::int32_t FileIndex);
std::string GetNodePath(const TFolders& AFolders, TTreeNode Node, bool UseCustomFolderPaths);
std::string GetNodePathPart(const TFolders& AFolders, TTreeNode Node, bool& IsFileSystemNode,
                            bool UseCustomFolderPaths);
// The file number of the entry at Path on a drive (the path's first part
// names the volume: its mount point, or its first element).
bool FindFileByPath(const TFolders& AFolders, std::int32_t DriveNumber, const std::string& Path,
                    std::int32_t& FileIndex);
// True when either node is missing; else compares the sibling positions of
// their ancestors at the shallower of the two levels.
bool IsNodeBefore(const IFolderTree& ATree, TTreeNode A, TTreeNode B);
void ExpandNodeParents(IFolderTree& ATree, TTreeNode Node);
