// The NTFS analyser over real volumes: made by mkntfs and filled through
// ntfs-3g (tests/fixtures/ntfs/), listings and bytes compared with the
// Sleuth Kit and ntfs-3g's own tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "NTFSTestSupport.h"

using namespace NTFSTest;

namespace {

struct TVolumeCase {
    const char* Name;
    std::int32_t BytesPerSector;
    std::int32_t SectorsPerCluster;
    std::int32_t RecordBytes;
    bool Compression;
};

const TVolumeCase kVolumes[] = {
    {"ntfs-s512-c4k", 512, 8, 1024, true},
    {"ntfs-s4096-c4k", 4096, 1, 4096, true},
    {"ntfs-s512-c512", 512, 1, 1024, false},
    {"ntfs-s512-c64k", 512, 128, 1024, false},
    {"ntfs-fragmft", 512, 1, 1024, false},
};

class NTFSGeneratedVolume : public ::testing::TestWithParam<TVolumeCase> {
protected:
    void SetUp() override
    {
        if (!HaveTool("fls") || !HaveTool("icat")) VELMORA_SKIP_MISSING() << "needs fls and icat (sleuthkit)";
        Image = Generated(GetParam().Name);
        if (Image.empty()) VELMORA_SKIP_MISSING() << "needs xz and tests/fixtures/ntfs/" << GetParam().Name << ".img.xz";
        Drive = ImageDrive(Image);
        List = ListVolume(NTFS, Drive);
    }
    std::string Image;
    TNTFS NTFS;
    TDriveInfo Drive;
    std::vector<TListed> List;
};

TEST_P(NTFSGeneratedVolume, ParametersAndLabelFromTheBootSector)
{
    EXPECT_EQ(Drive.Analysed, TAnalyseInformation::aiFull);
    EXPECT_EQ(Drive.BytesPerSector, GetParam().BytesPerSector);
    EXPECT_EQ(Drive.NTFSInfo.SectorsPerCluster, GetParam().SectorsPerCluster);
    EXPECT_EQ(Drive.NTFSInfo.MFTRecordSize, GetParam().RecordBytes);
    if (std::string(GetParam().Name) != "ntfs-fragmft") EXPECT_EQ(Drive.VolumeName, GetParam().Name);
}

TEST_P(NTFSGeneratedVolume, ListingAgreesWithFls)
{
    std::size_t matched = 0;
    const std::string diff = ListingDifference(List, Fls(Image), matched);
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_GE(matched, 1000u);
}

TEST_P(NTFSGeneratedVolume, EveryRecordOfTheMapIsPlaced)
{
    // A record that the map puts elsewhere does not read as a record.
    TNTFSByteArray rec;
    std::int64_t placed = 0;
    const auto records = static_cast<std::int64_t>(Drive.NTFSInfo.MFTStructure.size());
    for (std::int64_t i = 0; i < records; ++i)
        if (NTFS.ReadMFTRecord(&Drive, i, rec)) ++placed;
    EXPECT_EQ(placed, records);
    EXPECT_GT(records, 1000);
}

TEST_P(NTFSGeneratedVolume, FilesReadAsIcatGivesThem)
{
    // Every file outside the folder of the many (a sample of it), live and
    // deleted: icat reads a deleted file's runs too.
    int compared = 0, many = 0;
    std::set<std::string> streamsOnly;
    for (const TFlsEntry& f : Fls(Image))
        if (f.StreamsOnly) streamsOnly.insert(f.Path);
    for (const TListed& l : List) {
        if (l.File.FileInfo.blnFolder || streamsOnly.count(l.Path)) continue;
        if (l.Path.rfind("Many/", 0) == 0 && ++many > 20) continue;
        if (l.Path.rfind("D/", 0) == 0 && ++many > 60) continue;
        if (l.File.FileInfo.aSize > (64 << 20)) continue;  // the 50 GiB file: below
        SCOPED_TRACE(l.Path);
        const std::vector<std::uint8_t> ours = ReadAll(NTFS, Drive, l.File);
        const std::vector<std::uint8_t> theirs = Icat(Image, std::to_string(l.File.FileInfo.FirstCluster));
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
        ++compared;
    }
    EXPECT_GE(compared, 30);
}

TEST_P(NTFSGeneratedVolume, BootAndSpecialFiles)
{
    if (std::string(GetParam().Name) == "ntfs-fragmft") return;  // holds only D/
    const TListed* boot = Find(List, "$Boot");
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->File.ParentCluster, FileMarkers::NTFSSystemData);
    EXPECT_TRUE(ReadAll(NTFS, Drive, boot->File) == Icat(Image, "7"));

