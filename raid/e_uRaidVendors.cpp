// The vendor preset table and the vendors' names.
#include "raid/e_uRaidVendors.h"

namespace {

// The single table object of the program. It has static storage, so it outlives each use made
// through the pointer below and nothing ever deletes it.
TRaidVendors RaidVendorsInstance;

// Turns a list of sizes in KiB into bytes, the unit of the BlockSizes fields: {4, 64} becomes
// {4096, 65536}. The largest value passed in this file, 1024, gives 1048576, far inside 32 bits; a
// value of 2097152 or more would overflow the product.
std::vector<std::int32_t> KiB(std::initializer_list<std::int32_t> ASizes)
{
    std::vector<std::int32_t> r;
    for (std::int32_t s : ASizes)
        r.push_back(s * 1024);
    return r;
}

}  // namespace

// Points at a static object, so the address is already set before dynamic initialisation starts
// and other files' static constructors find it non-null.
TRaidVendors* RaidVendors = &RaidVendorsInstance;

// Appends one row to the table and opens a new vendor entry when the manufacturer changes. Rows
// are grouped by adjacency, not by a search, so callers must add all rows of one vendor in one
// run.
void TRaidVendors::AddVendorRaidType(TRaidVendorInfos& AVendors, TRaidManufacturer AManufacturer,
                                     TRaidType ARaidType, TRaidBlockOrders ABlockOrders,
                                     const std::vector<std::int32_t>& ABlockSizes,
                                     const std::vector<std::int32_t>& ADefaultBlockSizes,
                                     std::int32_t ARotateParity, bool AParityGroupOffset)
{
    // Only the last entry is compared. Adding Adaptec, Apple and then Adaptec again would leave
    // two Adaptec entries, and a lookup that stops at the first would miss the later rows.
    if (AVendors.empty() || AVendors.back().Manufacturer != AManufacturer)
        AVendors.push_back(TRaidVendorInfo{AManufacturer, {}});
    // RotateFirstParity is not a parameter and keeps its default of 0 in every preset row.
    TRaidVendorType t;
    t.RaidType = ARaidType;
    t.BlockOrders = ABlockOrders;
    t.BlockSizes = ABlockSizes;
    t.DefaultBlockSizes = ADefaultBlockSizes;
    // The field is a list of values to try, but a preset knows its value, so the list holds
    // exactly one element.
    t.ParityGroupOffsets = {AParityGroupOffset};
    t.RotateParity = ARotateParity;
    // The row is moved, not copied, since t is not used after this. back() is valid here because
    // the check above has made sure that the list ends with this vendor.
    AVendors.back().Raids.push_back(std::move(t));
}

// DDF's "rotating parity N with data continuation" RAID 6 is, as Linux md
// reads it (mdadm's ddf-N-continue), Q before P with the data after P: the
// QP form of left-synchronous. With P and Q the other way round a rebuild
// would XOR the Q block as if it were P.
void TRaidVendors::AddDdfVendorRaidTypes(TRaidVendorInfos& AVendors, TRaidManufacturer AManufacturer,
                                         std::int32_t ADefaultBlockSize)
{
    using T = TRaidType;
    using O = TRaidBlockOrder;
    // Sizes start at 8 KiB here, while the Linux rows start at 4 KiB. The vendors that share these
    // rows differ only in the default size.
    const auto sizes = KiB({8, 16, 32, 64, 128, 256, 512, 1024});
    // ADefaultBlockSize is already in bytes, unlike the arguments of KiB. It should be one of the
    // sizes above, as 65536 and 131072 are.
    const std::vector<std::int32_t> def{ADefaultBlockSize};
    AddVendorRaidType(AVendors, AManufacturer, T::rt0, {}, sizes, def, 0, false);
    // A mirror has no stripes, so it has neither sizes nor a default. The empty lists tell a
    // reader of the table that there is no block size to try.
    AddVendorRaidType(AVendors, AManufacturer, T::rt1, {}, {}, {}, 0, false);
    AddVendorRaidType(AVendors, AManufacturer, T::rt5, {O::rboLeftSynchronous}, sizes, def, 0, false);
    AddVendorRaidType(AVendors, AManufacturer, T::rt6, {O::rboLeftSynchronousQP}, sizes, def, 0, false);
    AddVendorRaidType(AVendors, AManufacturer, T::rt10, {}, sizes, def, 0, false);
    // The nested types are the only preset rows with the parity group offset set to true; the rows
    // added through the lambda in FillVendors pass false, including Adaptec's and HP's RAID 50 and
    // 60.
    AddVendorRaidType(AVendors, AManufacturer, T::rt50, {O::rboLeftSynchronous}, sizes, def, 0, true);
    AddVendorRaidType(AVendors, AManufacturer, T::rt60, {O::rboLeftSynchronousQP}, sizes, def, 0, true);
}

