// The partition-table reader against tables written by sfdisk and sgdisk,
// fixtures made by other tools, and hostile tables built in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "uPartitionsInfo.h"

using namespace DiskToolsTest;

namespace {

// Both in logical sectors, the form to which the output of every tool is brought before comparing.
struct TExpected {
    std::uint64_t Start, Count;
};

// The partitions as the tool itself dumps them (extended containers left
// out: they hold no volume).
std::vector<TExpected> SfdiskDump(const std::string& AImage)
{
    std::vector<TExpected> r;
    const std::string out = Capture(Tool("sfdisk") + " -d " + Q(AImage) + " 2>/dev/null");
    std::istringstream in(out);
    // Header lines of the dump lack these three fields and are skipped. The type pattern takes an
    // MBR type such as 83 as well as a GPT type GUID.
    const std::regex row(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F-]+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            continue;
        const std::string type = m[3];
        // Types 5, f and 85 mark extended partitions; the logical ones inside have lines of their
        // own.
        if (type == "5" || type == "f" || type == "85")
            continue;
        r.push_back({std::stoull(m[1]), std::stoull(m[2])});
    }
    return r;
}

std::vector<TExpected> SgdiskDump(const std::string& AImage)
{
    std::vector<TExpected> r;
    const std::string out = Capture(Tool("sgdisk") + " -p " + Q(AImage) + " 2>/dev/null");
    std::istringstream in(out);
    // Only rows that start with three numbers are partitions: number, first sector, last sector.
    const std::regex row(R"(^\s*\d+\s+(\d+)\s+(\d+)\s)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // sgdisk prints the last sector, which still belongs to the partition, hence the + 1: 2048
        // to 206847 are 204800 sectors.
        if (std::regex_search(line, m, row))
            r.push_back({std::stoull(m[1]), std::stoull(m[2]) - std::stoull(m[1]) + 1});
    }
    return r;
}

TPartitionTable ReadImage(const std::string& AImage, std::uint32_t ABps = 512)
{
    // The reader is told the disk size in logical sectors, so a 2 GiB image has 524288 of them at
    // 4096 bytes. A remainder at the end is cut off.
    return TPartitionsInfo::ReadPartitionTable(FileReader(AImage), FileSize(AImage) / ABps, ABps);
}

// Order counts as well as content. The ASSERT ends only this function, which keeps the loop from
// indexing a shorter list; the calling test goes on.
void ExpectVolumes(const TPartitionTable& ATable, const std::vector<TExpected>& AExpected)
{
    ASSERT_EQ(ATable.Volumes.size(), AExpected.size());
    for (std::size_t i = 0; i < AExpected.size(); ++i) {
        SCOPED_TRACE("volume " + std::to_string(i));
        EXPECT_EQ(ATable.Volumes[i].StartingSector, AExpected[i].Start);
        EXPECT_EQ(ATable.Volumes[i].SectorCount, AExpected[i].Count);
    }
}

std::string MakeImage(const std::string& ADir, const std::string& AName, const std::string& ASize)
{
    const std::string img = ADir + "/" + AName + ".img";
    // truncate makes a sparse file that reads as zeros, so even large images take little room.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(Shell("truncate -s " + ASize + " " + Q(img)));
    return img;
}

bool HaveTools()
{
    return HaveTool("sfdisk") && HaveTool("sgdisk");
}

}  // namespace