    // Allocated over a deleted file's clusters, never written: zeros, as
    // icat gives them, although the clusters hold the old bytes.
    const TListed* alloc = Find(List, "Docs/alloc.bin");
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->File.FileInfo.aSize, 40960);
    const std::vector<std::uint8_t> zeros = ReadAll(NTFS, Drive, alloc->File);
    EXPECT_EQ(zeros.size(), 40960u);
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(zeros == Icat(Image, std::to_string(alloc->File.FileInfo.FirstCluster)));

    // Hard links: one entry per directory, the same record.
    const TListed* a = Find(List, "Docs/readme.txt");
    const TListed* b = Find(List, "Links/readme-link.txt");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->File.FileInfo.FirstCluster, b->File.FileInfo.FirstCluster);
    const std::vector<std::uint8_t> text = ReadAll(NTFS, Drive, *&b->File);
    EXPECT_EQ(std::string(text.begin(), text.end()), "Contents here\n");

    // Deleted file and folder after a sync, under their paths.
    for (const char* path : {"Docs/gone.bin", "DelDir", "DelDir/one.txt", "DelDir/two.txt"}) {
        const TListed* l = Find(List, path);
        ASSERT_NE(l, nullptr) << path;
        EXPECT_TRUE(l->File.FileInfo.blnDeleted) << path;
    }
    // A deleted non-resident file knows its first data sector.
    EXPECT_GE(Find(List, "Docs/gone.bin")->File.FileInfo.DataStartingSector, 0);
    const TListed* live = Find(List, "Docs/big.bin");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->File.FileInfo.DataStartingSector, -1);
}

TEST_P(NTFSGeneratedVolume, HugeSparseFileKeepsItsTail)
{
    if (!GetParam().Compression) return;  // made on the 4 KiB cluster volumes only
    const TListed* huge = Find(List, "Docs/huge-sparse.bin");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->File.FileInfo.aSize, 53687091200);
    std::vector<std::uint8_t> tail;
    NTFS.GetFileData(&Drive, tail, huge->File, 53687000000 - 7, 47, -1, 0);
    ASSERT_EQ(tail.size(), 47u);
    EXPECT_EQ(std::string(tail.begin() + 7, tail.begin() + 40), "far tail of a fifty gibibyte file");
    EXPECT_TRUE(std::all_of(tail.begin(), tail.begin() + 7, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(tail.begin() + 40, tail.end(), [](std::uint8_t b) { return b == 0; }));
    // From its last byte: one byte; from its size on: nothing.
    NTFS.GetFileData(&Drive, tail, huge->File, huge->File.FileInfo.aSize - 1, 10, -1, 0);
    EXPECT_EQ(tail, std::vector<std::uint8_t>{0});
    NTFS.GetFileData(&Drive, tail, huge->File, huge->File.FileInfo.aSize, 10, -1, 0);
    EXPECT_TRUE(tail.empty());
}

TEST_P(NTFSGeneratedVolume, FreeSpaceAsNtfsinfoCountsIt)
{
    if (!HaveTool("ntfsinfo")) VELMORA_SKIP_MISSING() << "needs ntfsinfo (ntfs-3g)";
    const std::string out = Capture("ntfsinfo -m '" + Image + "' 2>/dev/null");
    const std::size_t at = out.find("Free Clusters:");
    ASSERT_NE(at, std::string::npos);
    const std::int64_t freeClusters = std::stoll(out.substr(at + 14));
    const std::int64_t expected = freeClusters * Drive.NTFSInfo.SectorsPerCluster * Drive.BytesPerSector;
    const std::int64_t ours = NTFS.GetFreeSize(&Drive);
    EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(expected), expected * 0.005 + 1);
}

TEST_P(NTFSGeneratedVolume, ZeroedFirstSectorReadsThroughTheLastSectorCopy)
{
    const std::string copy = ScratchDir() + "/" + GetParam().Name + "-noboot-" + std::to_string(::getpid()) + ".img";
    ASSERT_TRUE(DiskToolsTest::Shell("cp '" + Image + "' '" + copy + "' && dd if=/dev/zero of='" + copy +
                                     "' bs=512 count=1 conv=notrunc status=none"));
    TDriveInfo d = ImageDrive(copy);
    // The drive list knows the entry's size from the image file, in the
    // 512-byte sectors an image counts (not the volume's own).
    d.SectorsCount = DiskToolsTest::FileSize(copy) / 512;
    d.BytesPerSector = 512;
    const std::vector<TListed> list = ListVolume(NTFS, d);
    std::filesystem::remove(copy);
    EXPECT_EQ(d.Analysed, TAnalyseInformation::aiFull);
    EXPECT_EQ(list.size(), List.size());
}

