// What the system knows of RAID vendors: the preset table of the layouts
// each vendor's controllers (or operating system) produce, and the
// vendors' display names. The metadata autodetection that would fill the
// autodetected lists is not part of this edition (RaidToolsEnabled).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "raid/e_uRaid.h"

// One family of layouts: one RAID type with the block orders, block sizes
// (bytes, ascending) and parity-group-offset values to try.
struct TRaidVendorType {
    TRaidType RaidType = TRaidType::rtAuto;
    TRaidBlockOrders BlockOrders;
    std::vector<std::int32_t> BlockSizes;
    std::vector<std::int32_t> DefaultBlockSizes;
    std::vector<bool> ParityGroupOffsets;
    std::int32_t RotateParity = 0;
    std::int32_t RotateFirstParity = 0;
};
using TRaidVendorTypes = std::vector<TRaidVendorType>;

struct TRaidVendorInfo {
    TRaidManufacturer Manufacturer = TRaidManufacturer::rmUnknown;
    TRaidVendorTypes Raids;
};
using TRaidVendorInfos = std::vector<TRaidVendorInfo>;

class TDrives;

class TRaidVendors {
public:
    TRaidVendors() = default;
    ~TRaidVendors() = default;
    TRaidVendors(const TRaidVendors&) = delete;
    TRaidVendors& operator=(const TRaidVendors&) = delete;

    // Empties AVendors and fills it with the preset table.
    void FillVendors(TRaidVendorInfos& AVendors) const;
    // The vendor's display name; empty for rmUnknown and unknown values.
    static std::string GetName(TRaidManufacturer AManufacturer);
    // Metadata autodetection: nothing in this edition (the lists stay empty).
    void Autodetect(TDrives& Sender);

    const TRaidsFound& AutodetectedRaids() const { return FAutodetectedRaids; }
    TRaidManufacturers AutodetectedVendors() const { return FAutodetectedVendors; }

private:
    static void AddVendorRaidType(TRaidVendorInfos& AVendors, TRaidManufacturer AManufacturer,
                                  TRaidType ARaidType, TRaidBlockOrders ABlockOrders,
                                  const std::vector<std::int32_t>& ABlockSizes,
                                  const std::vector<std::int32_t>& ADefaultBlockSizes, std::int32_t ARotateParity,
                                  bool AParityGroupOffset);
    // The seven rows the DDF-family vendors share.
    static void AddDdfVendorRaidTypes(TRaidVendorInfos& AVendors, TRaidManufacturer AManufacturer,
                                      std::int32_t ADefaultBlockSize);

    std::vector<std::vector<std::uint8_t>> FDiskEnds;
    TRaidsFound FAutodetectedRaids;
    TRaidManufacturers FAutodetectedVendors;
    std::vector<std::string> FEngineerItems;
};

extern TRaidVendors* RaidVendors;