// Tables written by the real tools read back with the tools' own starts and
// counts; the style follows the table.
TEST(PartitionsInfo, TablesWrittenByTheTools)
{
    if (!HaveTools())
        VELMORA_SKIP_MISSING() << "needs sfdisk and sgdisk (packages fdisk, gdisk)";
    const std::string dir = Scratch("partitions-tools");
    const std::string sf = Tool("sfdisk") + " -q --no-reread --no-tell-kernel ";
    const std::string sg = Tool("sgdisk") + " ";
    // Each case carries its own shell command, the tool whose listing is the reference, and the
    // expected style.
    struct TCase {
        const char* Name;
        const char* Size;
        std::string Make;  // %s: the image
        bool Gpt;          // expected from sgdisk -p instead of sfdisk -d
        PARTITION_STYLE Style;
    };
    // The empty cases differ on purpose: an MBR without partitions counts as RAW, while a GPT
    // without partitions stays GPT. The case with sector 0 zeroed shows that a GPT is found
    // without its protective MBR.
    const TCase cases[] = {
        {"mbr-four-primaries", "1G", "printf 'label: dos\\n,200M,83\\n,200M,7\\n,200M,c\\n,,83,*\\n' | " + sf + "%s",
         false, PARTITION_STYLE::PARTITION_STYLE_MBR},
        {"mbr-extended-chain", "1G",
         "printf 'label: dos\\n,200M,83\\n,,5\\n,150M,83\\n,150M,7\\n,150M,83\\n,,83\\n' | " + sf + "%s", false,
         PARTITION_STYLE::PARTITION_STYLE_MBR},
        {"mbr-extended-0x85", "1G", "printf 'label: dos\\n,200M,83\\n,,85\\n,150M,83\\n,,83\\n' | " + sf + "%s", false,
         PARTITION_STYLE::PARTITION_STYLE_MBR},
        {"gpt-several", "1G",
         sg + "-n 1:2048:+100M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+300M -t 3:0700 -n 4:0:0 %s >/dev/null", true,
         PARTITION_STYLE::PARTITION_STYLE_GPT},
        {"gpt-no-protective-mbr", "600M",
         sg + "-n 1:2048:+200M -n 2:0:+200M %s >/dev/null && dd if=/dev/zero of=%s bs=512 count=1 conv=notrunc "
              "status=none",
         true, PARTITION_STYLE::PARTITION_STYLE_GPT},
        {"mbr-empty", "300M", "printf 'label: dos\\n' | " + sf + "%s", false, PARTITION_STYLE::PARTITION_STYLE_RAW},
        {"gpt-empty", "300M", sg + "-o %s >/dev/null", true, PARTITION_STYLE::PARTITION_STYLE_GPT},
        {"gpt-wiped", "300M", sg + "-n 1:2048:+100M %s >/dev/null && " + sg + "-Z %s >/dev/null", true,
         PARTITION_STYLE::PARTITION_STYLE_RAW},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string img = MakeImage(dir, c.Name, c.Size);
        std::string cmd = c.Make;
        // Replaces each %s in turn, as some commands name the image twice. The search starts over
        // after each step and ends only because the quoted path holds no %s itself.
        for (std::size_t p; (p = cmd.find("%s")) != std::string::npos;)
            cmd.replace(p, 2, Q(img));
        ASSERT_TRUE(Shell(cmd)) << cmd;
        const TPartitionTable t = ReadImage(img);
        EXPECT_EQ(t.Style, c.Style);
        const auto expected = c.Gpt ? SgdiskDump(img) : SfdiskDump(img);
        // Guards the comparison itself: if the dump lost the logical partitions, a reader that
        // missed them too would pass. The chain has five volumes, the 0x85 case three.
        if (std::string(c.Name).find("extended") != std::string::npos) {
            EXPECT_GE(expected.size(), 3u);
        }
        ExpectVolumes(t, expected);
        // For an MBR volume, being logical and having a RelativeSector other than zero must go
        // together. GPT volumes are exempt.
        for (const TVolume& v : t.Volumes)
            EXPECT_TRUE(c.Gpt || v.PartitionType.Has(TPartitionType::ptLogical) == (v.MBRRecord.RelativeSector != 0));
    }
}

