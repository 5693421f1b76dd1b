// The shown and enabled rules of the main window's actions, as a table.
#include "ui/main/uActionRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// Checks the main window's action rules without a window: a TActionFacts value describes the
// situation, EvaluateActionRules turns it into a state per action name, and a table row says what
// one action's state must be. DriveNode and ItemsSelected supply the usual situations, and With
// changes a copy of one of them for a single row. One parameterised test runs the rows
// independently of each other. A separate test compares the names used by the rules with the list
// of defined actions.
TActionFacts DriveNode()
{
    TActionFacts F;
    F.ViewCategory = TViewCategory::vcSubDrives;
    F.HasTreeNode = true;
    // A non-negative number stands for a real node here; the rows about the drive list and the
    // group nodes put negative ones such as -4 or -7 in its place.
    F.TreeNodeData = 5;
    F.TreeNode.ValidFile = true;
    F.TreeNode.IsFolder = true;
    F.TreeNode.IsDriveTopEntry = true;
    F.TreeNode.DriveCanFindPartitions = true;
    F.TreeNode.DriveCanClose = true;
    // The target drive has facts of its own beside those of the tree node, and rules may read
    // either. A row that changes one side leaves the other as set here: "mounted target" touches
    // the target alone, "virtual drive" the node alone.
    F.HasTargetDrive = true;
    F.TargetCanFindPartitions = true;
    F.TargetCanClose = true;
    // Any number above 0 would do: recovery of a whole drive node needs something in the list, and
    // the "empty drive node" row sets this to 0 to see it disabled.
    F.ListItemCount = 3;
    return F;
}

// A folder inside the drive, with ACount items selected in its file list. Passing 0 gives the same
// folder without a selection, which the row about the custom folder uses to reach the rule for the
// tree node.
TActionFacts ItemsSelected(int ACount)
{
    TActionFacts F = DriveNode();
    F.ViewCategory = TViewCategory::vcFiles;
    // The base is a drive's top entry; without this line the facts would describe the drive itself
    // and not a folder in it.
    F.TreeNode.IsDriveTopEntry = false;
    F.SelectedCount = ACount;
    // The item counts as a file unless a row sets IsFolder, which is how "one folder" differs from
    // "one file".
    F.Item.ValidFile = true;
    return F;
}

// One row of the table. Visible and Enabled are separate answers, and a hidden action may well
// stay enabled: "two items: open hidden" expects false and true. Both have to be given even where
// one seems to settle the matter.
struct TRuleCase {
    const char* What;
    TActionFacts Facts;
    const char* Action;
    bool Visible;
    bool Enabled;
};

class ActionRulesTest : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(ActionRulesTest, Rule)
{
    const TRuleCase& C = GetParam();
    const auto States = EvaluateActionRules(C.Facts);
    const auto It = States.find(C.Action);
    // An action missing from the result is compared as a default TActionState, so a row for an
    // action without a rule has to expect those defaults.
    const TActionState State = It == States.end() ? TActionState() : It->second;
    // Both halves are expectations and not assertions, so a row wrong in both reports both, with
    // its description.
    EXPECT_EQ(State.Visible, C.Visible) << C.What;
    EXPECT_EQ(State.Enabled, C.Enabled) << C.What;
}

// F is taken by value, so the change stays in this row's copy. Returning it lets a row build its
// facts in one expression inside the table.
TActionFacts With(TActionFacts F, const std::function<void(TActionFacts&)>& AChange)
{
    AChange(F);
    return F;
}

