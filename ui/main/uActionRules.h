// When each main-window action is shown and enabled. The window gathers the
// facts of the moment (busy flags, tree node, list selection, target drive)
// into TActionFacts; EvaluateActionRules turns them into the state of every
// action, so that the rules are one table that tests can walk.
#pragma once

#include "core/e_uAnalyse.h"

#include <map>
#include <string>
#include <vector>

// What one entry (the selected tree node, or the single selected list item)
// is.
struct TEntryFacts {
    bool ValidFile = false;      // a file number of the file model
    bool IsFolder = false;
    bool IsDriveTopEntry = false;  // the root entry that stands for a whole drive
    bool Reopen = false;         // the reopen test holds
    bool DriveIsPhysical = false;
    bool DriveIsVirtual = false;
    bool DriveCanFindPartitions = false;
    bool DriveCanClose = false;
    bool IsCustomFolderThatCanBeAnalysed = false;
};

struct TActionFacts {
    bool Analysing = false;
    bool Recovering = false;
    TViewCategory ViewCategory = TViewCategory::vcDrives;

    bool HasTreeNode = false;
    int TreeNodeData = -1;  // file number, or a group marker below 0
    bool TreeNodeHasChildren = false;
    TEntryFacts TreeNode;

    int SelectedCount = 0;  // selected items of the file list
    int ListItemCount = 0;  // items the file list shows
    TEntryFacts Item;       // the single selected item (SelectedCount == 1)

    // The target drive: the selected list item's drive in the drive list,
    // else the current drive.
    bool HasTargetDrive = false;
    bool TargetCanFindPartitions = false;
    bool TargetIsVirtual = false;
    bool TargetCanClose = false;
    bool TargetIsMounted = false;

    bool RecoveryListShown = false;
    int RecoveryListRows = 0;  // rows in the recovery list
    bool AnalyseMasterOrProgressShowing = false;
    bool AnyDriveAnalysed = false;
    bool CanSearchFiles = false;
    bool EngineerMode = false;
    bool RaidToolsEnabled = false;
};

struct TActionState {
    bool Visible = true;
    bool Enabled = true;
};

// Every action with a rule, by name.
std::map<std::string, TActionState> EvaluateActionRules(const TActionFacts& AFacts);

// The shared rule of actRecovery and actFoldersRecovery.
bool RecoveryRule(const TActionFacts& AFacts);

// Every action of the main window, its shortcut ("" for none) and its
// group ("" for none; actions of one group exclude each other).
struct TActionDef {
    const char* Name;
    const char* Shortcut;
    const char* Group;
    bool Checkable;
};
const std::vector<TActionDef>& MainActionDefs();