TEST(PartitionsInfo, GptTypesGiveTheirFlags)
{
    if (!HaveTools())
        VELMORA_SKIP_MISSING() << "needs sgdisk (package gdisk)";
    const std::string dir = Scratch("partitions-gpt-types");
    const std::string img = MakeImage(dir, "types", "600M");
    ASSERT_TRUE(Shell(Tool("sgdisk") +
                    " -n 1:2048:+100M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+100M -t 3:2700 -n 4:0:+100M -t 4:0700 " +
                    Q(img) + " >/dev/null"));
    const TPartitionTable t = ReadImage(img);
    ASSERT_EQ(t.Volumes.size(), 4u);
    using P = TPartitionType;
    // The whole set is compared, so a special type must not carry ptPrimary as well.
    EXPECT_EQ(t.Volumes[0].PartitionType, (TPartitionTypes{P::ptEFI}));
    EXPECT_EQ(t.Volumes[1].PartitionType, (TPartitionTypes{P::ptReserved}));
    EXPECT_EQ(t.Volumes[2].PartitionType, (TPartitionTypes{P::ptRecovery}));
    EXPECT_EQ(t.Volumes[3].PartitionType, (TPartitionTypes{P::ptPrimary}));
    // The first three fields of a GUID are stored little-endian, so printing the raw bytes in
    // order would give another text.
    EXPECT_EQ(TPartitionsInfo::GuidToString(t.Volumes[0].GPTRecord.PartitionType),
              "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
}

// A GPT header counts only with its signature; a header whose checksums fail
// gives way to a sound backup, and with both damaged the primary is read.
TEST(PartitionsInfo, GptSignatureAndChecksums)
{
    if (!HaveTools())
        VELMORA_SKIP_MISSING() << "needs sgdisk (package gdisk)";
    const std::string dir = Scratch("partitions-gpt-crc");
    // Every block damages its image, so each needs a new one.
    auto fresh = [&](const std::string& AName) {
        const std::string img = MakeImage(dir, AName, "600M");
        EXPECT_TRUE(Shell(Tool("sgdisk") + " -n 1:2048:+200M -n 2:0:+200M " + Q(img) + " >/dev/null"));
        return img;
    };
    // The backup header sits in the last sector: 600 MiB are 1228800 sectors, so it is number
    // 1228799.
    const std::int64_t last = 600LL * 1024 * 1024 / 512 - 1;
    // The first entry's StartingLBA in the primary array (LBA 2).
    const std::int64_t primaryEntryStart = 2 * 512 + 32;
    // 4096 as eight little-endian bytes. It lies inside the first partition, so the damaged entry
    // still looks sensible and only the checksum gives it away.
    const std::vector<std::uint8_t> start4096 = {0x00, 0x10, 0, 0, 0, 0, 0, 0};

    {
        SCOPED_TRACE("primary entries damaged, backup sound: the backup's partitions");
        const std::string img = fresh("primary-bad");
        // The listing is taken before the damage, so it shows the partitions as they were written.
        const auto expected = SgdiskDump(img);
        PatchFile(img, primaryEntryStart, start4096);
        ExpectVolumes(ReadImage(img), expected);
    }
    {
        SCOPED_TRACE("both damaged: the primary as it stands");
        const std::string img = fresh("both-bad");
        auto expected = SgdiskDump(img);
        PatchFile(img, primaryEntryStart, start4096);
        // Bytes 16 to 19 of a GPT header hold its own checksum. With both copies failing, there is
        // no better one to turn to.
        PatchFile(img, last * 512 + 16, {0xDE, 0xAD, 0xBE, 0xEF});  // backup header CRC
        // The end stays where it was, so the count shrinks by the distance moved: 409600 - 2048 =
        // 407552. This must come before Start is changed, or the difference would be 0.
        expected[0].Count -= 4096 - expected[0].Start;
        expected[0].Start = 4096;
        ExpectVolumes(ReadImage(img), expected);
    }
    {
        SCOPED_TRACE("primary without signature: the backup in the last sector");
        const std::string img = fresh("no-signature");
        const auto expected = SgdiskDump(img);
        // Byte 512 is the first letter of "EFI PART" in the primary header.
        PatchFile(img, 512, {'X'});
        ExpectVolumes(ReadImage(img), expected);
    }
    {
        SCOPED_TRACE("no signature anywhere: nothing, although the fields look like a header");
        const std::string img = fresh("no-signature-anywhere");
        PatchFile(img, 512, {'X'});
        PatchFile(img, last * 512, {'X'});
        // The protective entry is still in sector 0, but it must not be reported as a volume
        // itself.
        EXPECT_TRUE(ReadImage(img).Volumes.empty());
    }
}

// A disk with 4096-byte logical sectors: the table counts logical sectors.
TEST(PartitionsInfo, FourKibiByteSectors)
{
    if (!HaveTools())
        VELMORA_SKIP_MISSING() << "needs fdisk (package fdisk)";
    const std::string dir = Scratch("partitions-4k");
    for (const char* label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        const std::string img = MakeImage(dir, label, "2G");
        // The answers typed into fdisk: o or g makes the table, n adds a partition, empty lines
        // accept the default, w writes. A dos label also asks for primary or extended, hence the
        // extra p.
        const std::string script = std::string(label) == "dos" ? "o\\nn\\np\\n1\\n\\n+300M\\nn\\np\\n2\\n\\n+300M\\nw\\n"
                                                               : "g\\nn\\n1\\n\\n+300M\\nn\\n2\\n\\n+300M\\nw\\n";
        ASSERT_TRUE(Shell("printf '" + script + "' | " + Tool("fdisk") + " -b 4096 " + Q(img) + " >/dev/null 2>&1"));
        // fdisk -l: "IMAGE1 [*] START END SECTORS ..."
        std::vector<TExpected> expected;
        std::istringstream in(Capture(Tool("fdisk") + " -b 4096 -l " + Q(img)));
        // The path is escaped first, so its dots match only dots. The optional star is the boot
        // mark of a dos table.
        const std::regex row("^" + std::regex_replace(img, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"(\d+\s+\*?\s*(\d+)\s+(\d+)\s+(\d+)\s)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            // Group 3 is the sector count; the end sector in group 2 is matched only to get past
            // it.
            if (std::regex_search(line, m, row))
                expected.push_back({std::stoull(m[1]), std::stoull(m[3])});
        }
        // Without this, a pattern that no longer fits the listing would compare two empty lists
        // and pass.
        EXPECT_EQ(expected.size(), 2u);
        ExpectVolumes(ReadImage(img, 4096), expected);
    }
}

TEST(PartitionsInfo, FixturesWrittenByOtherTools)
{
    if (!HaveTool("sfdisk"))
        VELMORA_SKIP_MISSING() << "needs sfdisk (package fdisk)";
    const std::string gz = Fixtures() + "/dfir_ntfs/gpt-512-3p.raw.gz";
    const std::string tgz = Fixtures() + "/dfir_ntfs/mbr-win-512.raw.tgz";
    // A negative size means that the file is not there, and the test is skipped instead of failed.
    if (FileSize(gz) < 0 || FileSize(tgz) < 0)
        VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dfir_ntfs";
    const std::string dir = Scratch("partitions-fixtures");
    ASSERT_TRUE(Shell("gzip -dc " + Q(gz) + " > " + Q(dir + "/gpt.raw")));
    ASSERT_TRUE(Shell("tar -xf " + Q(tgz) + " -C " + Q(dir)));
    // The folder layout inside the archive is not relied on; the image is searched for by name.
    // Capture returns the line end too, which is cut off below.
    const std::string mbr = Capture("find " + Q(dir) + " -name 'mbr-win-512*' -type f | head -1");
    ASSERT_FALSE(mbr.empty());
    const std::string mbrPath = mbr.substr(0, mbr.find('\n'));

    const TPartitionTable g = ReadImage(dir + "/gpt.raw");
    EXPECT_EQ(g.Style, PARTITION_STYLE::PARTITION_STYLE_GPT);
    EXPECT_EQ(g.Volumes.size(), 3u);
    ExpectVolumes(g, SfdiskDump(dir + "/gpt.raw"));

    const TPartitionTable m = ReadImage(mbrPath);
    EXPECT_EQ(m.Style, PARTITION_STYLE::PARTITION_STYLE_MBR);
    EXPECT_FALSE(m.Volumes.empty());
    ExpectVolumes(m, SfdiskDump(mbrPath));
}

// ---- Hostile tables, in memory --------------------------------------------

namespace {

// A disk of 512-byte sectors held in memory, all zero at first. Reads counts the calls, which lets
// a test prove that a search ends. Reader() keeps a pointer to the disk, so the disk must outlive
// it.
struct TMemDisk {
    std::vector<std::uint8_t> Bytes;
    std::size_t Reads = 0;
    explicit TMemDisk(std::int64_t ASectors) : Bytes(static_cast<std::size_t>(ASectors) * 512, 0) {}
    std::int64_t Sectors() const { return static_cast<std::int64_t>(Bytes.size() / 512); }
    // Stores the value lowest byte first, as MBR and GPT do. The offset is not checked, so it must
    // lie within the disk.
    void Put(std::size_t AOffset, std::uint64_t AValue, int ASize)
    {
        for (int i = 0; i < ASize; ++i)
            Bytes[AOffset + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
    }
    // The table starts at byte 446 with 16 bytes per entry: type at 4, start at 8, count at 12.
    // The signature is written as well, so the same call builds an MBR in sector 0 or a link of an
    // extended chain elsewhere.
    void MBREntry(std::int64_t ASector, int AIndex, std::uint8_t AType, std::uint32_t AStart, std::uint32_t ACount)
    {
        const std::size_t e = static_cast<std::size_t>(ASector) * 512 + 446 + AIndex * 16;
        Bytes[e + 4] = AType;
        Put(e + 8, AStart, 4);
        Put(e + 12, ACount, 4);
        Put(static_cast<std::size_t>(ASector) * 512 + 510, 0xAA55, 2);
    }
    TSectorReader Reader()
    {
        return [this](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t ABps) -> std::uint32_t {
            ++Reads;
            const std::uint64_t off = static_cast<std::uint64_t>(AStart) * ABps;
            // A read that starts outside the disk returns 0 bytes, like a failed one; one that
            // runs over the end is cut and returns what there was.
            if (AStart < 0 || off >= Bytes.size())
                return 0;
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(ACount * ABps), Bytes.size() - off);
            std::memcpy(ABuf, Bytes.data() + off, n);
            return static_cast<std::uint32_t>(n);
        };
    }
    TPartitionTable Read() { return TPartitionsInfo::ReadPartitionTable(Reader(), Sectors(), 512); }
};

}  // namespace

TEST(PartitionsInfo, ExtendedChainThatLoopsEnds)
{
    TMemDisk d(4096);
    d.MBREntry(0, 0, 0x83, 63, 100);
    // The extended partition starts at 1000. Links in the chain count from here, while a logical
    // partition counts from the sector that holds its entry.
    d.MBREntry(0, 1, 0x0F, 1000, 3000);
    d.MBREntry(1000, 0, 0x83, 1, 100);
    // 1000 + 500 = 1500.
    d.MBREntry(1000, 1, 0x05, 500, 200);   // next EBR at 1500
    d.MBREntry(1500, 0, 0x07, 1, 100);
    d.MBREntry(1500, 1, 0x05, 0, 200);     // back to the first EBR
    d.MBREntry(1500, 2, 0x05, 500, 200);   // and to itself
    const TPartitionTable t = d.Read();
    // The primary and the logical ones at 1000 + 1 and 1500 + 1, each once, although the chain
    // leads back to both tables.
    ASSERT_EQ(t.Volumes.size(), 3u);
    EXPECT_EQ(t.Volumes[1].StartingSector, 1001u);
    EXPECT_EQ(t.Volumes[2].StartingSector, 1501u);
    // The loop must be noticed from sectors already visited; a mere cap on the length would read
    // far more.
    EXPECT_LT(d.Reads, 10u);
}

TEST(PartitionsInfo, EntriesPastTheDiskGiveNoCrash)
{
    TMemDisk d(2048);
    d.MBREntry(0, 0, 0x83, 0xFFFFFF00u, 0xFFFFFFFFu);  // starts past the end: nothing to read, dropped
    d.MBREntry(0, 1, 0x0F, 0xFFFFFFF0u, 100);          // an extended chain past the end: unreadable
    d.MBREntry(0, 2, 0x07, 2000, 100);                 // starts inside, runs past the end: kept
    d.MBREntry(0, 3, 0x0C, 100, 0);                    // no sectors: dropped
    const TPartitionTable t = d.Read();
    // Only the entry at 2000 survives. The disk has 2048 sectors, so 48 of its 100 remain.
    ASSERT_EQ(t.Volumes.size(), 1u);
    EXPECT_EQ(t.Volumes[0].StartingSector, 2000u);
    // Its size is cut to the disk, so its volume is read as far as the disk
    // holds it; the entry as read keeps its own count.
    EXPECT_EQ(t.Volumes[0].SectorCount, 48u);
    EXPECT_EQ(t.Volumes[0].MBRRecord.Structure.NumberOfSects, 100u);

    // Random bytes in sector 0 (a carving image, a wiped disk refilled with
    // noise) give no made-up partitions far outside the disk.
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        TMemDisk r(4096);
        // The multiplier is odd, so seeds 1 to 50 never give 0, from which the generator below
        // could not move. Fixed seeds make every run see the same noise.
        std::uint32_t x = seed * 2654435761u;
        for (std::size_t i = 0; i < 512; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            r.Bytes[i] = static_cast<std::uint8_t>(x);
        }
        // Puts the signature back over the noise, so the sector passes as an MBR and its random
        // entries are really examined.
        r.Put(510, 0xAA55, 2);
        // The loop binds to a member of the returned table, which keeps that table alive until the
        // loop ends.
        for (const TVolume& v : r.Read().Volumes)
            EXPECT_LT(v.StartingSector, 4096u);
    }

    // GPT entries beyond the disk, or ending before they start, are dropped.
    TMemDisk g(2048);
    // A protective entry pointing at sector 1, where the header follows.
    g.MBREntry(0, 0, 0xEE, 1, 2047);
    std::memcpy(&g.Bytes[512], "EFI PART", 8);
    // Header fields by offset: 12 its size, 72 the first sector of the entry array, 80 the number
    // of entries, 84 the size of one. The checksums are left unset and there is no backup, so the
    // primary is read as it stands.
    g.Put(512 + 12, 92, 4);
    g.Put(512 + 72, 2, 8);
    g.Put(512 + 80, 3, 4);
    g.Put(512 + 84, 128, 4);
    const std::size_t e = 1024;
    // Offset 32 of an entry is its first sector, 40 its last one, inclusive.
    g.Put(e + 32, 100, 8), g.Put(e + 40, 5000, 8);          // past the disk
    g.Put(e + 128 + 32, 900, 8), g.Put(e + 128 + 40, 800, 8);  // ends before it starts
    g.Put(e + 256 + 32, 40, 8), g.Put(e + 256 + 40, 1000, 8);  // sound
    const TPartitionTable gt = g.Read();
    ASSERT_EQ(gt.Volumes.size(), 1u);
    EXPECT_EQ(gt.Volumes[0].StartingSector, 40u);
    // 1000 - 40 + 1.
    EXPECT_EQ(gt.Volumes[0].SectorCount, 961u);
}

// The header's count and entry size decide how much is read, so a senseless pair must be refused
// before memory is reserved for it.
TEST(PartitionsInfo, GptWithHugeEntryCountReadsNothing)
{
    struct TCase {
        std::uint32_t Count, Size;
    };
    // 0x02000001 x 128 is 2^32 + 128, which shrinks to 128 in 32-bit arithmetic and would look
    // harmless. 4096 entries take 1024 sectors and would fit on this disk, yet are refused too.
    for (const TCase c : {TCase{0xFFFFFFFFu, 128}, TCase{4096, 128}, TCase{0x02000001u, 128}, TCase{1, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(std::to_string(c.Count) + " x " + std::to_string(c.Size));
        TMemDisk g(4096);
        g.MBREntry(0, 0, 0xEE, 1, 4095);
        std::memcpy(&g.Bytes[512], "EFI PART", 8);
        g.Put(512 + 12, 92, 4);
        g.Put(512 + 72, 2, 8);
        g.Put(512 + 80, c.Count, 4);
        g.Put(512 + 84, c.Size, 4);
        // A sound first entry: a reader that merely cut the count down would report it and fail
        // the test.
        g.Put(1024 + 32, 40, 8), g.Put(1024 + 40, 1000, 8);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(g.Read().Volumes.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, VelmoraTest::TimeBound(2));
    }
}

// The header search goes on to sector 1024 however slow the disk is.
TEST(PartitionsInfo, GptHeaderSearchHasNoTimeLimit)
{
    TMemDisk g(4096);
    // Sector 1000 is far along the search, and with no MBR on the disk nothing points to it.
    const std::size_t h = 1000 * 512;
    std::memcpy(&g.Bytes[h], "EFI PART", 8);
    g.Put(h + 12, 92, 4);
    g.Put(h + 72, 1001, 8);
    g.Put(h + 80, 4, 4);
    g.Put(h + 84, 128, 4);
    g.Put(1001 * 512 + 32, 2048, 8), g.Put(1001 * 512 + 40, 4000, 8);
    auto fast = g.Reader();
    // At 2.2 ms a call, reading the sectors one by one would take over two seconds before the
    // header is reached, so a time limit of that order would show.
    TSectorReader slow = [&fast](std::int64_t s, std::int64_t n, void* b, std::int32_t bps) {
        std::this_thread::sleep_for(std::chrono::microseconds(2200));
        return fast(s, n, b, bps);
    };
    const TPartitionTable t = TPartitionsInfo::ReadPartitionTable(slow, g.Sectors(), 512);
    EXPECT_EQ(t.Style, PARTITION_STYLE::PARTITION_STYLE_GPT);
    ASSERT_EQ(t.Volumes.size(), 1u);
    EXPECT_EQ(t.Volumes[0].StartingSector, 2048u);
}

// The header search reads runs of sectors; a bad sector in a run hides no
// other, and a disk that takes single sectors only is searched all the same.
TEST(PartitionsInfo, GptHeaderSearchReadsRunsAndABadSectorHidesNoOther)
{
    TMemDisk g(4096);
    const std::size_t h = 1000 * 512;
    std::memcpy(&g.Bytes[h], "EFI PART", 8);
    g.Put(h + 12, 92, 4), g.Put(h + 72, 1001, 8), g.Put(h + 80, 4, 4), g.Put(h + 84, 128, 4);
    g.Put(1001 * 512 + 32, 2048, 8), g.Put(1001 * 512 + 40, 4000, 8);
    const TSectorReader whole = g.Reader();
    struct TCase {
        const char* Name;
        // Tells whether a read of this run fails as a whole, as a real disk fails a request with
        // one bad sector in it.
        std::function<bool(std::int64_t, std::int64_t)> Fails;  // (first sector, count)
        // The upper bounds prove how the search reads: 20 calls for some thousand sectors are
        // possible only in long runs, 90 leave room for splitting the bad run, and 1100 allow for
        // one sector at a time.
        std::uint32_t MaxReads;
    } cases[] = {
        {"sound disk", [](std::int64_t, std::int64_t) { return false; }, 20},
        {"bad sector 999 beside the header",
         [](std::int64_t s, std::int64_t n) { return s <= 999 && 999 < s + n; }, 90},
        {"single sectors only", [](std::int64_t, std::int64_t n) { return n > 1; }, 1100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Counted here and not in the disk, so each case starts from zero and failed reads count
        // too.
        std::uint32_t reads = 0;
        TSectorReader reader = [&](std::int64_t s, std::int64_t n, void* b, std::int32_t bps) -> std::uint32_t {
            ++reads;
            return c.Fails(s, n) ? 0 : whole(s, n, b, bps);
        };
        const TPartitionTable t = TPartitionsInfo::ReadPartitionTable(reader, g.Sectors(), 512);
        ASSERT_EQ(t.Volumes.size(), 1u);
        EXPECT_EQ(t.Volumes[0].StartingSector, 2048u);
        EXPECT_LE(reads, c.MaxReads);
    }
}

TEST(PartitionsInfo, ProtectiveEntryStartsTheHeaderSearch)
{
    TMemDisk g(4096);
    // The entry names sector 5 as the start, not the usual 1.
    g.MBREntry(0, 0, 0xEE, 5, 4095);
    const std::size_t h = 5 * 512;
    std::memcpy(&g.Bytes[h], "EFI PART", 8);
    g.Put(h + 12, 92, 4), g.Put(h + 72, 6, 8), g.Put(h + 80, 1, 4), g.Put(h + 84, 128, 4);
    // Sectors 100 to 199, so 100 in all; the decoy below describes 300 to 399.
    g.Put(6 * 512 + 32, 100, 8), g.Put(6 * 512 + 40, 199, 8);
    // A header before the protective entry's start is not looked at.
    std::memcpy(&g.Bytes[512], "EFI PART", 8);
    g.Put(512 + 12, 92, 4), g.Put(512 + 72, 2, 8), g.Put(512 + 80, 1, 4), g.Put(512 + 84, 128, 4);
    g.Put(1024 + 32, 300, 8), g.Put(1024 + 40, 399, 8);
    const TPartitionTable t = g.Read();
    ASSERT_EQ(t.Volumes.size(), 1u);
    // A start of 300 here would mean that the search began at sector 1 and took the decoy.
    EXPECT_EQ(t.Volumes[0].StartingSector, 100u);
    EXPECT_EQ(t.Volumes[0].SectorCount, 100u);
}
