// The rows of the recovery list: found files and folders gathered from many
// folders and drives, each row a file number with the icon the file list
// showed for it. The rows follow the found-file list: when entries are
// removed and the later ones renumbered, the rows keep naming the files
// they were added for, and rows of removed entries go.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

struct TShownItem {
    std::int32_t FileNumber = -1;
    std::int32_t ImageIndex = -1;
};

class TFiles;

class TRecoveryListItems {
public:
    std::vector<TShownItem> ShownItems;

    // Appends the items not in the list yet (and with a valid number), in
    // order; the number added.
    std::size_t Add(const TFiles& AFiles, const std::vector<TShownItem>& AItems);
    bool Contains(std::int32_t AFileNumber) const { return FNumbers.count(AFileNumber) != 0; }
    // Removes the rows of files of ADriveNumber (only signature-search finds
    // with AOnlyDeep).
    void ClearFiles(const TFiles& AFiles, std::int32_t ADriveNumber, bool AOnlyDeep);
    // Entries [AStart, AStart + ACount) left the found-file list and the later
    // ones moved down by ACount.
    void FilesDeleted(std::int64_t ACount, std::int64_t AStart);
    // Removes the rows at these indexes.
    void RemoveRows(std::vector<int> ARows);
    void Clear();
    // Sorts by column ASortIndex (0 name, 1 type, 2 size), ARevers 1
    // ascending or -1 descending: folders before files in ascending order,
    // after them in descending; equal keys by name.
    void Sort(TFiles& AFiles, int ASortIndex, int ARevers);
    // The row of a file, -1 when it has none.
    int RowOf(std::int32_t AFileNumber) const;

private:
    void Rebuild();
    std::unordered_set<std::int32_t> FNumbers;
};
