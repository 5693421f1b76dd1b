// The RAID engine. A set is described by a TRaidInfo (core/e_uDriveInfo.h);
// the rules here reason about a description alone: what each type admits,
// whether a description is complete, its size, health, names and data
// drives. Reads of an assembled RAID entry are mapped onto its member
// drives by ReadSectors. The program-wide instance Raid is created by
// start-up code (and by tests that need it); the description rules are
// static and need none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"

class TRaid {
public:
    // ---- Type rules ----
    static int GetMinimumDisks(TRaidType ARaidType);
    // The block orders the type offers; {rboNone} with AddNone for a type
    // without block orders.
    static TRaidBlockOrders GetBlockOrders(TRaidType ARaidType, bool AddNone);
    static bool HasBlockOrders(TRaidType ARaidType);
    // The type's block sizes in bytes, ascending (the rare small ones only
    // with IncludeRare); AddSize above 0 and not listed goes in front when
    // smaller than the first, else at the end.
    static std::vector<int> GetAllBlockSizes(TRaidType ARaidType, bool IncludeRare, int AddSize);
    static bool HasBlockSizes(TRaidType ARaidType);
    // The group sizes a type admits for ADisksCount members.
    static std::vector<int> GetDisksInGroup(TRaidType ARaidType, int ADisksCount);
    // The group the RAID 6 rebuild counts on: DisksInGroup for RAID 50 and
    // 60, else the member count.
    static int GetDisksInGroup(const TRaidInfo& ARaidInfo);
    static bool HasDisksInGroup(TRaidType ARaidType);
    // ADisksCount over ADisksInGroup rounded up; ADisksCount for a group
    // size of 0 or below.
    static int GetGroupCount(int ADisksCount, int ADisksInGroup);
    static std::vector<bool> GetAllParityGroupOffsets(TRaidType ARaidType);
    static bool HasParityGroupOffset(TRaidType ARaidType);
    static bool HasRotateParity(TRaidType ARaidType);

    // ---- Description rules ----
    // The type is not chosen, or a block order or block size the type
    // needs is not detected.
    static bool HasUndetectedFields(const TRaidInfo& ARaidInfo);
    // Adds placeholder members up to the type's minimum and to whole
    // groups, and picks a group size when none is set; true when members
    // were added.
    static bool UpdateDisksCount(TRaidInfo& ARaidInfo);
    static void ClearInfo(TRaidInfo& ARaidInfo);
    // The set's capacity in bytes from its members (the record's own Size
    // is not looked at).
    static std::int64_t GetSize(const TRaidInfo& ARaidInfo);
    // The health the present and missing members allow.
    static TRaidStatus GetStatus(const TRaidInfo& ARaidInfo);
    static bool IsRaidBroken(const TRaidInfo& ARaidInfo);
    // The drive numbers that carry the set's data, in column order.
    static std::vector<std::int32_t> GetDriveNumbers(const TRaidInfo& ARaidInfo);
    static bool Same(const TRaidInfo& ARaidInfo1, const TRaidInfo& ARaidInfo2);

    // ---- Texts ----
    // "RAID 5", "JBOD"...; rtAuto as "not detected" (AUseUnknown) or as the
    // type lists' "Detect automatically"; AWithInfo adds the kind:
    // "RAID 10 (Stripe of mirrors)".
    static std::string GetType(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo);
    static std::string GetStatus(TRaidStatus AStatus);
    static std::string GetBlockOrder(TRaidBlockOrder ABlockOrder);
    // As GetBlockOrder, but an unset order of a type that has block orders
    // reads "not detected".
    static std::string GetBlockOrderForProperties(TRaidType ARaidType, TRaidBlockOrder ABlockOrder);
    // The block size as a size text; an unset one "not detected"
    // (AUseUnknown) or "none".
    static std::string GetBlockSize(const TRaidInfo& ARaidInfo, bool AUseUnknown);

    // Reads SectorCount sectors of BytesPerSector bytes of the RAID entry
    // from StartingSector into Buffer; returns the bytes delivered, 0 on
    // failure. Member disks are read back through ReadDriveSectors.
    std::uint32_t ReadSectors(const TDriveInfo* DriveInfo, std::int64_t StartingSector,
                              std::int64_t SectorCount, void* Buffer, std::uint32_t BytesPerSector);
};

extern TRaid* Raid;
