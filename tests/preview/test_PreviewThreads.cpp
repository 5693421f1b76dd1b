// Found files read from several threads at once, each reader with its own
// byte source (and so its own read state), give the bytes an independent
// reader (icat) gives: a preview read never hands another reader's bytes.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "core/e_uModels.h"
#include "fs/windows/FATTestSupport.h"
#include "preview/uPreviewByteSource.h"

using namespace FATTest;

TEST(PreviewThreads, TwoFragmentedFat32FilesReadAtOnceMatchIcat)
{
    const std::string dir = GeneratedFixtures();
    if (dir.empty())
        VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls";
    const std::string img = dir + "/fat32-512.img";
    CreateEngineModels();
    TFAT fat;
    FAT = &fat;
    TDriveInfo image = ImageDrive(img);
    TDriveInfo record;
    TDrives::ClearInfo(record);
    record.Drive = image.Drive;
    record.DriveKind = image.DriveKind;
    record.FileSystem = image.FileSystem;
    const std::int32_t n = Drives->Add(record, false);
    {
        TAnalysingScope busy;
        AnalyseVolume(n);
    }
    const std::vector<TFlsEntry> fls = Fls(img);
    std::vector<std::pair<TFile, std::vector<std::uint8_t>>> cases;
    // The fixture script fragments both: one by writes around a deleted
    // file, one by filling the hole a deleted file left.
    for (const char* name : {"Fragmented file.bin", "frag-b.bin"}) {
        const TFile* file = nullptr;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == n && f.FileInfo.strName == name && !f.FileInfo.blnDeleted)
                file = &f;
        ASSERT_NE(file, nullptr) << name;
        std::string inode;
        for (const TFlsEntry& e : fls)
            if (e.Path == name)
                inode = e.Inode;
        ASSERT_FALSE(inode.empty()) << name;
        cases.emplace_back(*file, Icat(img, inode));
        ASSERT_EQ(cases.back().second.size(), static_cast<std::size_t>(file->FileInfo.aSize));
    }
    // Each thread reads its file many times in odd-sized pieces, so the two
    // reads' chain positions interleave.
    // The sources are made on the drive list's thread, as the window does.
    std::vector<std::vector<std::uint8_t>> got(cases.size());
    std::vector<std::shared_ptr<TPreviewByteSource>> sources;
    for (const auto& c : cases)
        sources.push_back(TPreviewByteSource::ForRecord(c.first));
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < cases.size(); ++i)
        readers.emplace_back([&, i] {
            const auto& source = sources[i];
            for (int round = 0; round < 20; ++round) {
                std::vector<std::uint8_t> all;
                std::uint8_t piece[777];
                std::int64_t at = 0, n2 = 0;
                while ((n2 = source->ReadAt(at, piece, sizeof piece)) > 0) {
                    all.insert(all.end(), piece, piece + n2);
                    at += n2;
                }
                if (round == 0 || all != got[i])
                    got[i] = all;
                if (all != cases[i].second)
                    break;
            }
        });
    for (std::thread& t : readers)
        t.join();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].second) << cases[i].first.FileInfo.strName;
    FAT = nullptr;
    FreeEngineModels();
}
