/*
 * Turns a snapshot of the window's facts into a show and enable state for each action that has a
 * rule, and holds the fixed table of action names, shortcuts and groups. EvaluateActionRules works
 * out a few shared conditions first, asks RecoveryRule once, then writes the results into a map
 * keyed by action name. It reads nothing but its argument and keeps nothing between calls, so
 * equal facts give equal states. The table and the rules are tied by the name strings, which must
 * match exactly.
 */
#include "ui/main/uActionRules.h"

const std::vector<TActionDef>& MainActionDefs()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Entries with a group are all checkable; checkable ones without a group, such as
    // actShowDeleted, switch on their own.
    static const std::vector<TActionDef> Defs = {
        // File and recovery
        {"actOpen", "", "", false},
        {"actReopen", "", "", false},
        {"actFoldersReopen", "", "", false},
        {"actStopAnalyse", "", "", false},
        {"actMaster", "Ctrl+M", "", false},
        {"actRecovery", "Ctrl+R", "", false},
        {"actFoldersRecovery", "", "", false},
        {"actAddToRecoveryList", "", "", false},
        {"actRecoveryFromList", "Ctrl+Alt+R", "", false},
        {"actSaveAnalysisInfo", "", "", false},
        {"actLoadAnalysisInfo", "", "", false},
        {"actAddCustomFolder", "", "", false},
        {"actExit", "Alt+F4", "", false},
        // Disk and image
        {"actFindPartitions", "Ctrl+P", "", false},
        {"actFoldersFindPartitions", "", "", false},
        {"actCreateVirtualPartition", "Ctrl+N", "", false},
        {"actFoldersCreateVirtualPartition", "", "", false},
        {"actCloseDisk", "", "", false},
        {"actFoldersCloseDisk", "", "", false},
        {"actCreateImage", "", "", false},
        {"actFoldersCreateImage", "", "", false},
        {"actMountImage", "", "", false},
        {"actFoldersMountImage", "", "", false},
        {"actUnmountImage", "", "", false},
        // Inspection
        {"actHexViewer", "Ctrl+H", "", false},
        {"actFoldersHexViewer", "", "", false},
        {"actProperties", "Alt+Return", "", false},
        {"actFoldersProperties", "", "", false},
        {"actPreviewFullScreen", "", "", false},
        {"actFindFile", "Ctrl+F", "", false},
        {"actFoundFileLocation", "", "", false},
        // Edit, view, sort, filter
        {"actSelectAll", "Ctrl+A", "", false},
        {"actInvertSelection", "", "", false},
        {"actViewLargeIcons", "", "View", true},
        {"actViewDetails", "", "View", true},
        {"actViewIcons", "", "View", true},
        {"actViewList", "", "View", true},
        {"actViewTile", "", "View", true},
        {"actViewThumbnails", "", "View", true},
        {"actSortByName", "", "SortColumn", true},
        {"actSortByType", "", "SortColumn", true},
        {"actSortBySize", "", "SortColumn", true},
        {"actSortByFreeSize", "", "SortColumn", true},
        {"actSortByFileSystem", "", "SortColumn", true},
        {"actSortByStatus", "", "SortColumn", true},
        {"actSortByModified", "", "SortColumn", true},
        {"actSortByCreated", "", "SortColumn", true},
        {"actSortAscending", "", "SortDirection", true},
        {"actSortDescending", "", "SortDirection", true},
        {"actShowExisting", "", "", true},
        {"actShowDeleted", "", "", true},
        // Panels, help and others
        {"actPreview", "", "", true},
        {"actRecoveryList", "", "", true},
        {"actFindFileBar", "", "", true},
        {"actImageBar", "", "", true},
        {"actWhereBar", "", "", true},
        {"actWhere", "", "", false},
        {"actRefresh", "", "", false},
        {"actExpand", "", "", false},
        {"actHelp", "F1", "", false},
        {"actFeedback", "", "", false},
        {"actAbout", "", "", false},
        {"actSettings", "", "", false},
        {"actCommunity", "", "", false},
        {"actRaidConstructor", "", "", false},
        {"actEngineerRaidsInfo", "", "", false},
        {"actEngineerRaidReadBlocks", "", "", false},
        {"actEngineerRaidWriteBlocks", "", "", false},
    };
    return Defs;
}

