// A found file read on a thread of its own (a preview, a thumbnail) while
// the drive list's thread adds and removes entries: the reader's detached
// context must give the file's bytes every time and never touch the list.
// Run under the sanitizer build, a read that still asks the list shows as
// a use of freed memory (the list's storage moves as it grows).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "DiskToolsTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uSectors.h"
#include "fs/e_uAnalyserTable.h"

using namespace DiskToolsTest;

namespace {

class DetachedReadsTest : public ::testing::Test {
protected:
    TEngineAnalysers A;
    void SetUp() override { CreateEngineModels(); }
    void TearDown() override
    {
        Drives->Clear();
        CloseDriveHandle();
        FreeEngineModels();
        EngineHooks::ResetToDefaults();
    }
};

const TDriveInfo* PartitionOf(const TDrives& ADrives, const std::string& AImage, std::int32_t& ANumber)
{
    for (std::int32_t i = 0; i < ADrives.Count(); ++i)
        if (ADrives.List[std::size_t(i)].Drive == AImage && ADrives.List[std::size_t(i)].FirstSector == 2048) {
            ANumber = i;
            return &ADrives.List[std::size_t(i)];
        }
    return nullptr;
}

} // namespace

TEST_F(DetachedReadsTest, AFoundFileReadsOnAnotherThreadWhileTheListChanges)
{
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("qemu-img"))
        VELMORA_SKIP_MISSING() << "needs sfdisk, mkfs.fat, mtools and qemu-img";
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    const std::string dir = Scratch("detached-reads");
    const std::string raw = dir + "/disk.img";
    // A 130 MiB disk with a FAT32 partition at sector 2048 holding a file
    // of random bytes.
    ASSERT_TRUE(Shell("truncate -s 130M " + Q(raw)));
    ASSERT_TRUE(Shell("printf 'label: dos\\nstart=2048,size=110M,type=c\\n' | " + Tool("sfdisk") +
                      " -q --no-reread --no-tell-kernel " + Q(raw)));
    ASSERT_TRUE(Shell(Tool("mkfs.fat") + " -F 32 -n PART --offset 2048 " + Q(raw) + " 112640 >/dev/null"));
    std::vector<std::uint8_t> random(700000);
    std::mt19937 rng(11);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    WriteFileBytes(dir + "/random.bin", random);
    ASSERT_TRUE(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Q(raw + "@@1M") + " " + Q(dir + "/random.bin") + " ::/"));

    // The same disk as a plain image, as the program's compressed image (its
    // partition reads through the mounted image's chunk table) and as a
    // sparse VMware image (through the image's grain map).
    ASSERT_TRUE(Drives->Mount(raw));
    Drives->CanSave = true;
    Drives->Save(0, 0, Drives->List[0].SectorsCount, dir + "/packed", true);
    ASSERT_TRUE(Drives->CanSave);
    Drives->Clear();
    CloseDriveHandle();
    ASSERT_TRUE(Shell("qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse " + Q(raw) + " " +
                      Q(dir + "/disk.vmdk")));

    for (const std::string image : {raw, dir + "/packed.dsk", dir + "/disk.vmdk"}) {
        SCOPED_TRACE(image);
        Drives->Clear();
        CloseDriveHandle();
        ASSERT_TRUE(Drives->Mount(image));
        std::int32_t n = -1;
        ASSERT_NE(PartitionOf(*Drives, image, n), nullptr);
        {
            const bool saved = Analysing;
            Analysing = true;
            AnalyseVolume(n);
            Analysing = saved;
        }
        const TFile* found = nullptr;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == n && f.FileInfo.strName == "random.bin")
                found = &f;
        ASSERT_NE(found, nullptr);
        const TFile file = *found;
        ASSERT_EQ(file.FileInfo.aSize, static_cast<std::int64_t>(random.size()));

        // Two readers of the volume at once (a preview and a thumbnail):
        // they share one copy of the entry, which neither changes.
        TFileReadContext contexts[2];
        for (TFileReadContext& c : contexts)
            ASSERT_TRUE(DetachFileRead(c, file));
        EXPECT_EQ(contexts[0].Detached->Drive, contexts[1].Detached->Drive);
        EXPECT_TRUE(contexts[0].Detached->Drive->ParentClusters.empty());
        std::atomic<int> running{2};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (TFileReadContext& context : contexts)
            readers.emplace_back([&] {
                for (int round = 0; round < 8; ++round) {
                    std::vector<std::uint8_t> all;
                    for (std::int64_t at = 0; at < file.FileInfo.aSize; at += 65000) {
                        TFileData piece;
                        ReadFileData(piece, file, -1, at, 65000, context);
                        all.insert(all.end(), piece.begin(), piece.end());
                    }
                    if (all != random)
                        ++wrong;
                }
                --running;
            });
        // Meanwhile the list grows (its storage moves) and shrinks again,
        // by entries of other drive strings.
        int changes = 0;
        while (running > 0 || changes == 0) {
            const std::int32_t before = Drives->Count();
            for (int i = 0; i < 40; ++i) {
                TDriveInfo other;
                TDrives::ClearInfo(other);
                other.Drive = dir + "/other-" + std::to_string(i);
                other.DriveKind = TDriveStringKind::dskImage;
                Drives->Add(other, false);
            }
            while (Drives->Count() > before)
                Drives->Delete(Drives->Count() - 1);
            Drives->List.shrink_to_fit();
            ++changes;
        }
        for (std::thread& t : readers)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GT(changes, 0);
        // The list's own reads (no context detached) are unchanged.
        TFileData whole;
        ReadFileData(whole, file, -1, 0, file.FileInfo.aSize);
        EXPECT_TRUE(whole == random);
    }
}

// A view holds what the sector path needs of one drive string, taken once;
// the drive list hands the same copy out again while the image is unchanged.
TEST_F(DetachedReadsTest, ViewsAreSharedWhileTheirImageIsUnchanged)
{
    const std::string dir = Scratch("detached-views");
    const std::string raw = dir + "/plain.img";
    ASSERT_TRUE(Shell("truncate -s 4M " + Q(raw)));
    ASSERT_TRUE(Drives->Mount(raw));
    auto plain = TakeDetachedSectorView(raw);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Drive, raw);
    EXPECT_EQ(plain->Image, nullptr);
    EXPECT_EQ(plain->VMware, nullptr);
    Drives->CanSave = true;
    Drives->Save(0, 0, Drives->List[0].SectorsCount, dir + "/packed", true);
    ASSERT_TRUE(Drives->CanSave);
    const std::string dsk = dir + "/packed.dsk";
    ASSERT_TRUE(Drives->Mount(dsk));
    auto first = TakeDetachedSectorView(dsk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->Image, nullptr);
    EXPECT_TRUE(first->Image->Compressed);
    EXPECT_EQ(TakeDetachedSectorView(dsk)->Image, first->Image);  // no second copy of the table
    // Without a registered list, a view names the drive string alone.
    Drives->UnregisterSectorAccess();
    auto alone = TakeDetachedSectorView(dsk);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->Image, nullptr);
    Drives->RegisterSectorAccess();
}