void TRaidVendors::FillVendors(TRaidVendorInfos& AVendors) const
{
    using T = TRaidType;
    using O = TRaidBlockOrder;
    using M = TRaidManufacturer;
    // Clearing first makes a repeated call give the same table instead of a second copy of every
    // vendor.
    AVendors.clear();
    const auto sAdaptec = KiB({16, 32, 64, 128, 256, 512, 1024});
    const auto sApple = KiB({16, 32, 64, 128, 256});
    const auto sIntel0 = KiB({4, 8, 16, 32, 64, 128});
    const auto sIntel5 = KiB({16, 32, 64, 128});
    const auto sIntel10 = KiB({4, 8, 16, 32, 64});
    const auto sLinux = KiB({4, 8, 16, 32, 64, 128, 256, 512, 1024});
    const auto s64 = KiB({64});
    const auto s256 = KiB({256});
    const std::vector<std::int32_t> none;
    // Shortens the rows below: it binds the output list, fixes the parity group offset at false
    // and lets the parity rotation default to 0. It captures AVendors by reference and is used
    // only inside this call.
    auto add = [&](M m, T t, TRaidBlockOrders o, const std::vector<std::int32_t>& s,
                   const std::vector<std::int32_t>& d, std::int32_t rotate = 0) {
        AddVendorRaidType(AVendors, m, t, o, s, d, rotate, false);
    };

    // Defaults are lists of the same form as the sizes. 256 KiB is stored as 262144, which is also
    // present in sAdaptec, so the default is among the sizes to try.
    const auto dA = KiB({256});
    add(M::rmAdaptec, T::rt0, {}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt1, {}, none, none);
    add(M::rmAdaptec, T::rt5, {O::rboLeftAsynchronous}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt6, {O::rboLeftAsynchronousQP}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt1e, {O::rboInterleaved}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt5ee, {O::rboLeftAsynchronous}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt10, {}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt50, {O::rboLeftAsynchronous}, sAdaptec, dA);
    add(M::rmAdaptec, T::rt60, {O::rboLeftAsynchronousQP}, sAdaptec, dA);
    add(M::rmAdaptec, T::rtJbod, {}, none, none);

    const auto dApple = KiB({32});
    add(M::rmApple, T::rt0, {}, sApple, dApple);
    add(M::rmApple, T::rt1, {}, none, none);
    add(M::rmApple, T::rt10, {}, sApple, dApple);
    add(M::rmApple, T::rtJbod, {}, none, none);

    add(M::rmHP, T::rt0, {}, s256, s256);
    add(M::rmHP, T::rt1, {}, none, none);
    // The HP parity rows are the only ones that pass a rotation count other than 0. The value
    // belongs together with the HP block order, so a new HP parity row needs both.
    add(M::rmHP, T::rt5, {O::rboHP}, s256, s256, 16);
    add(M::rmHP, T::rt6, {O::rboHP}, s256, s256, 16);
    add(M::rmHP, T::rt10, {}, s256, s256);
    add(M::rmHP, T::rt50, {O::rboHP}, s256, s256, 16);
    add(M::rmHP, T::rt60, {O::rboHP}, s256, s256, 16);

    // Intel's size range depends on the RAID type: up to 128 KiB for RAID 0 and 5, up to 64 KiB
    // for RAID 10, and from 16 KiB for RAID 5. That is why this vendor has three size lists.
    add(M::rmIntel, T::rt0, {}, sIntel0, KiB({64}));
    add(M::rmIntel, T::rt1, {}, none, none);
    add(M::rmIntel, T::rt5, {O::rboLeftAsynchronous}, sIntel5, KiB({128}));
    add(M::rmIntel, T::rt10, {}, sIntel10, KiB({64}));

    const auto dLinux = KiB({512});
    add(M::rmLinux, T::rt0, {}, sLinux, dLinux);
    add(M::rmLinux, T::rt1, {}, none, none);
    add(M::rmLinux, T::rt4, {O::rboRightParity}, sLinux, dLinux);
    // One row may carry several block orders. They are a set of alternatives for the same type and
    // sizes, so they need no row each.
    add(M::rmLinux, T::rt5,
        {O::rboLeftSynchronous, O::rboLeftAsynchronous, O::rboRightSynchronous, O::rboRightAsynchronous}, sLinux,
        dLinux);
    add(M::rmLinux, T::rt6,
        {O::rboRightSynchronous, O::rboRightAsynchronous, O::rboLeftSynchronousP_Q, O::rboLeftAsynchronousP_Q},
        sLinux, dLinux);
    add(M::rmLinux, T::rt1e, {O::rboNear, O::rboInterleaved, O::rboFar}, sLinux, dLinux);
    add(M::rmLinux, T::rt10, {}, sLinux, dLinux);

    add(M::rmWindows, T::rt0, {}, s64, s64);
    add(M::rmWindows, T::rt1, {}, none, none);
    add(M::rmWindows, T::rt5, {O::rboLeftSynchronous}, s64, s64);
    add(M::rmWindows, T::rtJbod, {}, none, none);

    // The DDF rows are added vendor by vendor, which keeps the rows of each adjacent as
    // AddVendorRaidType needs. IBM differs from the other four by its 128 KiB default.
    AddDdfVendorRaidTypes(AVendors, M::rmDell, 64 * 1024);
    AddDdfVendorRaidTypes(AVendors, M::rmFujitsu, 64 * 1024);
    AddDdfVendorRaidTypes(AVendors, M::rmIBM, 128 * 1024);
    AddDdfVendorRaidTypes(AVendors, M::rmNEC, 64 * 1024);
    AddDdfVendorRaidTypes(AVendors, M::rmOracle, 64 * 1024);
}

