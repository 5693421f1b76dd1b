// The ReFS structure map for the hex viewer: boot sectors, superblocks,
// checkpoints, the general tables the checkpoint names and the tables of
// the object table, from what the drive record holds.
#include <cstdio>

#include "core/e_uSectors.h"
#include "e_uReFS.h"

namespace {

// Opens an empty group at the end of the map. AddRecord fills whichever group is last, so a group
// has to be opened before its records.
void AddGroup(TStructureMap& AValue, const char* AName, bool AInSectors)
{
    AValue.push_back(TStructureGroup{AInSectors, AName, {}});
}

// A physical ABlock is stored as given; any other goes through TranslateBlock, which needs the
// container table and returns the number unchanged while that table is empty.
void AddRecord(const TDriveInfo* d, TStructureMap& AValue, const std::string& AName, bool ADeleted,
               std::int64_t ABlock, bool APhysical)
{
    if (AValue.empty()) return;
    AValue.back().Records.push_back(
        TStructureRecord{ADeleted, APhysical ? ABlock : TReFS::TranslateBlock(d, ABlock), AName});
}

}  // namespace

// Every later part has its own try block, so a failed read keeps the groups built so far and the
// parts after it still run.
void TReFS::FillStructure(PDriveInfo d, TStructureMap& AValue)
{
    AValue.clear();
    if (!d) return;
    const std::int64_t sc = d->SectorsCount;
    const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
    try {
        AddGroup(AValue, "Bootable sector", true);
        AValue.back().Records.push_back(TStructureRecord{false, 0, "Main"});
        AValue.back().Records.push_back(TStructureRecord{false, sc - 1, "Copy"});
        AddGroup(AValue, "Superblock", false);
        const std::int64_t blocks = spc > 0 ? sc / spc : 0;
        AddRecord(d, AValue, "Main", false, 30, true);
        AddRecord(d, AValue, "Copy 1", false, blocks - 3, true);
        AddRecord(d, AValue, "Copy 2", false, blocks - 2, true);
    } catch (...) {
        return;
    }
    try {
        const std::int64_t page = GetPageSize(d);
        // Block 30, then two clusters before the end, then three (sectors, so
        // a count that is no whole number of clusters still finds them).
        const std::int64_t places[3] = {30 * spc, sc - 2 * spc, sc - 3 * spc};
        // With 1003 sectors and 8 per cluster the places are 240, 987 and 979, whereas the
        // whole-cluster count above would put the second-last block at 123 * 8 = 984.
        for (const std::int64_t sector : places) {
            TByteDynArray buf;
            std::int64_t c1 = 0, c2 = 0;
            if (sector < 0 || spc <= 0) continue;
            buf.assign(static_cast<std::size_t>(page), 0);
            if (ClusterBytes(d) < 4096 || ClusterBytes(d) > 65536 ||
                ReadSectors(d, d->FirstSector + sector, page / d->BytesPerSector, buf.data(), d->BytesPerSector) == 0 ||
                !ReadSuperblock(buf, c1, c2, page))
                continue;
            AddGroup(AValue, "Checkpoint", false);
            AddRecord(d, AValue, "Checkpoint 1", false, c1, true);
            AddRecord(d, AValue, "Checkpoint 2", false, c2, true);
            // One readable superblock is enough; going on would list the same pair of checkpoints
            // again from its copies.
            break;
        }
    } catch (...) {
    }
    try {
        // Reference is the slot in Checkpoint.Pointers as ReadCheckpoint fills it. Physical marks
        // pointers that must not be translated: the container table is itself the source of the
        // translation.
        struct TTable {
            const char* Name;
            std::size_t Reference;
            bool Physical;
        };
        static const TTable tables[] = {
            {"Object ID", 0, false},         {"Object ID Copy", 5, false},      {"Container", 7, true},
            {"Container Copy", 8, true},     {"Schema", 3, false},              {"Schema Copy", 9, false},
            {"Parent Child", 4, false},      {"Block Reference", 6, false},     {"Container Index", 10, false},
            {"Integrity State", 11, false},  {"Small Allocator", 12, true},     {"Medium Allocator", 1, false},
            {"Container Allocat.", 2, false},
        };
        AddGroup(AValue, "General tables", false);
        bool any = false;
        for (const TTable& t : tables) {
            const std::int64_t b = d->ReFSInfo.Checkpoint.Pointers[t.Reference];
            AddRecord(d, AValue, t.Name, false, b, t.Physical);
            // Rows are added even for empty pointers, so the group is kept only when at least one
            // address came out above zero.
            any = any || AValue.back().Records.back().Address > 0;
        }
        if (!any) AValue.pop_back();
    } catch (...) {
    }
    try {
        if (!d->ReFSInfo.ObjectIDTable.empty()) {
            AddGroup(AValue, "Object ID tables", false);
            for (const TReFSObjectIDValue& o : d->ReFSInfo.ObjectIDTable) {
                char name[24];
                // The object's number in hex becomes its name, 0x500 giving "$500". A dollar sign,
                // 16 digits and the closing zero fit in the 24 bytes.
                std::snprintf(name, sizeof name, "$%llX", static_cast<unsigned long long>(o.ID));
                AddRecord(d, AValue, name, o.Deleted, o.Block, false);
            }
        }
    } catch (...) {
    }
}