bool RecoveryRule(const TActionFacts& F)
{
    // With a selection the answer depends on where the items stand: three items under a node with
    // TreeNodeData -4 give False in vcFiles but True in vcSearchResults, and without a tree node
    // they give True.
    if (F.SelectedCount > 0)
        return !(F.HasTreeNode && F.TreeNodeData < 0 &&
                 F.ViewCategory != TViewCategory::vcSearchResults);
    // Nothing is selected, so the tree node itself would be recovered. It needs a file number: 0
    // passes, the markers below 0 do not.
    if (!F.HasTreeNode || F.TreeNodeData < 0)
        return false;
    // A drive's top entry needs more than other nodes: a valid file, a drive that is not physical
    // and at least one item in the list.
    if (F.TreeNode.IsDriveTopEntry)
        return F.TreeNode.ValidFile && !F.TreeNode.DriveIsPhysical && F.ListItemCount > 0;
    return !F.TreeNode.IsCustomFolderThatCanBeAnalysed;
}

std::map<std::string, TActionState> EvaluateActionRules(const TActionFacts& F)
{
    // Entries appear as rules write them, so an action without a rule, such as actSelectAll, is
    // absent from the result and the caller has to allow for that.
    std::map<std::string, TActionState> S;
    const bool Busy = F.Analysing || F.Recovering;
    // One and NoSelection are both false from two selected items on, which turns off the rules
    // that use the item for one and the tree node for none.
    const bool One = F.SelectedCount == 1;
    const bool NoSelection = F.SelectedCount == 0;
    const bool DriveList = F.ViewCategory == TViewCategory::vcDrives;
    const bool NodeIsDrive = F.HasTreeNode && F.TreeNode.IsDriveTopEntry;
    // The index operator creates a missing entry as visible and enabled, and each helper changes
    // just one half. A rule that only calls Shown therefore leaves Enabled at True even when the
    // action is hidden.
    auto Shown = [&S](const char* AName, bool AVisible) { S[AName].Visible = AVisible; };
    auto Enabled = [&S](const char* AName, bool AEnabled) { S[AName].Enabled = AEnabled; };

    // File and recovery
    Shown("actOpen", One && F.Item.ValidFile && F.Item.IsFolder);
    // F.Item describes an entry only while exactly one is selected, so it is read behind One. With
    // no selection the tree node decides; with two items the action is hidden whatever the node
    // allows.
    Shown("actReopen", !Busy && (One ? F.Item.Reopen
                                     : NoSelection && F.HasTreeNode && F.TreeNode.Reopen));
    Shown("actFoldersReopen", !Busy && F.HasTreeNode && F.TreeNode.Reopen);
    Shown("actStopAnalyse", F.Analysing);
    Enabled("actMaster", !F.Analysing || F.AnalyseMasterOrProgressShowing);
    const bool Recovery = RecoveryRule(F);
    Enabled("actRecovery", Recovery);
    Enabled("actFoldersRecovery", Recovery);
    // RecoveryRule can also be True for the tree node alone; this action is about selected items,
    // hence the extra test.
    Shown("actAddToRecoveryList", Recovery && F.SelectedCount > 0);
    Shown("actRecoveryFromList", F.RecoveryListShown);
    Enabled("actRecoveryFromList", F.RecoveryListShown && F.RecoveryListRows > 0 && !F.Analysing && !F.Recovering);
    Enabled("actSaveAnalysisInfo", F.AnyDriveAnalysed);
    Enabled("actAddCustomFolder", !F.Analysing);

    // Disk and image
    Enabled("actFindPartitions",
            !Busy && F.HasTreeNode && F.HasTargetDrive && F.TargetCanFindPartitions);
    Shown("actFoldersFindPartitions", !Busy && NodeIsDrive && F.TreeNode.DriveCanFindPartitions);
    Enabled("actCreateVirtualPartition", !Busy && F.HasTreeNode);
    Shown("actCreateVirtualPartition", !Busy && !(F.HasTargetDrive && F.TargetIsVirtual));
    Enabled("actFoldersCreateVirtualPartition", !Busy);
    Shown("actFoldersCreateVirtualPartition", !Busy && NodeIsDrive && !F.TreeNode.DriveIsVirtual);
    Shown("actCloseDisk", !Busy && F.HasTreeNode && F.HasTargetDrive && F.TargetCanClose);
    Shown("actFoldersCloseDisk", !Busy && NodeIsDrive && F.TreeNode.DriveCanClose);
    Enabled("actCreateImage", !Busy && F.HasTreeNode && (!DriveList || F.SelectedCount > 0));
    Shown("actFoldersCreateImage", !Busy && NodeIsDrive);
    Enabled("actMountImage", !Busy);
    // Six group markers qualify, -9 to -4 inclusive; -10 and -3 do not, nor does a file number.
    Shown("actFoldersMountImage",
          !Busy && F.HasTreeNode && F.TreeNodeData >= -9 && F.TreeNodeData <= -4);
    Enabled("actUnmountImage", !Busy && F.HasTreeNode && F.HasTargetDrive && F.TargetIsMounted);

    // Inspection
    Enabled("actHexViewer",
            !Busy && F.HasTreeNode &&
                (One ? (F.Item.IsDriveTopEntry || (F.Item.ValidFile && !F.Item.IsFolder))
                     : NoSelection && NodeIsDrive));
    Shown("actFoldersHexViewer", !Busy && NodeIsDrive);
    // Selected items take precedence over the tree node: one gives True, two give False even with
    // a node, and none leaves it to the node.
    const bool Properties = F.SelectedCount > 0 ? One : F.HasTreeNode;
    Enabled("actProperties", Properties);
    Enabled("actFoldersProperties", Properties);
    Shown("actPreviewFullScreen", F.ViewCategory == TViewCategory::vcFiles && One &&
                                      F.Item.ValidFile && !F.Item.IsFolder);
    Enabled("actFindFile", F.CanSearchFiles);
    Shown("actFoundFileLocation", F.ViewCategory == TViewCategory::vcSearchResults && One);

    // The drive list and a drive's sub-drives sort by their own two
    // columns and have no List or Thumbnails view; files the other way.
    const bool DriveKind = DriveList || F.ViewCategory == TViewCategory::vcSubDrives;
    Shown("actSortByFreeSize", DriveKind);
    Shown("actSortByFileSystem", DriveKind);
    Shown("actSortByStatus", !DriveKind);
    Shown("actSortByModified", !DriveKind);
    Shown("actSortByCreated", !DriveKind);
    Shown("actViewList", !DriveKind);
    Shown("actViewThumbnails", !DriveKind);

    Enabled("actExpand", F.HasTreeNode && F.TreeNodeHasChildren);

    // Kept hidden in this edition.
    S["actRaidConstructor"] = {false, false};
    S["actCommunity"].Visible = false;
    const bool Engineer = F.EngineerMode && F.RaidToolsEnabled;
    // The information action needs an empty selection and the block actions one physical drive, so
    // they are never shown together.
    Shown("actEngineerRaidsInfo", Engineer && NoSelection);
    Shown("actEngineerRaidReadBlocks", Engineer && One && F.Item.DriveIsPhysical);
    Shown("actEngineerRaidWriteBlocks", Engineer && One && F.Item.DriveIsPhysical);
    return S;
}