// The columns are description, facts, action name, visible and enabled. Many rows come in pairs
// that differ in one fact, so that a failure points at that fact; keep both halves when a rule
// changes.
const TRuleCase Cases[] = {
    // Two list items: no open, reopen, properties, preview or hex viewer; recovery yes.
    {"two items: open hidden", ItemsSelected(2), "actOpen", false, true},
    {"two items: reopen hidden", ItemsSelected(2), "actReopen", false, true},
    {"two items: properties disabled", ItemsSelected(2), "actProperties", true, false},
    {"two items: full-screen preview hidden", ItemsSelected(2), "actPreviewFullScreen", false, true},
    {"two items: hex viewer disabled", ItemsSelected(2), "actHexViewer", true, false},
    {"two items: recovery enabled", ItemsSelected(2), "actRecovery", true, true},
    {"one file: full-screen preview", ItemsSelected(1), "actPreviewFullScreen", true, true},
    {"one file: hex viewer", ItemsSelected(1), "actHexViewer", true, true},
    {"one folder: open shown",
     With(ItemsSelected(1), [](TActionFacts& F) { F.Item.IsFolder = true; }), "actOpen", true, true},
    {"one folder: hex viewer disabled",
     With(ItemsSelected(1), [](TActionFacts& F) { F.Item.IsFolder = true; }), "actHexViewer", true,
     false},
    // Drive list with nothing selected.
    {"drive list, no selection: find partitions disabled",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -4; }),
     "actFindPartitions", true, false},
    {"drive list, no selection: create image disabled",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -4; }),
     "actCreateImage", true, false},
    {"drive list, no selection: virtual partition shown",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -4; }),
     "actCreateVirtualPartition", true, true},
    {"drive list, no selection: close disk hidden",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -4; }),
     "actCloseDisk", false, true},
    {"group node: mount from the tree shown",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -7; }),
     "actFoldersMountImage", true, true},
    {"custom-folder group: no mount from the tree",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -3; }),
     "actFoldersMountImage", false, true},
    // Busy: disk and image actions go.
    {"analysing: mount disabled", With(DriveNode(), [](TActionFacts& F) { F.Analysing = true; }),
     "actMountImage", true, false},
    {"recovering: find partitions disabled",
     With(DriveNode(), [](TActionFacts& F) { F.Recovering = true; }), "actFindPartitions", true,
     false},
    {"analysing: close disk from the tree hidden",
     With(DriveNode(), [](TActionFacts& F) { F.Analysing = true; }), "actFoldersCloseDisk", false,
     true},
    {"analysing: stop shown", With(DriveNode(), [](TActionFacts& F) { F.Analysing = true; }),
     "actStopAnalyse", true, true},
    {"idle: stop hidden", DriveNode(), "actStopAnalyse", false, true},
    {"analysing: wizard disabled", With(DriveNode(), [](TActionFacts& F) { F.Analysing = true; }),
     "actMaster", true, false},
    {"analysing with the wizard showing: wizard enabled",
     With(DriveNode(),
          [](TActionFacts& F) {
              // Analysing alone disables the wizard, as the row above shows; the second fact
              // enables it again, so that a user can get back to the window already open.
              F.Analysing = true;
              F.AnalyseMasterOrProgressShowing = true;
          }),
     "actMaster", true, true},
    {"analysing: custom folder disabled",
     With(DriveNode(), [](TActionFacts& F) { F.Analysing = true; }), "actAddCustomFolder", true,
     false},
    // Recovery rule without a list selection.
    {"drive node with files: recovery", DriveNode(), "actRecovery", true, true},
    {"physical drive node: no recovery",
     With(DriveNode(), [](TActionFacts& F) { F.TreeNode.DriveIsPhysical = true; }), "actRecovery",
     true, false},
    {"empty drive node: no recovery",
     With(DriveNode(), [](TActionFacts& F) { F.ListItemCount = 0; }), "actFoldersRecovery", true,
     false},
    {"group node: no recovery",
     With(TActionFacts(), [](TActionFacts& F) { F.HasTreeNode = true; F.TreeNodeData = -9; }),
     "actRecovery", true, false},
    {"items on a group node outside search results: no recovery",
     With(ItemsSelected(1), [](TActionFacts& F) { F.TreeNodeData = -3; }), "actRecovery", true,
     false},
    {"items on a group node in search results: recovery",
     With(ItemsSelected(1),
          [](TActionFacts& F) {
              // The same negative node as in the row above, where recovery is disabled. Search
              // results lift that ban, since the selected items are what gets recovered and not
              // the node.
              F.TreeNodeData = -3;
              F.ViewCategory = TViewCategory::vcSearchResults;
          }),
     "actRecovery", true, true},
    {"custom folder still to analyse: no recovery",
     With(ItemsSelected(0),
          [](TActionFacts& F) { F.TreeNode.IsCustomFolderThatCanBeAnalysed = true; }),
     "actRecovery", true, false},
    {"no list selection: not added to the recovery list", DriveNode(), "actAddToRecoveryList",
     false, true},
    {"selection: added to the recovery list", ItemsSelected(2), "actAddToRecoveryList", true, true},
    {"recovery list hidden: recovery from it hidden", DriveNode(), "actRecoveryFromList", false,
     false},
    {"recovery list shown but empty: recovery from it disabled",
     With(DriveNode(), [](TActionFacts& F) { F.RecoveryListShown = true; }), "actRecoveryFromList",
     true, false},
    {"recovery list shown with rows: recovery from it",
     With(DriveNode(), [](TActionFacts& F) {
         // Last of three steps: with the list hidden the action is hidden and disabled, with an
         // empty list it is shown but disabled, and with rows it is both shown and enabled.
         F.RecoveryListShown = true;
         F.RecoveryListRows = 3;
     }),
     "actRecoveryFromList", true, true},
    // Reopen test.
    {"analysed drive node: reopen",
     With(DriveNode(), [](TActionFacts& F) { F.TreeNode.Reopen = true; }), "actFoldersReopen", true,
     true},
    {"analysed drive node while busy: no reopen",
     With(DriveNode(),
          [](TActionFacts& F) {
              // A node that can be reopened loses the action while recovery runs. It is hidden and
              // not greyed, so Enabled stays true.
              F.TreeNode.Reopen = true;
              F.Recovering = true;
          }),
     "actReopen", false, true},
    // Drive facts from the tree node.
    {"virtual drive: no virtual partition of it",
     With(DriveNode(), [](TActionFacts& F) { F.TreeNode.DriveIsVirtual = true; }),
     "actFoldersCreateVirtualPartition", false, true},
    {"mounted target: unmount", With(DriveNode(), [](TActionFacts& F) { F.TargetIsMounted = true; }),
     "actUnmountImage", true, true},
    {"not mounted: no unmount", DriveNode(), "actUnmountImage", true, false},
    {"nothing analysed: no save", DriveNode(), "actSaveAnalysisInfo", true, false},
    {"search results, one item: location shown",
     With(ItemsSelected(1), [](TActionFacts& F) { F.ViewCategory = TViewCategory::vcSearchResults; }),
     "actFoundFileLocation", true, true},
    {"folder content: no location", ItemsSelected(1), "actFoundFileLocation", false, true},
    {"drive list: free-size column", TActionFacts(), "actSortByFreeSize", true, true},
    {"files: no free-size column", ItemsSelected(1), "actSortByFreeSize", false, true},
    {"files: modified column", ItemsSelected(1), "actSortByModified", true, true},
    {"sub-drives: free-size column", DriveNode(), "actSortByFreeSize", true, true},
    {"sub-drives: no status column", DriveNode(), "actSortByStatus", false, true},
    {"sub-drives: no created column", DriveNode(), "actSortByCreated", false, true},
    {"drive list: no list view", TActionFacts(), "actViewList", false, true},
    {"drive list: no thumbnails", TActionFacts(), "actViewThumbnails", false, true},
    {"sub-drives: no thumbnails", DriveNode(), "actViewThumbnails", false, true},
    {"files: list view", ItemsSelected(1), "actViewList", true, true},
    {"files: thumbnails", ItemsSelected(1), "actViewThumbnails", true, true},
    {"edition: RAID wizard hidden", DriveNode(), "actRaidConstructor", false, false},
    {"edition: engineer tools hidden even in engineer mode",
     With(DriveNode(), [](TActionFacts& F) { F.EngineerMode = true; }), "actEngineerRaidsInfo",
     false, true},
    {"node with children: expand", With(DriveNode(), [](TActionFacts& F) { F.TreeNodeHasChildren = true; }),
     "actExpand", true, true},
    {"leaf node: no expand", DriveNode(), "actExpand", true, false},
};

// Googletest numbers these tests by their place in the array, so a row put in the middle renumbers
// the ones after it; the description in a failure message is the steadier way to find a row.
INSTANTIATE_TEST_SUITE_P(Table, ActionRulesTest, ::testing::ValuesIn(Cases));

// Guards the link by name between the rules and the action definitions, which the compiler cannot
// check: a misspelt name in a rule would leave the intended action without that rule.
TEST(ActionRules, EveryRuleNamesAnAction)
{
    std::set<std::string> Names;
    // insert reports false in second when the name is already there, so duplicates show up while
    // the set is being filled.
    for (const TActionDef& D : MainActionDefs())
        EXPECT_TRUE(Names.insert(D.Name).second) << "twice: " << D.Name;
    // Default facts are enough, as the names matter here and not the states. The check goes one
    // way: an action without a rule is allowed and is no failure.
    for (const auto& [Name, State] : EvaluateActionRules(TActionFacts()))
        EXPECT_TRUE(Names.count(Name)) << "no such action: " << Name;
}

}  // namespace