INSTANTIATE_TEST_SUITE_P(Generated, NTFSGeneratedVolume, ::testing::ValuesIn(kVolumes),
                         [](const auto& AInfo) {
                             std::string n = AInfo.param.Name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(NTFSVolume, CompressedFilesReadAsIcatGivesThem)
{
    if (!HaveTool("icat")) VELMORA_SKIP_MISSING() << "needs icat (sleuthkit)";
    for (const char* name : {"ntfs-s512-c4k", "ntfs-s4096-c4k"}) {
        SCOPED_TRACE(name);
        const std::string image = Generated(name);
        if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/" << name << ".img.xz";
        TNTFS ntfs;
        TDriveInfo d = ImageDrive(image);
        const std::vector<TListed> list = ListVolume(ntfs, d);
        int compressed = 0;
        for (const char* path : {"Comp/compressible.txt", "Comp/noise.bin", "Comp/small.txt"}) {
            const TListed* l = Find(list, path);
            ASSERT_NE(l, nullptr) << path;
            compressed += l->File.FileInfo.Atributes.blnCompressed;
            EXPECT_TRUE(ReadAll(ntfs, d, l->File) == Icat(image, std::to_string(l->File.FileInfo.FirstCluster))) << path;
            // A piece that starts inside a unit.
            std::vector<std::uint8_t> piece;
            ntfs.GetFileData(&d, piece, l->File, 70001, 5000, -1, 0);
            const std::vector<std::uint8_t> all = Icat(image, std::to_string(l->File.FileInfo.FirstCluster));
            if (all.size() > 70001)
                EXPECT_TRUE(std::equal(piece.begin(), piece.end(), all.begin() + 70001)) << path;
        }
        EXPECT_GE(compressed, 2);
    }
}

TEST(NTFSVolume, FragmentedMFTWithAnAttributeList)
{
    const std::string image = Generated("ntfs-fragmft");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-fragmft.img.xz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image);
    ASSERT_TRUE(ntfs.GetDriveInfo(&d, false, false));
    // Hundreds of runs, the last ones from an extension record.
    EXPECT_GT(d.NTFSInfo.MFTRuns.size(), 100u);
    for (std::size_t i = 1; i < d.NTFSInfo.MFTRuns.size(); ++i)
        EXPECT_EQ(d.NTFSInfo.MFTRuns[i].VCN, d.NTFSInfo.MFTRuns[i - 1].VCN + d.NTFSInfo.MFTRuns[i - 1].Count);
    // Some records straddle two runs (runs of odd cluster counts).
    int split = 0;
    const std::int64_t perRecord = d.NTFSInfo.MFTRecordSize / (d.BytesPerSector * d.NTFSInfo.SectorsPerCluster);
    for (const auto& r : d.NTFSInfo.MFTRuns) split += (r.Count % perRecord) != 0;
    EXPECT_GT(split, 0);
}

}  // namespace

namespace {

TEST(NTFSVolume, NamedStreamsReadAsIcatGivesThem)
{
    if (!HaveTool("fls") || !HaveTool("icat")) VELMORA_SKIP_MISSING() << "needs fls and icat (sleuthkit)";
    const std::string image = Generated("ntfs-s512-c4k");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-s512-c4k.img.xz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    // fls names each data stream "path:name" with its address ("9-128-2").
    std::istringstream in(Capture("fls -r -p '" + image + "' 2>/dev/null"));
    int compared = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        const std::size_t colon = path.find(':');
        // $BadClus:$Bad spans the volume sparsely; icat gives none of it.
        if (colon == std::string::npos || line.find("-128-") == std::string::npos || path.rfind("$BadClus", 0) == 0)
            continue;
        const std::string head = line.substr(0, tab);
        const std::string address = head.substr(head.rfind(' ') + 1, head.size() - head.rfind(' ') - 2);
        const TListed* l = Find(list, path.substr(0, colon));
        ASSERT_NE(l, nullptr) << path;
        const std::vector<TNamedStream> streams = ntfs.FillADS(&d, l->File);
        const auto s = std::find_if(streams.begin(), streams.end(),
                                    [&](const TNamedStream& x) { return x.Name == path.substr(colon + 1); });
        ASSERT_NE(s, streams.end()) << path;
        EXPECT_FALSE(s->IsSystem);
        EXPECT_EQ(s->Type, 0x80);
        EXPECT_EQ(s->TypeName, "$DATA");
        const std::vector<std::uint8_t> theirs = Icat(image, address);
        EXPECT_EQ(s->Size, static_cast<std::int64_t>(theirs.size())) << path;
        EXPECT_TRUE(ReadAll(ntfs, d, l->File, s->Number, s->Size) == theirs) << path;
        ++compared;
    }
    EXPECT_GE(compared, 2);  // $Secure:$SDS, $UpCase:$Info
    // The main stream is listed as a system stream, as are the others.
    const TListed* big = Find(list, "Docs/big.bin");
    ASSERT_NE(big, nullptr);
    const std::vector<TNamedStream> streams = ntfs.FillADS(&d, big->File);
    ASSERT_FALSE(streams.empty());
    EXPECT_TRUE(std::all_of(streams.begin(), streams.end(), [](const TNamedStream& s) { return s.IsSystem; }));
    EXPECT_EQ(ntfs.GetSizeOnDisk(&d, big->File), (300000 + 4095) / 4096 * 4096);
}


