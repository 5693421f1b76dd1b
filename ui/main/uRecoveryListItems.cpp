/*
 * Keeps two structures in step: the rows in display order and the set of their file numbers, which
 * lets a duplicate be found without a scan. Add extends both together, while removing, renumbering
 * and sorting edit the rows first and then derive the set again through Rebuild. A row holds an
 * index into the found-file list, not the file's data, so FilesDeleted must run after that list
 * shrinks and before the numbers are used again.
 */
#include "ui/main/uRecoveryListItems.h"

#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"

#include <algorithm>
#include <tuple>

std::size_t TRecoveryListItems::Add(const TFiles& AFiles, const std::vector<TShownItem>& AItems)
{
    std::size_t added = 0;
    for (const TShownItem& item : AItems) {
        // The number is checked before the insert, which both detects a duplicate and claims the
        // number; an invalid one would otherwise stay in the set without a row. With 5 already
        // listed, adding 7, 5, 7 appends one row and returns 1.
        if (AFiles.IsWrongNumber(item.FileNumber) || !FNumbers.insert(item.FileNumber).second)
            continue;
        ShownItems.push_back(item);
        ++added;
    }
    return added;
}

void TRecoveryListItems::ClearFiles(const TFiles& AFiles, std::int32_t ADriveNumber, bool AOnlyDeep)
{
    std::erase_if(ShownItems, [&](const TShownItem& AItem) {
        // A number outside the list cannot be looked up, so its row goes whatever the drive.
        if (AFiles.IsWrongNumber(AItem.FileNumber))
            return true;
        const TFileInfo& f = AFiles.List[std::size_t(AItem.FileNumber)].FileInfo;
        return f.aDriveNumber == ADriveNumber && (!AOnlyDeep || f.aDeepAnalyse);
    });
    Rebuild();
}

void TRecoveryListItems::FilesDeleted(std::int64_t ACount, std::int64_t AStart)
{
    if (ACount <= 0)
        return;
    std::erase_if(ShownItems, [&](const TShownItem& AItem) {
        return AItem.FileNumber >= AStart && AItem.FileNumber < AStart + ACount;
    });
    // Runs after the erase, since a number shifted earlier could land in the deleted range. With
    // AStart 10 and ACount 3, rows 10 to 12 are gone, 13 becomes 10 and 9 stays.
    for (TShownItem& item : ShownItems)
        if (item.FileNumber >= AStart + ACount)
            item.FileNumber = std::int32_t(item.FileNumber - ACount);
    Rebuild();
}

void TRecoveryListItems::RemoveRows(std::vector<int> ARows)
{
    std::sort(ARows.begin(), ARows.end());
    ARows.erase(std::unique(ARows.begin(), ARows.end()), ARows.end());
    // Erasing from the highest index down leaves the lower ones valid, and without duplicates no
    // neighbour is removed by a repeated index.
    for (auto it = ARows.rbegin(); it != ARows.rend(); ++it)
        if (*it >= 0 && *it < int(ShownItems.size()))
            ShownItems.erase(ShownItems.begin() + *it);
    Rebuild();
}

void TRecoveryListItems::Clear()
{
    ShownItems.clear();
    FNumbers.clear();
}

void TRecoveryListItems::Rebuild()
{
    FNumbers.clear();
    for (const TShownItem& item : ShownItems)
        FNumbers.insert(item.FileNumber);
}

int TRecoveryListItems::RowOf(std::int32_t AFileNumber) const
{
    for (std::size_t i = 0; i < ShownItems.size(); ++i)
        if (ShownItems[i].FileNumber == AFileNumber)
            return int(i);
    return -1;
}

void TRecoveryListItems::Sort(TFiles& AFiles, int ASortIndex, int ARevers)
{
    struct TKey {
        bool IsFile;
        std::string Text;  // name or type
        std::int64_t Size;
        std::string Caption;
        TShownItem Item;
    };
    std::vector<TKey> keys;
    keys.reserve(ShownItems.size());
    for (const TShownItem& item : ShownItems) {
        // A row without a key is dropped when the rows are refilled below.
        if (AFiles.IsWrongNumber(item.FileNumber))
            continue;
        const TFileInfo& f = AFiles.List[std::size_t(item.FileNumber)].FileInfo;
        TKey k{!f.blnFolder, {}, f.aSize, f.strName.empty() ? std::string(" ") : f.strName, item};
        if (ASortIndex == 1)
            k.Text = f.blnFolder ? Lang_e_General[6] : AFiles.GetType(f.strName);
        keys.push_back(std::move(k));
    }
    const auto key = [ASortIndex](const TKey& k) {
        // One index over (is a file, key, caption); the name column's key is
        // the caption itself.
        return std::tuple<bool, const std::string&, std::int64_t, const std::string&>(
            k.IsFile, ASortIndex == 1 ? k.Text : k.Caption, ASortIndex == 2 ? k.Size : 0, k.Caption);
    };
    // Descending swaps the operands instead of negating the result, so equal keys still compare as
    // equal and keep their previous order.
    std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
        if (ASortIndex == 2) {
            const auto ka = std::tie(a.IsFile, a.Size, a.Caption), kb = std::tie(b.IsFile, b.Size, b.Caption);
            return ARevers < 0 ? kb < ka : ka < kb;
        }
        return ARevers < 0 ? key(b) < key(a) : key(a) < key(b);
    });
    ShownItems.clear();
    for (const TKey& k : keys)
        ShownItems.push_back(k.Item);
    Rebuild();
}
