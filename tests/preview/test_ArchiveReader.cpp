// The libarchive reader over byte sources: listings of archives made by the
// real tools (zip, 7z, GNU tar with each compressor, cpio, ar), single
// members of zip packages, and hostile cases (truncation, caps, bombs,
// passwords, abort).
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uArchiveReader.h"
#include "preview/uPreviewByteSource.h"

using namespace DiskToolsTest;

namespace {

void WriteFile(const std::filesystem::path& APath, std::size_t ASizeBytes, char AFill = 'x')
{
    std::filesystem::create_directories(APath.parent_path());
    std::ofstream F(APath, std::ios::binary);
    const std::string Block(ASizeBytes, AFill);
    F.write(Block.data(), static_cast<std::streamsize>(Block.size()));
}

// A small tree: two folders (one named like a file with an extension), an
// empty folder, files of several sizes and an empty file.
void MakeTree(const std::filesystem::path& ARoot)
{
    WriteFile(ARoot / "readme.txt", 100);
    WriteFile(ARoot / "docs" / "guide.txt", 3000);
    WriteFile(ARoot / "docs" / "v1.2" / "notes.md", 70000, 'n');
    WriteFile(ARoot / "empty.dat", 0);
    std::filesystem::create_directories(ARoot / "docs" / "nothing");
}

using TListed = std::set<std::tuple<std::string, bool, std::int64_t>>;

TListed Normalised(const TArchiveListing& AListing)
{
    TListed R;
    for (const auto& I : AListing.Items) {
        std::string P = I.Path;
        while (P.size() > 2 && P.compare(0, 2, "./") == 0)
            P.erase(0, 2);
        while (!P.empty() && P.back() == '/')
            P.pop_back();
        if (P.empty() || P == ".")
            continue;
        R.emplace(P, I.IsFolder, I.IsFolder ? 0 : I.SizeBytes);
    }
    return R;
}

const TListed kTreeWithFolders = {
    {"readme.txt", false, 100},
    {"docs", true, 0},
    {"docs/guide.txt", false, 3000},
    {"docs/v1.2", true, 0},
    {"docs/v1.2/notes.md", false, 70000},
    {"docs/nothing", true, 0},
    {"empty.dat", false, 0},
};

TArchiveListOptions Named(const std::string& AFileName)
{
    TArchiveListOptions O;
    O.FileName = AFileName;
    return O;
}

TArchiveListing ListFile(const std::filesystem::path& APath, TArchiveListOptions AOptions = {})
{
    auto Source = TPreviewByteSource::ForBytes(ReadFileBytes(APath.string()));
    if (AOptions.FileName.empty())
        AOptions.FileName = APath.filename().string();
    return ListArchive(*Source, AOptions);
}

}  // namespace

// Every archive of the tree lists every entry with its folder type and size.
TEST(ArchiveReader, ListsArchivesMadeByTheRealTools)
{
    struct TCase {
        const char* Name;
        const char* Tool;
        const char* Command;  // run in the tree's folder; %s is the output path
    };
    const TCase Cases[] = {
        {"tree.zip", "zip", "zip -qr %s ."},
        {"tree.7z", "7z", "7z a -bd -bso0 %s ."},
        {"tree.tar", "tar", "tar -cf %s ."},
        {"tree.tar.gz", "gzip", "tar -czf %s ."},
        {"tree.tar.bz2", "bzip2", "tar -cjf %s ."},
        {"tree.tar.xz", "xz", "tar -cJf %s ."},
        {"tree.cpio", "cpio", "find . | cpio -o -H newc --quiet > %s"},
    };
    TScratchDir Dir("archive-list");
    MakeTree(Dir / "tree");
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!HaveTool(C.Tool)) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "needs " << C.Tool;
            continue;
        }
        const auto Out = Dir / C.Name;
        char Command[512];
        std::snprintf(Command, sizeof Command, C.Command, Q(Out.string()).c_str());
        ASSERT_TRUE(Shell("cd " + Q((Dir / "tree").string()) + " && " + Command));
        const auto L = ListFile(Out);
        EXPECT_TRUE(L.Opened);
        EXPECT_FALSE(L.Damaged) << L.Error;
        EXPECT_FALSE(L.Encrypted);
        EXPECT_EQ(Normalised(L), kTreeWithFolders);
        for (const auto& I : L.Items)
            EXPECT_TRUE(I.HasType) << I.Path;
    }
}

