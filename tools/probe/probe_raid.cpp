// velmora-probe raid-vendors: the vendor preset table.
// velmora-probe raid-search IMAGE...: the layout search over member images.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "fs/e_uAnalyserTable.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

namespace {

// Two console commands around RAID layouts. One prints the preset table that RaidVendors fills.
// The other mounts member images into the shared Drives list, picks the layout families to try and
// hands both to Raid->FindRaids, which reports sets through a callback that prints them as they
// come. The families come from that same vendor table or from TRaid::GetAutoFamilies, and both
// choices depend on the number of members, so the member list has to be complete before they are
// chosen. The engine analysers are created just before the search and freed when the function is
// left.
int RunRaidVendors(const TProbeArgs& AArgs);
int RunRaidSearch(const TProbeArgs& AArgs);

}  // namespace

// The extern matters: a const object at namespace scope would otherwise have internal linkage and
// could not be reached from other source files.
extern const TProbeCommand RaidVendorsCommand = {
    "raid-vendors",
    "",
    "    The vendor preset table, one row per line: VENDOR TYPE ORDERS SIZES\n"
    "    DEFAULTS PARITY-OFFSETS ROTATE (orders by their shown names joined\n"
    "    with \",\", sizes in bytes joined with \",\", \"-\" for an empty list).\n",
    RunRaidVendors,
};

// The field order promised in this text is produced by the callback in RunRaidSearch, so a change
// to either needs the same change in the other.
extern const TProbeCommand RaidSearchCommand = {
    "raid-search",
    "IMAGE... [--type auto|rt0|rt1|rt4|rt5|rt6|rt1e|rt5e|rt5ee|rt01|rt10|rt50|rt60|rtjbod] [--vendor NAME...]\n"
    "        [--members-fixed] [--group N]",
    "    Searches the layout of a RAID set over the member images in the given\n"
    "    order (\"missing\" for a member the set had but that is not there):\n"
    "    every type the member count allows (--type auto, the default), one\n"
    "    type, or the presets of the named vendors (--vendor as raid-vendors\n"
    "    names them; several allowed). The member order is searched unless\n"
    "    --members-fixed; --group fixes the members per group. Prints a record\n"
    "    per reported set: TYPE ORDER BLOCK GROUP PARITY-OFFSET ROTATE MEMBERS\n"
    "    (indexes of the image arguments, joined with \",\", -1 for a\n"
    "    placeholder) RECOVERABILITY STATUS, then one \"volume\" record per\n"
    "    volume: FILESYSTEM FIRSTSECTOR SECTORS; last \"variants TRIED of\n"
    "    TOTAL\". Standard error tells the bytes the search read. Exits 0 when\n"
    "    a set was reported, 1 when none.\n",
    RunRaidSearch,
};

namespace {

// The separator goes in front of every size but the first, so 65536 and 131072 give
// "65536,131072". An empty list gives "-", which keeps the column in the record.
std::string JoinSizes(const std::vector<std::int32_t>& ASizes)
{
    std::string r;
    for (const std::int32_t s : ASizes)
        r += (r.empty() ? "" : ",") + std::to_string(s);
    return r.empty() ? "-" : r;
}

// Tests each enum value from 0 to rboHP, so names come out in enum order. This relies on the
// values being contiguous and rboHP being the last; an order added after it would not be listed.
std::string JoinOrders(TRaidBlockOrders AOrders)
{
    std::string r;
    for (int o = 0; o <= static_cast<int>(TRaidBlockOrder::rboHP); ++o)
        if (AOrders.Has(static_cast<TRaidBlockOrder>(o)))
            r += (r.empty() ? "" : ",") + TRaid::GetBlockOrder(static_cast<TRaidBlockOrder>(o));
    return r.empty() ? "-" : r;
}

int RunRaidVendors(const TProbeArgs& AArgs)
{
    if (!AArgs.empty())
        return ProbeUsageError(RaidVendorsCommand, "raid-vendors takes no arguments");
    TRaidVendorInfos vendors;
    // Fills a local list, which the loops below flatten into one record for each pair of vendor
    // and RAID type.
    RaidVendors->FillVendors(vendors);
    for (const TRaidVendorInfo& v : vendors)
        for (const TRaidVendorType& r : v.Raids) {
            // One word per entry in table order, so false followed by true prints "no,yes".
            std::string offsets;
            for (const bool b : r.ParityGroupOffsets)
                offsets += (offsets.empty() ? "" : ",") + std::string(b ? "yes" : "no");
            PrintRecord({EscapeFieldText(TRaidVendors::GetName(v.Manufacturer), false),
                         EscapeFieldText(TRaid::GetType(r.RaidType, false, false), false),
                         EscapeFieldText(JoinOrders(r.BlockOrders), false), JoinSizes(r.BlockSizes),
                         JoinSizes(r.DefaultBlockSizes), offsets.empty() ? "-" : offsets,
                         std::to_string(r.RotateParity)});
        }
    return 0;
}

// The match is exact and case-sensitive: "rt5" is found, "RT5" is not. On failure AType keeps its
// old value.
bool ParseSearchType(const std::string& AText, TRaidType& AType)
{
    using T = TRaidType;
    static const struct {
        const char* Name;
        T Type;
    } types[] = {{"auto", T::rtAuto}, {"rt0", T::rt0},   {"rt1", T::rt1},   {"rt4", T::rt4},     {"rt5", T::rt5},
                 {"rt6", T::rt6},     {"rt1e", T::rt1e}, {"rt5e", T::rt5e}, {"rt5ee", T::rt5ee}, {"rt01", T::rt01},
                 {"rt10", T::rt10},   {"rt50", T::rt50}, {"rt60", T::rt60}, {"rtjbod", T::rtJbod}};
    for (const auto& t : types)
        if (AText == t.Name) {
            AType = t.Type;
            return true;
        }
    return false;
}

// Bytes this process has read so far (page cache included), -1 when the
// kernel does not tell.
std::int64_t BytesReadSoFar()
{
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f)
        return -1;
    // Stays -1 when no "rchar:" line turns up, so the caller sees the same answer as for a file
    // that cannot be opened.
    long long v = -1;
    char key[64];
    long long value = 0;
    // Each line is a key and a number; the loop ends at the end of the file or at the first pair
    // that does not parse. The width 63 leaves room for the terminating zero in key.
    while (std::fscanf(f, "%63s %lld", key, &value) == 2)
        if (std::string(key) == "rchar:")
            v = value;
    std::fclose(f);
    return v;
}