// The clusters istat lists for attribute ATTR (a "REC-TYPE-ID" address) of
// record REC, 0 standing for a sparse cluster.
std::vector<std::int64_t> IstatClusters(const std::string& AImage, const std::string& AAddress)
{
    const std::size_t dash = AAddress.find('-');
    const std::string record = AAddress.substr(0, dash);
    const std::string attribute = "(" + AAddress.substr(dash + 1) + ")";
    std::istringstream in(Capture("istat '" + AImage + "' " + record + " 2>/dev/null"));
    std::vector<std::int64_t> clusters;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Type: ", 0) == 0) {
            inside = line.find(attribute) != std::string::npos && line.find("Non-Resident") != std::string::npos;
            continue;
        }
        if (!inside) continue;
        std::istringstream numbers(line);
        for (std::int64_t c; numbers >> c;) clusters.push_back(c);
    }
    return clusters;
}

// Our sector map as clusters, in the same form.
std::vector<std::int64_t> MapClusters(const TFileFragments& AMap, std::int64_t ASectorsPerCluster)
{
    std::vector<std::int64_t> clusters;
    for (const TFileFragment& f : AMap)
        for (std::int64_t k = 0; k < f.SectorCount; k += ASectorsPerCluster)
            clusters.push_back(f.FirstSectorInDrive < 0 ? 0 : (f.FirstSectorInDrive + k) / ASectorsPerCluster);
    return clusters;
}

TEST(NTFSVolume, StreamsAndTheirSectorMapsAsTheSleuthKitGivesThem)
{
    // ntfs-3g with streams_interface=windows: streams resident, of 100 KiB,
    // fragmented, on a folder, on a compressed file and on a deleted file.
    if (!HaveTool("fls") || !HaveTool("icat") || !HaveTool("istat"))
        VELMORA_SKIP_MISSING() << "needs fls, icat and istat (sleuthkit)";
    const std::string image = Generated("ntfs-streams");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-streams.img.xz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    const std::int64_t spc = TNTFS::GetSectorsPerCluster(&d), cluster = spc * d.BytesPerSector;
    std::map<std::string, std::int64_t> onDisk;  // path -> clusters' bytes of its data streams, from istat
    std::istringstream in(Capture("fls -r -p -l '" + image + "' 2>/dev/null"));
    int streams = 0, maps = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() < 7 || f[1].empty() || f[1][0] == '$' || f[1].find("/.:") != std::string::npos ||
            f[0].find("-128-") == std::string::npos)
            continue;
        const std::string address = f[0].substr(f[0].rfind(' ') + 1, f[0].size() - f[0].rfind(' ') - 2);
        const std::string& path = f[1];
        const std::size_t colon = path.find(':');
        const TListed* l = Find(list, path.substr(0, colon));
        ASSERT_NE(l, nullptr) << path;
        std::int32_t number = -1;
        std::int64_t size = l->File.FileInfo.aSize;
        if (colon != std::string::npos) {
            const std::vector<TNamedStream> all = ntfs.FillADS(&d, l->File);
            const auto s = std::find_if(all.begin(), all.end(), [&](const TNamedStream& x) {
                return x.Name == path.substr(colon + 1) && !x.IsSystem;
            });
            ASSERT_NE(s, all.end()) << path;
            number = s->Number;
            size = s->Size;
            ++streams;
        }
        EXPECT_EQ(std::to_string(size), f[6]) << path;
        const std::vector<std::uint8_t> theirs = Icat(image, address);
        EXPECT_TRUE(ReadAll(ntfs, d, l->File, number, size) == theirs) << path;
        // The map against istat's clusters, up to the stream's size.
        TFileFragments map;
        bool resident = false;
        ntfs.GetFileFragments(&d, l->File, map, resident, number);
        std::vector<std::int64_t> want = IstatClusters(image, address);
        if (want.empty()) {
            EXPECT_TRUE(resident) << path;
            ASSERT_EQ(map.size(), 1u) << path;
            EXPECT_EQ(map[0].SectorCount, 1) << path;
            continue;
        }
        want.resize(std::min<std::size_t>(want.size(), static_cast<std::size_t>((size + cluster - 1) / cluster)));
        EXPECT_FALSE(resident) << path;
        EXPECT_EQ(MapClusters(map, spc), want) << path;
        std::int64_t& bytes = onDisk[path.substr(0, colon)];
        for (const std::int64_t c : want) bytes += c != 0 ? cluster : 0;
        ++maps;
    }
    EXPECT_GE(streams, 6);
    EXPECT_GE(maps, 6);
    // Size on disk: the clusters of the main and named data streams, sparse
    // stretches and resident data aside.
    for (const auto& [path, bytes] : onDisk) {
        const TListed* l = Find(list, path);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(ntfs.GetSizeOnDisk(&d, l->File), bytes) << path;
    }
    const TListed* s = Find(list, "Docs/s.txt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntfs.GetSizeOnDisk(&d, s->File), (25 + 11) * 4096) << "100 KiB and 42000 bytes; main and small resident";
}

}  // namespace

