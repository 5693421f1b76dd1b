// What the recovery wizard saves: the main window's selection turned into
// the list of entries (TSelectedFiles) with the show switches it was made
// under, for each of the three senders. And the finish page's share links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"

enum class TRecoverySender : std::uint8_t { rsFiles, rsFolders, rsRecoveryList };

// The main window's state at the moment the wizard asks.
struct TRecoverySelectionSource {
    bool ShowExisting = true;
    bool ShowDeleted = true;
    // rsFiles: the data of the file list's selected items, in list order.
    std::vector<std::int32_t> ListItems;
    bool ListShowsSearchResults = false;
    // rsFolders (and the parent of rsFiles items): the selected tree node.
    std::int32_t TreeNodeFile = -1;
    bool TreeNodeDeleted = false;  // the node shows the deleted-folder icon
    bool FloppyWithoutDisk = false;
    // rsRecoveryList: the recovery list's items, in list order.
    std::vector<std::int32_t> RecoveryListItems;
};

void GetRecoverySelection(TRecoverySender ASender, const TRecoverySelectionSource& ASource,
                          TSelectedFiles& AFiles, bool& ARecoveryExisting, bool& ARecoveryDeleted);

// The finish page's share addresses (ATag 0 Facebook, 1 Twitter, 2 VK)
// with every value percent-encoded.
std::string ShareAddress(int ATag, const std::string& AMessage);
std::string PercentEncode(const std::string& AText);
