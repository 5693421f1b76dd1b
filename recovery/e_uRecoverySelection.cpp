/*
 * Picks the entries to save out of the main window's state, and builds the finish page's share
 * addresses. Whichever sender asks, a file number goes into the list only after the link has
 * accepted it, together with a mark that says whether it counts as deleted. An exception ends the
 * gathering without a message and leaves the entries found so far.
 */
#include "recovery/e_uRecoverySelection.h"

#include "core/e_uFiles.h"
#include "core/e_uPaths.h"
#include "recovery/e_uRecoveryLink.h"

void GetRecoverySelection(TRecoverySender ASender, const TRecoverySelectionSource& ASource,
                          TSelectedFiles& AFiles, bool& ARecoveryExisting, bool& ARecoveryDeleted)
{
    AFiles.clear();
    try {
        switch (ASender) {
        case TRecoverySender::rsFiles: {
            ARecoveryExisting = ASource.ShowExisting;
            ARecoveryDeleted = ASource.ShowDeleted;
            // Search results need not lie below the selected tree node, so its deleted state
            // counts only for a plain folder listing.
            const bool parentDeleted = !ASource.ListShowsSearchResults && ASource.TreeNodeDeleted;
            for (const std::int32_t n : ASource.ListItems) {
                if (RecoveryMasterLink->IsFileWrongNumber(n))
                    continue;
                // Folders pass whatever the switches say; only files are put to the filter.
                if (!RecoveryMasterLink->GetFileIsFolder(n) &&
                    !RecoveryMasterLink->IsFiltered(n, parentDeleted, ARecoveryExisting, ARecoveryDeleted))
                    continue;
                // An existing file below a deleted folder is marked deleted too.
                AFiles.push_back({n, RecoveryMasterLink->GetFileDeleted(n) || parentDeleted});
            }
            break;
        }
        case TRecoverySender::rsFolders:
            ARecoveryExisting = ASource.ShowExisting;
            ARecoveryDeleted = ASource.ShowDeleted;
            if (ASource.FloppyWithoutDisk)
                break;
            if (ASource.TreeNodeFile >= 0 && !RecoveryMasterLink->IsFileWrongNumber(ASource.TreeNodeFile))
                AFiles.push_back({ASource.TreeNodeFile, ASource.TreeNodeDeleted});
            break;
        case TRecoverySender::rsRecoveryList:
            // The recovery list is taken whole: no filter is asked, and both switches are on.
            ARecoveryExisting = ARecoveryDeleted = true;
            for (const std::int32_t n : ASource.RecoveryListItems)
                if (!RecoveryMasterLink->IsFileWrongNumber(n))
                    AFiles.push_back({n, RecoveryMasterLink->GetFileDeleted(n)});
            break;
        }
    } catch (...) {
    }
}

std::string PercentEncode(const std::string& AText)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned, or the shift below could give a negative index. Byte 0xE9 gives
    // 14 and 9, written as "%E9".
    for (const unsigned char c : AText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    return out;
}

namespace {
// The share hosts and the share picture (settings of our own choosing).
const char* const FacebookHost = "https://www.facebook.com";
const char* const TwitterHost = "https://twitter.com";
const char* const VkHost = "https://vk.com";
const char* const SharePicture = "https://velmora.example/images/share.png";
}  // namespace

std::string ShareAddress(int ATag, const std::string& AMessage)
{
    switch (ATag) {
    case 1:
        return std::string(TwitterHost) + "/share?text=" + PercentEncode(AMessage + " " + GetHomePageUrl());
    case 2: {
        std::string picture = SharePicture;
        // rfind from position 0 tests the start of the text only.
        if (picture.rfind("https", 0) != 0)
            picture = "https://" + picture;
        return std::string(VkHost) + "/share.php?url=" + PercentEncode(GetHomePageLink()) +
               "&title=" + PercentEncode("Dorvane") + "&description=" + PercentEncode(AMessage) +
               "&image=" + PercentEncode(picture);
    }
    // Tags other than 1 and 2 end here; AMessage is not used.
    default: return std::string(FacebookHost) + "/sharer/sharer.php?u=" + PercentEncode(GetHomePageLink());
    }
}
