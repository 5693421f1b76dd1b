// The file list's two context menus (found files, drives) as lists of the
// main window's actions, and the rule that decides which of their items a
// menu shows before it opens. Both are pure so that tests can walk them.
#pragma once

#include <string>
#include <vector>

enum class TListMenu { pmFiles, pmDiscs };

// Submenu entries of the item lists (the rest are action names, "" a
// separator).
inline const char* const ListMenuView = "miView";
inline const char* const ListMenuSort = "miSort";

// What the visibility rule looks at when a menu opens.
struct TListMenuFacts {
    int SelectedCount = 0;  // selected rows of the list
    bool ReopenVisible = false;
    bool StopAnalyseVisible = false;
    bool HasCanShowAddCustomFolder = false;  // the window answers the question at all
    bool CanShowAddCustomFolder = false;
    bool HexViewerEnabled = false;
    bool RaidRecoveryVisible = false;  // the folder menu's RAID item
    bool CreateVirtualPartitionVisible = false;
    bool CloseDiskVisible = false;
    bool CreateImageEnabled = false;
};

// The items of a menu in their order: action names, "" for a separator,
// ListMenuView and ListMenuSort for the two submenus.
const std::vector<std::string>& ListMenuItems(TListMenu AMenu);
// The view actions of a menu's View submenu (six for files, five for
// drives: no thumbnails).
const std::vector<std::string>& ListMenuViewItems(TListMenu AMenu);
// The Sort by submenu (eight sort actions, a separator, the directions).
const std::vector<std::string>& ListMenuSortItems();
// Whether AItem shows: the rule's answer for the items it names, else
// AActionVisible (the item follows its action).
bool ListMenuItemVisible(TListMenu AMenu, const std::string& AItem, const TListMenuFacts& AFacts,
                         bool AActionVisible);