// zip -D stores no folder entries: only the files, with their paths.
TEST(ArchiveReader, ZipWithoutFolderEntriesListsOnlyFiles)
{
    if (!HaveTool("zip"))
        VELMORA_SKIP_MISSING() << "needs zip";
    TScratchDir Dir("archive-nodirs");
    MakeTree(Dir / "tree");
    ASSERT_TRUE(Shell("cd " + Q((Dir / "tree").string()) + " && zip -qrD ../flat.zip ."));
    const auto L = ListFile(Dir / "flat.zip");
    const TListed Want = {{"readme.txt", false, 100},
                          {"docs/guide.txt", false, 3000},
                          {"docs/v1.2/notes.md", false, 70000},
                          {"empty.dat", false, 0}};
    EXPECT_EQ(Normalised(L), Want);
}

// A lone compressed stream is one file, named by the gzip header or by the
// file name without its extension; a plain file under such a name is none.
TEST(ArchiveReader, SingleCompressedStreamIsOneFile)
{
    if (!HaveTool("gzip") || !HaveTool("xz"))
        VELMORA_SKIP_MISSING() << "needs gzip and xz";
    TScratchDir Dir("archive-stream");
    WriteFile(Dir / "report.doc", 5000);
    ASSERT_TRUE(Shell("cd " + Q(Dir.Path().string()) + " && gzip -k report.doc && mv report.doc.gz found.gz"));
    ASSERT_TRUE(Shell("cd " + Q(Dir.Path().string()) + " && xz -kc report.doc > found-data.xz"));
    WriteFile(Dir / "plain.gz", 300);

    const auto Gz = ListFile(Dir / "found.gz");
    ASSERT_EQ(Gz.Items.size(), 1u);
    EXPECT_EQ(Gz.Items[0].Path, "report.doc");
    EXPECT_FALSE(Gz.Items[0].IsFolder);
    const auto Xz = ListFile(Dir / "found-data.xz");
    ASSERT_EQ(Xz.Items.size(), 1u);
    EXPECT_EQ(Xz.Items[0].Path, "found-data");
    const auto Plain = ListFile(Dir / "plain.gz");
    EXPECT_FALSE(Plain.Opened);
    EXPECT_TRUE(Plain.Items.empty());
}

// Damage, caps, emptiness and abort keep what was read and say why.
TEST(ArchiveReader, HostileArchivesEndCleanly)
{
    if (!HaveTool("zip") || !HaveTool("tar"))
        VELMORA_SKIP_MISSING() << "needs zip and tar";
    TScratchDir Dir("archive-hostile");
    MakeTree(Dir / "tree");
    ASSERT_TRUE(Shell("cd " + Q((Dir / "tree").string()) + " && tar -cf ../tree.tar . && zip -qr ../tree.zip ."));

    // A tar cut inside its third member: the first entries remain.
    auto Tar = ReadFileBytes((Dir / "tree.tar").string());
    ASSERT_GT(Tar.size(), 8000u);
    Tar.resize(3 * 512 + 700);
    auto Cut = TPreviewByteSource::ForBytes(Tar);
    const auto L1 = ListArchive(*Cut, Named("cut.tar"));
    EXPECT_TRUE(L1.Opened);
    EXPECT_TRUE(L1.Damaged);
    EXPECT_FALSE(L1.Items.empty());
    EXPECT_LT(L1.Items.size(), kTreeWithFolders.size() + 1);

    // Random bytes are no archive.
    std::vector<std::uint8_t> Noise(5000);
    for (std::size_t I = 0; I < Noise.size(); ++I)
        Noise[I] = static_cast<std::uint8_t>((I * 7919u + 13u) >> 3);
    auto NoiseSource = TPreviewByteSource::ForBytes(Noise);
    const auto L2 = ListArchive(*NoiseSource, Named("noise.zip"));
    EXPECT_FALSE(L2.Opened);
    EXPECT_TRUE(L2.Items.empty());

    // The entry cap.
    TArchiveListOptions Capped;
    Capped.MaxEntries = 3;
    const auto L3 = ListFile(Dir / "tree.zip", Capped);
    EXPECT_TRUE(L3.Capped);
    EXPECT_EQ(L3.Items.size(), 3u);

    // An empty zip opens with no entries.
    ASSERT_TRUE(Shell("cd " + Q(Dir.Path().string()) + " && zip -q empty.zip tree/readme.txt && zip -qd empty.zip tree/readme.txt"));
    const auto L4 = ListFile(Dir / "empty.zip");
    EXPECT_TRUE(L4.Opened);
    EXPECT_FALSE(L4.Damaged) << L4.Error;
    EXPECT_TRUE(L4.Items.empty());

    // The source's abort test stops it.
    auto Stopped = TPreviewByteSource::ForBytes(ReadFileBytes((Dir / "tree.zip").string()));
    Stopped->OnCanAbort = [] { return true; };
    const auto L5 = ListArchive(*Stopped, Named("tree.zip"));
    EXPECT_TRUE(L5.Aborted);
    EXPECT_TRUE(L5.Items.empty());
    std::vector<std::uint8_t> Data;
    EXPECT_EQ(ReadArchiveMember(*Stopped, "readme.txt", Data), TArchiveMemberResult::Aborted);
}

