/*
 * Reads a small text of "key = value" lines that describes a RAID set, mounts the member images
 * and hands the set to the engine's Raid object. IsRaidSetDescription tells such a text from an
 * image by its first meaningful line. OpenRaidSetDescription then parses all the lines, checks
 * them against the rules of the type and mounts the members, in that order, so a mistake in the
 * keys or the geometry is reported before anything is mounted. Errors in the description end the
 * process through DescriptionError; false is returned only when the file cannot be opened, Raid is
 * null or the engine does not take the set.
 */
#include "ProbeRaidSet.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "raid/e_uRaid.h"

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;

// A description is a few lines; anything longer is an image.
constexpr std::int64_t kMaxDescriptionBytes = 64 * 1024;

std::string Lower(std::string AText)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return std::tolower(c); });
    return AText;
}

std::string Trim(const std::string& AText)
{
    // std::getline leaves the "\r" of a CRLF line in place; it is dropped here so that it does not
    // become part of a value.
    const auto first = AText.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return AText.substr(first, AText.find_last_not_of(" \t\r") - first + 1);
}

// The fields of a line split at blanks.
std::vector<std::string> Words(const std::string& AText)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < AText.size()) {
        while (i < AText.size() && (AText[i] == ' ' || AText[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < AText.size() && AText[i] != ' ' && AText[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(AText.substr(start, i - start));
    }
    return out;
}

bool ParseType(const std::string& AText, T& AType)
{
    static const struct {
        const char* Name;
        T Type;
    } types[] = {{"raid0", T::rt0},     {"raid1", T::rt1},       {"raid4", T::rt4},   {"raid5", T::rt5},
                 {"raid6", T::rt6},     {"raid1e", T::rt1e},     {"raid5e", T::rt5e}, {"raid5ee", T::rt5ee},
                 {"raid01", T::rt01},   {"raid10", T::rt10},     {"raid50", T::rt50}, {"raid60", T::rt60},
                 {"jbod", T::rtJbod}};
    // Blanks, hyphens and underscores are dropped, so "RAID 5EE" and "raid-5ee" both become
    // "raid5ee". AType is left alone when nothing matches.
    std::string key;
    for (const char c : Lower(AText))
        if (c != ' ' && c != '-' && c != '_')
            key += c;
    for (const auto& t : types)
        if (key == t.Name) {
            AType = t.Type;
            return true;
        }
    return false;
}

// Block orders by the names the program shows ("Left Synchronous P+Q"),
// written with blanks or hyphens in any case.
bool ParseOrder(const std::string& AText, O& AOrder)
{
    // The text and the engine's names go through the same folding, so "Left Synchronous P+Q" and
    // "left-synchronous-p+q" meet. Each blank gives its own hyphen, so two blanks in a row do not
    // match one.
    std::string key;
    for (const char c : Lower(AText))
        key += c == ' ' || c == '_' ? '-' : c;
    if (key == "hp")
        key = "hewlett-packard";
    // Walks the enum's values from 1 up to rboHP, so an order numbered after rboHP would not be
    // recognised without moving this bound.
    for (unsigned o = 1; o <= static_cast<unsigned>(O::rboHP); ++o) {
        std::string name;
        for (const char c : Lower(TRaid::GetBlockOrder(static_cast<O>(o))))
            name += c == ' ' ? '-' : c;
        if (key == name) {
            AOrder = static_cast<O>(o);
            return true;
        }
    }
    return false;
}

// Accepts 0 to AMax inclusive and leaves AValue untouched on failure; callers test for a higher
// minimum themselves.
bool ParseCount(const std::string& AText, std::int64_t& AValue, std::int64_t AMax)
{
    std::int64_t v = 0;
    if (!ParseInt64Arg(AText, v) || v < 0 || v > AMax)
        return false;
    AValue = v;
    return true;
}

bool ParseSwitch(const std::string& AText, bool& AValue)
{
    const std::string v = Lower(AText);
    if (v == "yes" || v == "true" || v == "1" || v == "on")
        AValue = true;
    else if (v == "no" || v == "false" || v == "0" || v == "off")
        AValue = false;
    else
        return false;
    return true;
}

std::string FolderOf(const std::string& APath)
{
    // The slash is kept so that a file name can be appended directly: "/sets/a.txt" gives
    // "/sets/", and a bare "a.txt" gives an empty text, which leaves the name relative to the
    // current directory.
    const auto slash = APath.rfind('/');
    return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

// Does not return, so callers go on without an else and may rely on the value they just checked.
// std::exit does not unwind the stack: destructors of the callers' local objects do not run. ALine
// 0 leaves the line number out of the message.
[[noreturn]] void DescriptionError(const std::string& APath, int ALine, const std::string& AWhy)
{
    ProbeMessage(APath + (ALine > 0 ? ":" + std::to_string(ALine) : std::string()) + ": " + AWhy);
    std::fflush(stdout);
    std::exit(peUsage);
}

// The bytes of a member image, -1 when it is no readable regular file.
std::int64_t MemberImageBytes(const std::string& APath)
{
    std::string reason;
    const int fd = OpenSourceFile(APath, false, reason);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The size is taken through the open descriptor, so it belongs to the very file that was
    // opened, and a file that cannot be opened counts as unreadable.
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok ? static_cast<std::int64_t>(st.st_size) : -1;
}

// One member line as parsed. Mounting happens only after the whole text is read, so the line
// number is kept for the errors found then.
struct TMemberLine {
    int Line = 0;
    bool Missing = false;
    std::string Image;
    std::int64_t Offset = 0;
    std::int64_t Size = -1;  // -1: the image's bytes from Offset on
};

}  // namespace

bool IsRaidSetDescription(const std::string& APath)
{
    struct stat st {};
    // The size limit comes before any reading, so a large image is not searched for a line end.
    if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDescriptionBytes)
        return false;
    std::ifstream in(APath);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        // The first line that is neither blank nor a comment decides, whatever follows. A text
        // that opens with "block = 65536" is therefore not taken for a description, even with a
        // type line below it.
        return eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == "type";
    }
    return false;
}

bool OpenRaidSetDescription(const std::string& APath)
{
    std::ifstream in(APath);
    if (!in) {
        ProbeMessage("cannot open " + APath);
        return false;
    }
    TRaidInfo R;
    R.RaidType = T::rtAuto;
    // These tell a value that was given from a default, which the rules after the loop need
    // because the keys other than type may come in any order.
    bool typeSeen = false, blockSeen = false, groupSeen = false, orderSeen = false;
    int typeLine = 0;
    std::vector<TMemberLine> members;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first "=" divides the line, so a value may contain further ones.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            DescriptionError(APath, number, "not a \"key = value\" line");
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        std::int64_t v = 0;
        if (key == "type") {
            if (!ParseType(value, R.RaidType))
                DescriptionError(APath, number, "unknown RAID type \"" + value + "\"");
            typeSeen = true;
            typeLine = number;
        } else if (key == "order") {
            if (!ParseOrder(value, R.BlockOrder))
                DescriptionError(APath, number, "unknown block order \"" + value + "\"");
            orderSeen = true;
        } else if (key == "block") {
            // 65536 passes; 1000 fails, as it leaves 488 over a multiple of 512. The upper bound
            // keeps the cast below from overflowing.
            if (!ParseCount(value, v, INT32_MAX) || v < 512 || v % 512 != 0)
                DescriptionError(APath, number, "block must be a byte count, a multiple of 512");
            R.BlockSize = static_cast<std::int32_t>(v);
            blockSeen = true;
        } else if (key == "group") {
            if (!ParseCount(value, v, 1024) || v < 1)
                DescriptionError(APath, number, "group must be a member count");
            R.DisksInGroup = static_cast<std::int32_t>(v);
            groupSeen = true;
        } else if (key == "parity-offset") {
            if (!ParseSwitch(value, R.ParityGroupOffset))
                DescriptionError(APath, number, "parity-offset must be yes or no");
        } else if (key == "rotate" || key == "rotate-first") {
            if (!ParseCount(value, v, INT32_MAX))
                DescriptionError(APath, number, key + " must be a stripe count");
            (key == "rotate" ? R.RotateParity : R.RotateFirstParity) = static_cast<std::int32_t>(v);
        } else if (key == "name") {
            R.Name = value;
        } else if (key == "member") {
            // Fields end at blanks, so an image path in a member line cannot contain any.
            const std::vector<std::string> words = Words(value);
            TMemberLine m;
            m.Line = number;
            if (words.empty() || words.size() > 3)
                DescriptionError(APath, number, "member = IMAGE [OFFSET [SIZE]], or member = missing [SIZE]");
            if (Lower(words[0]) == "missing") {
                m.Missing = true;
                if (words.size() > 2 || (words.size() == 2 && !ParseCount(words[1], m.Size, INT64_MAX)))
                    DescriptionError(APath, number, "member = missing [SIZE]");
            } else {
                // A relative image is looked for beside the description, not in the current
                // directory: "d0.img" in /sets/r5.txt means /sets/d0.img. Words gives no empty
                // field, so reading the first character is valid.
                m.Image = words[0][0] == '/' ? words[0] : FolderOf(APath) + words[0];
                if (words.size() > 1 && !ParseCount(words[1], m.Offset, INT64_MAX))
                    DescriptionError(APath, number, "OFFSET must be a byte count");
                if (words.size() > 2 && !ParseCount(words[2], m.Size, INT64_MAX))
                    DescriptionError(APath, number, "SIZE must be a byte count");
            }
            members.push_back(m);
            if (members.size() > 1024)
                DescriptionError(APath, number, "too many members");
        } else {
            DescriptionError(APath, number, "unknown key \"" + key + "\"");
        }
    }
    if (!typeSeen)
        DescriptionError(APath, 0, "no type line");

    // The rules of the type.
    const T type = R.RaidType;
    if (static_cast<int>(members.size()) < TRaid::GetMinimumDisks(type))
        DescriptionError(APath, typeLine,
                         TRaid::GetType(type, true, false) + " needs at least " +
                             std::to_string(TRaid::GetMinimumDisks(type)) + " members, the description has " +
                             std::to_string(members.size()));
    TRaidBlockOrders orders = TRaid::GetBlockOrders(type, false);
    // The mapping also reads RAID 6 sets in every order with Q before P.
    if (type == T::rt6 || type == T::rt60)
        orders = orders + TRaidBlockOrders{O::rboLeftSynchronousQP, O::rboRightSynchronousQP,
                                           O::rboRightAsynchronousQP};
    // A type without orders refuses an order line. For the others the order in R has to be one of
    // the type's, and this also tests the default that stands when no order line was given.
    if (orders.Empty() ? orderSeen : !orders.Has(R.BlockOrder))
        DescriptionError(APath, typeLine,
                         orders.Empty() ? TRaid::GetType(type, true, false) + " has no block order"
                                        : "block order \"" + TRaid::GetBlockOrder(R.BlockOrder) + "\" is not one of " +
                                              TRaid::GetType(type, true, false) + "'s");
    // One comparison finds both mistakes: a block size missing where the type needs one, and one
    // given where it has none.
    if (TRaid::HasBlockSizes(type) != blockSeen)
        DescriptionError(APath, typeLine,
                         TRaid::GetType(type, true, false) + (blockSeen ? " has no block size" : " needs a block size"));
    if (TRaid::HasDisksInGroup(type)) {
        const std::vector<int> smallest = TRaid::GetDisksInGroup(type, static_cast<int>(members.size()));
        const int least = type == T::rt50 ? 3 : type == T::rt60 ? 4 : 2;
        if (!groupSeen)
            R.DisksInGroup = smallest.front();
        // Six members in groups of 3 pass for RAID 50; groups of 4 leave 2 over and fail. The
        // minimum is tested first, so a group size of 0 never reaches the division.
        if (R.DisksInGroup < least || members.size() % static_cast<std::size_t>(R.DisksInGroup) != 0)
            DescriptionError(APath, typeLine,
                             "the members do not make whole groups of " + std::to_string(R.DisksInGroup) +
                                 " (at least " + std::to_string(least) + ")");
    } else {
        // A group line equal to the member count says nothing new and is accepted; another number
        // contradicts the type.
        if (groupSeen && R.DisksInGroup != static_cast<int>(members.size()))
            DescriptionError(APath, typeLine, TRaid::GetType(type, true, false) + " has no groups");
        R.DisksInGroup = static_cast<std::int32_t>(members.size());
    }

    // The members: each image mounted as the program mounts one, read-only.
    TDrives& drives = *Drives;
    bool anyReadable = false;
    for (const TMemberLine& m : members) {
        TRaidDisk disk;
        if (m.Missing) {
            // A missing member still takes its place in R.Disks, so the members after it keep
            // their positions. A size left out is still -1 here and becomes 0.
            disk.Size = std::max<std::int64_t>(m.Size, 0);
            R.Disks.push_back(disk);
            continue;
        }
        const std::int64_t fileSize = MemberImageBytes(m.Image);
        if (fileSize < 0)
            DescriptionError(APath, m.Line, "cannot read member " + m.Image);
        if (m.Offset > fileSize)
            DescriptionError(APath, m.Line, "OFFSET lies past the end of " + m.Image);
        // The count before mounting is the number the next drive gets. If the mount adds several
        // entries, the first is the member; if it adds none, that is an error even when Mount
        // reports success.
        const std::int32_t number = drives.Count();
        if (!drives.Mount(m.Image) || drives.Count() <= number)
            DescriptionError(APath, m.Line, "cannot mount member " + m.Image);
        disk.DriveNumber = number;
        disk.Offset = m.Offset;
        // Limits the member to what the image holds: with 10000 bytes, OFFSET 4096 and SIZE 8000,
        // the size becomes 5904, the same as with no SIZE. An OFFSET at the very end passes the
        // check above and gives 0.
        disk.Size = m.Size >= 0 ? std::min(m.Size, fileSize - m.Offset) : fileSize - m.Offset;
        R.Disks.push_back(disk);
        anyReadable = true;
    }
    if (!anyReadable)
        DescriptionError(APath, typeLine, "the description names no readable member");
    // Comes after the loop because the status is worked out from R, which must have its disks by
    // then.
    R.Status = TRaid::GetStatus(R);
    if (Raid == nullptr)
        return false;
    TRaidFound set;
    set.Info = R;
    set.Drives = Raid->FindDrives(R, false);
    if (Raid->AddRaids({set}) < 0) {
        ProbeMessage("cannot add the set of " + APath);
        return false;
    }
    return true;
}

