// The NTFS analyser over volumes that Windows made (the public images of
// ../shared/fixtures): listings against fls (ntfsls where fls cannot read
// the volume), bytes against icat, labels and known contents.
#include <gtest/gtest.h>

#include <algorithm>

#include "NTFSTestSupport.h"

using namespace NTFSTest;

namespace {

// Opens NTFS volumes held in image files, lists them and reads their files, then holds the results
// against outside tools or against contents written into the tests. A table row of this type
// drives the parameterised fixture, which builds the drive and its listing afresh for each test
// and leaves the comparing to the test bodies. The plain tests below the fixture pick their own
// image and check what is particular to it. Each test ends early when its image is absent.
struct TPublicCase {
    const char* File;         // below ../shared/fixtures
    // Counted in 512-byte sectors: 128 puts the volume 65536 bytes into the image, 0 means the
    // image is the bare volume.
    std::int64_t FirstSector;  // of the NTFS partition
    // nullptr leaves the volume name unchecked for that row.
    const char* Label;
};

const TPublicCase kPublic[] = {
    {"ntfs-samples/ntfs-ptrn.raw.gz", 128, "Slack"},
    {"dissect.ntfs/ntfs.bin.gz", 0, nullptr},
    {"dfir_ntfs/ntfs3_attrlist.raw.gz", 0, nullptr},
    {"util-linux/ntfs.img.xz", 0, "Новый том"},
};

class NTFSPublicImage : public ::testing::TestWithParam<TPublicCase> {
protected:
    // gtest makes a new fixture object for every test, so the four rows and two tests list a
    // volume eight times, and no test sees reader state left by another.
    void SetUp() override
    {
        if (!HaveTool("fls") || !HaveTool("icat")) VELMORA_SKIP_MISSING() << "needs fls and icat (sleuthkit)";
        Image = Public(GetParam().File);
        if (Image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/" << GetParam().File;
        Drive = ImageDrive(Image, GetParam().FirstSector);
        List = ListVolume(NTFS, Drive);
        // The Sleuth Kit option with its trailing space, "-o 128 " for the first row; a volume at
        // sector 0 gets an empty string.
        Offset = GetParam().FirstSector ? "-o " + std::to_string(GetParam().FirstSector) + " " : "";
    }
    std::string Image, Offset;
    TNTFS NTFS;
    TDriveInfo Drive;
    std::vector<TListed> List;
};

TEST_P(NTFSPublicImage, ListingAgreesWithFls)
{
    EXPECT_EQ(Drive.Analysed, TAnalyseInformation::aiFull);
    if (GetParam().Label) EXPECT_EQ(Drive.VolumeName, GetParam().Label);
    std::size_t matched = 0;
    const std::string diff = ListingDifference(List, Fls(Image, Offset), matched);
    EXPECT_TRUE(diff.empty()) << diff;
    // Two empty listings would also agree, so a minimum of matched entries is required.
    EXPECT_GE(matched, 10u);
}

TEST_P(NTFSPublicImage, FilesReadAsIcatGivesThem)
{
    std::set<std::string> streamsOnly;
    // Paths that fls reports with streams only are left out of the byte comparison.
    for (const TFlsEntry& f : Fls(Image, Offset))
        if (f.StreamsOnly) streamsOnly.insert(f.Path);
    int compared = 0;
    for (const TListed& l : List) {
        // The limit is tested before the count rises, so at most 151 files are compared. Deleted
        // files are not left out.
        if (l.File.FileInfo.blnFolder || streamsOnly.count(l.Path) || compared > 150) continue;
        SCOPED_TRACE(l.Path);
        // FirstCluster carries the MFT record number here, which icat takes as its address.
        // EXPECT_TRUE over == keeps a mismatch from printing whole files.
        EXPECT_TRUE(ReadAll(NTFS, Drive, l.File) == Icat(Image, std::to_string(l.File.FileInfo.FirstCluster), Offset));
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

INSTANTIATE_TEST_SUITE_P(Public, NTFSPublicImage, ::testing::ValuesIn(kPublic), [](const auto& AInfo) {
    std::string n = AInfo.param.File;
    // Cuts at the first dot of the whole path, so "dissect.ntfs/ntfs.bin.gz" becomes just
    // "dissect". gtest demands unique names: a second row from that folder would clash.
    n = n.substr(0, n.find('.'));
    for (char& c : n)
        if (c == '-' || c == '/' || c == '.') c = '_';
    return n;
});

std::string Text(const std::vector<std::uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

TEST(NTFSPublic, WindowsTenVolumeWithSlack)
{
    const std::string image = Public("ntfs-samples/ntfs-ptrn.raw.gz");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/ntfs-samples/ntfs-ptrn.raw.gz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image, 128);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    const TListed* os = Find(list, "os_version.txt");
    ASSERT_NE(os, nullptr);
    EXPECT_NE(Text(ReadAll(ntfs, d, os->File)).find("Microsoft Windows [Version 10.0.18348.1]"), std::string::npos);
    const TListed* two = Find(list, "2.txt");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->File.FileInfo.aSize, 1140);
    const std::vector<std::uint8_t> bytes = ReadAll(ntfs, d, two->File);
    // Rounded up to whole 512-byte sectors the read would give 1536 bytes, 396 of them past the
    // end of the file.
    EXPECT_EQ(bytes.size(), 1140u);  // no cluster slack
    EXPECT_EQ(Text(bytes).find("PTRN"), std::string::npos);
}

TEST(NTFSPublic, TwoMebibyteClustersAsNtfslsListsThem)
{
    const std::string image = Public("ntfs-samples/ntfs-2m.raw.gz");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/ntfs-samples/ntfs-2m.raw.gz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image, 128);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    EXPECT_EQ(d.NTFSInfo.SectorsPerCluster, 4096);
    EXPECT_EQ(d.VolumeName, "2M");
    int inSVI = 0;
    // The slash in the prefix keeps the folder itself out of the count.
    for (const TListed& l : list)
        if (l.Path.rfind("System Volume Information/", 0) == 0 && !l.File.FileInfo.blnDeleted) ++inSVI;
    EXPECT_EQ(inSVI, 2);
    // Placed after the checks that need no tools, so those run in any case.
    if (!HaveTool("ntfsls") || !HaveTool("ntfscat")) VELMORA_SKIP_MISSING() << "needs ntfsls and ntfscat (ntfs-3g)";
    // ntfs-3g's tools read a partition, not a disk.
    const std::string part = ScratchDir() + "/ntfs-2m-part-" + std::to_string(::getpid()) + ".img";
    ASSERT_TRUE(DiskToolsTest::Shell("dd if='" + image + "' of='" + part +
                                     "' bs=512 skip=128 status=none conv=sparse"));
    std::set<std::string> theirs, ours;
    std::istringstream in(Capture("ntfsls -R -p / '" + part + "' 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        // Lines ending in a colon are directory headings, not names.
        if (line.empty() || line.back() == ':') continue;
        theirs.insert(line);
    }
    // Compared by last path component; for a path without a slash, npos + 1 wraps to 0 and the
    // whole path is kept.
    for (const TListed& l : list)
        if (!l.File.FileInfo.blnDeleted && l.Path[0] != '$') ours.insert(l.Path.substr(l.Path.rfind('/') + 1));
    // Checked in one direction only, and an empty ntfsls output is let through.
    for (const std::string& name : ours) EXPECT_TRUE(theirs.count(name) || theirs.empty()) << name;
    for (const TListed& l : list) {
        if (l.File.FileInfo.blnFolder || l.File.FileInfo.blnDeleted || l.Path[0] == '$') continue;
        SCOPED_TRACE(l.Path);
        const std::string out = Capture("ntfscat -i " + std::to_string(l.File.FileInfo.FirstCluster) + " '" + part +
                                        "' 2>/dev/null");
        EXPECT_EQ(Text(ReadAll(ntfs, d, l.File)), out);
    }
    std::filesystem::remove(part);
}

TEST(NTFSPublic, TwoMebibyteBootSector)
{
    const std::string boot = Public("dissect.ntfs/boot_2m.bin.gz");
    if (boot.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dissect.ntfs/boot_2m.bin.gz";
    const std::vector<std::uint8_t> b = ReadFileBytes(boot);
    ASSERT_GE(b.size(), 512u);
    ASSERT_TRUE(TNTFS::IsPartition(b, 0));
    std::int64_t spc = 0, rs = 0;
    // The boot sector has a single byte for sectors per cluster, too small for 4096 as a plain
    // number, so this covers the encoded form.
    ASSERT_TRUE(TNTFS::DecodeBootSizes(b.data(), 512, spc, rs));
    EXPECT_EQ(spc, 4096);
}

TEST(NTFSPublic, DissectVolumeAsItsListingNamesIt)
{
    const std::string image = Public("dissect.ntfs/ntfs.bin.gz");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dissect.ntfs/ntfs.bin.gz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    const TListed* file = Find(list, "File.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Text(ReadAll(ntfs, d, file->File)), "Contents here");
    const TListed* large = Find(list, "Large.txt");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(Text(ReadAll(ntfs, d, large->File)), std::string(2 * 1024 * 1024, 'A'));
    int deleted = 0;
    // The condition adds 1 or 0 per entry.
    for (const TListed& l : list) deleted += l.File.FileInfo.blnDeleted && l.Path.rfind("Large Directory/", 0) == 0;
    EXPECT_EQ(deleted, 210);
}

TEST(NTFSPublic, AttributeListSpreadsOneFilesNamesOverExtensionRecords)
{
    const std::string image = Public("dfir_ntfs/ntfs3_attrlist.raw.gz");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dfir_ntfs/ntfs3_attrlist.raw.gz";
    TNTFS ntfs;
    TDriveInfo d = ImageDrive(image);
    const std::vector<TListed> list = ListVolume(ntfs, d);
    // Without icat this stays empty, and only the sizes and the number of names are checked.
    const std::vector<std::uint8_t> expected = HaveTool("icat") ? Icat(image, "27") : std::vector<std::uint8_t>{};
    int names = 0;
    for (const TListed& l : list) {
        // Every name must lead to base record 27, even one stored in an extension record.
        if (l.File.FileInfo.FirstCluster != 27) continue;
        ++names;
        const std::vector<std::uint8_t> bytes = ReadAll(ntfs, d, l.File);
        EXPECT_EQ(bytes.size(), 4u);
        if (!expected.empty()) EXPECT_EQ(bytes, expected);
    }
    EXPECT_EQ(names, 100);
}

}  // namespace