namespace {

// Everything a walk hands on, in order, as text.
std::vector<std::string> WalkEntries(TNTFS& ANTFS, TDriveInfo ADrive)
{
    TAnalysingScope busy;
    std::vector<std::string> entries;
    ANTFS.AnalyseDrive(&ADrive, 0, [&](const TFileInfo& AInfo, std::int64_t AParent, bool ACount) {
        std::ostringstream line;
        line.precision(17);
        line << AParent << '|' << AInfo.strName << '|' << AInfo.FirstCluster << '|' << AInfo.aSize << '|'
             << AInfo.blnFolder << AInfo.blnDeleted << ACount << '|' << AInfo.DataStartingSector << '|'
             << AInfo.Atributes.blnCompressed << AInfo.Atributes.blnHidden << AInfo.Atributes.blnSystem;
        // A virtual folder's times are the time of the walk.
        if (AInfo.FirstCluster >= 0)
            line << '|' << AInfo.TimeStamp.dtCreated << '|' << AInfo.TimeStamp.dtModified << '|'
                 << AInfo.TimeStamp.dtAccessed;
        entries.push_back(line.str());
    });
    return entries;
}

// The records parsed ahead on reader threads give the walk exactly what it
// gets parsing every record itself (no readers inside a detached scope):
// on a $MFT of hundreds of runs with records split over two and an
// attribute list, whole and cut short in the middle of its runs.
TEST(NTFSVolume, RecordsParsedAheadGiveWhatTheWalkParsesItself)
{
    const std::string image = Generated("ntfs-fragmft");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-fragmft.img.xz";
    TScratchDir scratch("ntfs-ahead");
    const std::string cut = (scratch / "cut.img").string();
    std::filesystem::copy_file(image, cut);
    TNTFS ntfs;
    {
        // Cut inside a record of a run in the middle of the $MFT.
        TDriveInfo d = ImageDrive(image);
        ASSERT_TRUE(ntfs.GetDriveInfo(&d, false, false));
        ASSERT_GT(d.NTFSInfo.MFTRuns.size(), 100u);
        const TNTFSRun& run = d.NTFSInfo.MFTRuns[d.NTFSInfo.MFTRuns.size() / 2];
        std::filesystem::resize_file(cut, static_cast<std::uintmax_t>(
                                              run.LCN * d.NTFSInfo.SectorsPerCluster * d.BytesPerSector + 1536));
    }
    for (const std::string& path : {image, cut}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> ahead = WalkEntries(ntfs, ImageDrive(path));
        std::vector<std::string> alone;
        {
            TDetachedSectorScope noReaders(nullptr);
            alone = WalkEntries(ntfs, ImageDrive(path));
        }
        EXPECT_GT(ahead.size(), path == image ? 1000u : 100u);
        EXPECT_EQ(ahead, alone);
    }
}

}  // namespace