// A tar.gz of zeros stops at the inflated cap with what it listed.
TEST(ArchiveReader, ListingStopsAtTheInflatedCap)
{
    if (!HaveTool("tar") || !HaveTool("gzip"))
        VELMORA_SKIP_MISSING() << "needs tar and gzip";
    TScratchDir Dir("archive-bomb");
    WriteFile(Dir / "z" / "a.bin", 16 << 20, '\0');
    WriteFile(Dir / "z" / "b.bin", 16 << 20, '\0');
    WriteFile(Dir / "z" / "c.bin", 16 << 20, '\0');
    ASSERT_TRUE(Shell("cd " + Q((Dir / "z").string()) + " && tar -czf ../zeros.tar.gz a.bin b.bin c.bin"));
    TArchiveListOptions O;
    O.MaxInflatedBytes = 4 << 20;
    const auto L = ListFile(Dir / "zeros.tar.gz", O);
    EXPECT_TRUE(L.Capped);
    EXPECT_FALSE(L.Damaged);
    EXPECT_LT(L.Items.size(), 3u);
    const auto Whole = ListFile(Dir / "zeros.tar.gz");
    EXPECT_FALSE(Whole.Capped);
    EXPECT_EQ(Whole.Items.size(), 3u);
}

// Members of a zip package, from a byte source and from memory.
TEST(ArchiveReader, ReadsNamedMembersOfAZip)
{
    if (!HaveTool("zip"))
        VELMORA_SKIP_MISSING() << "needs zip";
    TScratchDir Dir("archive-member");
    std::filesystem::create_directories(Dir / "pkg" / "word");
    {
        std::ofstream F(Dir / "pkg" / "word" / "document.xml", std::ios::binary);
        F << "<w:document>hello</w:document>";
    }
    WriteFile(Dir / "pkg" / "word" / "media" / "big.bin", 3 << 20, '\0');
    ASSERT_TRUE(Shell("cd " + Q((Dir / "pkg").string()) + " && zip -qr ../p.docx ."));
    const auto Bytes = ReadFileBytes((Dir / "p.docx").string());
    auto Source = TPreviewByteSource::ForBytes(Bytes);

    struct TCase {
        const char* Name;
        std::int64_t Limit;
        TArchiveMemberResult Want;
        const char* Text;
    };
    const TCase Cases[] = {
        {"word/document.xml", kArchiveMemberLimitBytes, TArchiveMemberResult::Read, "<w:document>hello</w:document>"},
        {"/Word\\Document.XML", kArchiveMemberLimitBytes, TArchiveMemberResult::Read, "<w:document>hello</w:document>"},
        {"word/missing.xml", kArchiveMemberLimitBytes, TArchiveMemberResult::NotFound, ""},
        {"word/media/big.bin", 1 << 20, TArchiveMemberResult::TooLarge, ""},
        {"word/media/big.bin", 4 << 20, TArchiveMemberResult::Read, nullptr},
        {"word", kArchiveMemberLimitBytes, TArchiveMemberResult::NotFound, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + " limit " + std::to_string(C.Limit));
        for (int FromMemory = 0; FromMemory < 2; ++FromMemory) {
            std::vector<std::uint8_t> Data{1, 2, 3};
            const auto R = FromMemory ? ReadArchiveMember(Bytes.data(), Bytes.size(), C.Name, Data, C.Limit)
                                      : ReadArchiveMember(*Source, C.Name, Data, C.Limit);
            EXPECT_EQ(R, C.Want) << "from memory " << FromMemory;
            if (C.Text)
                EXPECT_EQ(std::string(Data.begin(), Data.end()), C.Text);
            else
                EXPECT_EQ(Data.size(), std::size_t(3) << 20);
        }
    }

    std::vector<std::string> Names;
    ASSERT_TRUE(ListArchiveMemberNames(*Source, Names));
    EXPECT_NE(std::find(Names.begin(), Names.end(), "word/document.xml"), Names.end());
    ASSERT_TRUE(ListArchiveMemberNames(Bytes.data(), Bytes.size(), Names));
    EXPECT_NE(std::find(Names.begin(), Names.end(), "word/media/big.bin"), Names.end());

    // Not a zip: a tar of the same package, and plain bytes.
    ASSERT_TRUE(Shell("cd " + Q((Dir / "pkg").string()) + " && tar -cf ../p.tar ."));
    std::vector<std::uint8_t> Data;
    auto Tar = TPreviewByteSource::ForBytes(ReadFileBytes((Dir / "p.tar").string()));
    EXPECT_EQ(ReadArchiveMember(*Tar, "word/document.xml", Data), TArchiveMemberResult::NotArchive);
    const std::string Text = "just some text, no zip at all";
    EXPECT_EQ(ReadArchiveMember(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size(), "a", Data),
              TArchiveMemberResult::NotArchive);
    EXPECT_FALSE(ListArchiveMemberNames(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size(), Names));
}