// Most usage errors return before anything is mounted. An unknown vendor, or a type the member
// count rules out, is noticed after mounting, because the families are chosen from the finished
// member list.
int RunRaidSearch(const TProbeArgs& AArgs)
{
    std::vector<std::string> images;
    std::vector<std::string> vendorNames;
    TRaidType type = TRaidType::rtAuto;
    bool detect = true;
    // Stays -1 without --group and is passed to FindRaids like that.
    std::int64_t group = -1;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        if (a == "--type") {
            // The bound is tested before the value is read, and i moves past the value only once
            // it has been accepted.
            if (i + 1 >= AArgs.size() || !ParseSearchType(AArgs[i + 1], type))
                return ProbeUsageError(RaidSearchCommand, "--type takes auto or a type such as rt5");
            ++i;
        } else if (a == "--vendor") {
            if (i + 1 >= AArgs.size())
                return ProbeUsageError(RaidSearchCommand, "--vendor takes a vendor's name");
            vendorNames.push_back(AArgs[++i]);
        } else if (a == "--members-fixed") {
            detect = false;
        } else if (a == "--group") {
            // The range of 1 to 64 also makes the later narrowing to int lossless.
            if (i + 1 >= AArgs.size() || !ParseInt64Arg(AArgs[i + 1], group) || group < 1 || group > 64)
                return ProbeUsageError(RaidSearchCommand, "--group takes a member count");
            ++i;
        } else if (a.rfind("--", 0) == 0) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. An argument with a single dash is taken as an image path.
            return ProbeUsageError(RaidSearchCommand, "unknown option " + a);
        } else {
            images.push_back(a);
        }
    }
    if (images.empty())
        return ProbeUsageError(RaidSearchCommand, "raid-search takes member images");
    // No image is passed here, because the members are mounted one by one below, where the entry
    // number of each can be noted.
    if (!OpenProbeImages({}))
        return peFailed;

    // Members: each image mounted as the program mounts one (read-only);
    // its first entry (the whole image) is the member.
    TDrives& drives = *Drives;
    // Stays parallel to images: entry i belongs to argument i, placeholders included. The callback
    // depends on that when it turns the members of a set back into argument indexes.
    TRaidDisks disks;
    for (const std::string& path : images) {
        // For "missing" the defaults stay; the loops below recognise a placeholder by a negative
        // DriveNumber. An image file really called missing can be given as "./missing".
        TRaidDisk d;
        if (path != "missing") {
            // The count before mounting is the index of the first entry the mount adds: with 3
            // entries present, the new member is entry 3. A mount that adds no entry is treated as
            // a failure.
            const std::int32_t number = drives.Count();
            if (!drives.Mount(path) || drives.Count() <= number) {
                ProbeMessage("cannot mount " + path);
                return peFailed;
            }
            const TDriveInfo* e = drives.Get(number);
            d.DriveNumber = number;
            d.Size = e ? e->SectorsCount * 512 : 0;
        }
        disks.push_back(d);
    }
    // A placeholder takes the size of the smallest member present.
    std::int64_t smallest = 0;
    // Zero stands for "none seen yet". Sizes 1000, missing and 800 give 800, which the placeholder
    // then takes; with nothing but placeholders it stays 0.
    for (const TRaidDisk& d : disks)
        if (d.DriveNumber >= 0 && (smallest == 0 || d.Size < smallest))
            smallest = d.Size;
    for (TRaidDisk& d : disks)
        if (d.DriveNumber < 0)
            d.Size = smallest;

    TRaidVendorTypes families;
    if (!vendorNames.empty()) {
        TRaidVendorInfos vendors;
        RaidVendors->FillVendors(vendors);
        for (const std::string& name : vendorNames) {
            // Concerns the name alone: a vendor whose types are all filtered out below still
            // counts as known.
            bool known = false;
            for (const TRaidVendorInfo& v : vendors)
                if (TRaidVendors::GetName(v.Manufacturer) == name) {
                    known = true;
                    // Taken by value, since the entry may get a block size added and is then moved
                    // into families; the vendor list stays intact, so a vendor named twice adds
                    // its types twice.
                    for (TRaidVendorType r : v.Raids) {
                        // Placeholders count as members here: two images and one "missing" satisfy
                        // a type that needs three disks.
                        if (TRaid::GetMinimumDisks(r.RaidType) > static_cast<int>(disks.size()))
                            continue;
                        if (type != TRaidType::rtAuto && r.RaidType != type)
                            continue;
                        // As the wizard does: a type without block sizes tries one.
                        if (r.BlockSizes.empty())
                            r.BlockSizes.push_back(-1);
                        families.push_back(std::move(r));
                    }
                }
            if (!known)
                return ProbeUsageError(RaidSearchCommand, "unknown vendor " + name);
        }
    } else {
        for (TRaidVendorType& f : TRaid::GetAutoFamilies(disks))
            if (type == TRaidType::rtAuto || f.RaidType == type)
                families.push_back(std::move(f));
        // An empty list is an error only when one type was asked for; with auto the search goes
        // ahead with whatever the list holds.
        if (type != TRaidType::rtAuto && families.empty())
            return ProbeUsageError(RaidSearchCommand, "too few members for that type");
    }

    CreateEngineAnalysers();
    // The destructor runs on every way out of the function from here on, an exception included.
    // The usage errors above return before the analysers exist, so they have nothing to free.
    struct TFree {
        ~TFree() { FreeEngineAnalysers(); }
    } freeAnalysers;
    Analysing = true;
    int found = 0;
    // Taken after mounting, so the difference printed at the end leaves out what the mounts read.
    const std::int64_t readBefore = BytesReadSoFar();
    Raid->FindRaids(
        families, disks, static_cast<int>(group), detect,
        [&](const TRaidFound& R) {
            ++found;
            // Placeholders are told apart by place only: each takes the
            // next "missing" argument not yet named.
            std::string members;
            // Starts afresh for each reported set. With the arguments a.img, missing, missing and
            // a set ordered placeholder, a.img, placeholder, the first placeholder takes index 1,
            // a.img 0 and the second placeholder 2, giving "1,0,2". A member that matches no
            // unused argument prints as -1.
            std::vector<bool> named(disks.size(), false);
            for (const TRaidDisk& d : R.Info.Disks) {
                int index = -1;
                for (std::size_t i = 0; i < disks.size() && index < 0; ++i)
                    if (!named[i] && disks[i].DriveNumber == d.DriveNumber) {
                        index = static_cast<int>(i);
                        named[i] = true;
                    }
                members += (members.empty() ? "" : ",") + std::to_string(index);
            }
            char score[32];
            std::snprintf(score, sizeof score, "%.3f", R.Recoverability);
            // Any status other than the two named ones prints as "broken".
            const char* status = R.Info.Status == TRaidStatus::rsGood          ? "good"
                                 : R.Info.Status == TRaidStatus::rsRecoverable ? "recoverable"
                                                                               : "broken";
            PrintRecord({EscapeFieldText(TRaid::GetType(R.Info.RaidType, false, false), false),
                         EscapeFieldText(TRaid::GetBlockOrder(R.Info.BlockOrder), false),
                         std::to_string(R.Info.BlockSize), std::to_string(R.Info.DisksInGroup),
                         R.Info.ParityGroupOffset ? "yes" : "no", std::to_string(R.Info.RotateParity), members, score,
                         status});
            // Goes to standard error so that standard output holds nothing but records.
            std::fprintf(stderr, "velmora-probe: %s: %d of %d sampled files read right, %lld entries listed, redundancy %d\n",
                         members.c_str(), R.FilesPassed, R.FilesSampled, static_cast<long long>(R.EntriesListed),
                         R.RedundancyAgrees);
            // These records carry no reference to their set; a reader ties them to the set record
            // printed just before.
            for (const TDriveInfo& v : R.Drives)
                PrintRecord({"volume", FileSystemName(v.FileSystem), std::to_string(v.FirstSector),
                             std::to_string(v.SectorsCount)});
            // Lets a reader on a pipe see each set while the search is still running.
            std::fflush(stdout);
        },
        nullptr);
    Analysing = false;
    const TFindRaids& c = Raid->FindRaidsCounters();
    // Left out when the first reading failed, since a difference from -1 would mean nothing.
    if (readBefore >= 0)
        std::fprintf(stderr, "velmora-probe: the search read %lld bytes, %lld of them from the members\n",
                     static_cast<long long>(BytesReadSoFar() - readBefore),
                     static_cast<long long>(Raid->LastSearchMemberBytes()));
    std::printf("variants %" PRId32 " of %" PRId32 "\n", c.CurrentVariant, c.TotalVariants);
    return found > 0 ? 0 : 1;
}

}  // namespace