std::string TRaidVendors::GetName(TRaidManufacturer AManufacturer)
{
    using M = TRaidManufacturer;
    // There is no default label, so a compiler that checks enum switches can report a manufacturer
    // added without a name. Values outside the enum fall through to the empty string.
    switch (AManufacturer) {
    case M::rmAdaptec: return "Adaptec";
    case M::rmApple: return "Apple";
    // DDF, NVidia, Panasonic, Silicon Image, VIA and VMware have names here although FillVendors
    // gives them no preset rows, so a name does not imply a table entry.
    case M::rmDDF: return "DDF";
    case M::rmDell: return "Dell";
    case M::rmFujitsu: return "Fujitsu";
    case M::rmHP: return "HP";
    case M::rmIBM: return "IBM";
    case M::rmIntel: return "Intel";
    case M::rmLinux: return "Linux";
    case M::rmNEC: return "NEC";
    case M::rmNvidia: return "NVidia";
    case M::rmOracle: return "Oracle";
    case M::rmPanasonic: return "Panasonic";
    case M::rmSilicon: return "Silicon Image";
    case M::rmVia: return "VIA";
    case M::rmVMware: return "VMware";
    case M::rmWindows: return "Microsoft";
    case M::rmUnknown: break;
    }
    return {};
}

void TRaidVendors::Autodetect(TDrives& /*Sender*/)
{
    // No metadata readers in this edition: the lists stay as they are.
    static_assert(!RaidToolsEnabled, "the metadata readers are not part of this edition");
}