// A zip bomb's member stops at the limit, however small its stored size.
TEST(ArchiveReader, ZipBombMemberStopsAtTheLimit)
{
    if (!HaveTool("zip"))
        VELMORA_SKIP_MISSING() << "needs zip";
    TScratchDir Dir("archive-zipbomb");
    // Streamed from stdin: the sizes are only in the data descriptor.
    ASSERT_TRUE(Shell("cd " + Q(Dir.Path().string()) + " && head -c 20971520 /dev/zero | zip -q bomb.zip -"));
    const auto Bytes = ReadFileBytes((Dir / "bomb.zip").string());
    ASSERT_LT(Bytes.size(), 100000u);
    std::vector<std::uint8_t> Data;
    EXPECT_EQ(ReadArchiveMember(Bytes.data(), Bytes.size(), "-", Data, 1 << 20), TArchiveMemberResult::TooLarge);
    EXPECT_TRUE(Data.empty());
}

// zip -P: names and sizes list without a password; a member reads only
// with the right one.
TEST(ArchiveReader, PasswordProtectedZip)
{
    if (!HaveTool("zip"))
        VELMORA_SKIP_MISSING() << "needs zip";
    TScratchDir Dir("archive-password");
    MakeTree(Dir / "tree");
    ASSERT_TRUE(Shell("cd " + Q((Dir / "tree").string()) + " && zip -qr -P secret ../locked.zip ."));
    const auto L = ListFile(Dir / "locked.zip");
    EXPECT_TRUE(L.Opened);
    EXPECT_TRUE(L.Encrypted);
    EXPECT_EQ(Normalised(L), kTreeWithFolders);

    auto Source = TPreviewByteSource::ForBytes(ReadFileBytes((Dir / "locked.zip").string()));
    std::vector<std::uint8_t> Data;
    EXPECT_EQ(ReadArchiveMember(*Source, "readme.txt", Data), TArchiveMemberResult::NeedsPassword);
    EXPECT_EQ(ReadArchiveMember(*Source, "readme.txt", Data, kArchiveMemberLimitBytes, {"wrong"}),
              TArchiveMemberResult::NeedsPassword);
    EXPECT_EQ(ReadArchiveMember(*Source, "readme.txt", Data, kArchiveMemberLimitBytes, {"wrong", "secret"}),
              TArchiveMemberResult::Read);
    EXPECT_EQ(Data.size(), 100u);
}

// 7z with AES: a plain header lists (entries marked encrypted); an
// encrypted header (-mhe=on) asks for a passphrase, and lists the same
// tree with the right one (libarchive cannot read it: it is decrypted
// ourselves).
TEST(ArchiveReader, PasswordProtected7z)
{
    if (!HaveTool("7z"))
        VELMORA_SKIP_MISSING() << "needs 7z (p7zip-full)";
    TScratchDir Dir("archive-7zaes");
    MakeTree(Dir / "tree");
    const std::string In = "cd " + Q((Dir / "tree").string()) + " && ";
    ASSERT_TRUE(Shell(In + "7z a -bd -bso0 -psecret ../names.7z ."));
    ASSERT_TRUE(Shell(In + "7z a -bd -bso0 -psecret -mhe=on ../hidden.7z ."));
    const auto Names = ListFile(Dir / "names.7z");
    EXPECT_TRUE(Names.Opened);
    EXPECT_TRUE(Names.Encrypted);
    EXPECT_EQ(Normalised(Names), kTreeWithFolders);
    for (const auto& Passwords : {std::vector<std::string>{}, std::vector<std::string>{"wrong"}}) {
        TArchiveListOptions O;
        O.Passphrases = Passwords;
        const auto Hidden = ListFile(Dir / "hidden.7z", O);
        EXPECT_TRUE(Hidden.Items.empty());
        EXPECT_TRUE(Hidden.Encrypted);
        EXPECT_TRUE(Hidden.PassphraseAsked);
    }
    TArchiveListOptions O;
    O.Passphrases = {"wrong", "secret"};
    const auto Hidden = ListFile(Dir / "hidden.7z", O);
    EXPECT_TRUE(Hidden.Opened);
    EXPECT_TRUE(Hidden.Encrypted);
    EXPECT_FALSE(Hidden.PassphraseAsked);
    EXPECT_EQ(Normalised(Hidden), kTreeWithFolders);
}
