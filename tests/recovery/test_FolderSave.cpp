// The folder save's walks over a small model of found files served through
// the recovery link: clash answers and numbered names, whole name checks,
// the show switches, the cycle guard, the counting and the progress, and
// the failure count.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uRecoverySelection.h"
#include "recovery/e_uZipSave.h"

#include <archive.h>
#include <archive_entry.h>

using EngineHooks::TRenameResult;

namespace {

// One found file or folder. Its position in Entries is the file number the link's handlers
// receive. Children are found by comparing keys, not by pointers, so two folders with the same
// FirstCluster share their children; the loop tests build their cycles that way.
struct TFakeEntry {
    std::string Name;
    bool Folder = false;
    bool Deleted = false;
    std::int64_t Size = 0;
    std::int64_t FirstCluster = 0;   // a folder's key for its children
    std::int64_t ParentCluster = 0;  // the folder it lies in
};

// Makes content that depends on the file number and the position, so swapped files or shifted
// pieces are noticed: file 1 with 3 bytes is "bcd", file 2 is "cde". The letters start again after
// 26, and a size of 0 gives an empty string.
std::string DataOf(std::int32_t AIndex, std::int64_t ASize)
{
    std::string data;
    for (std::int64_t i = 0; i < ASize; ++i)
        data.push_back(static_cast<char>('a' + (AIndex + i) % 26));
    return data;
}

// A missing file reads as an empty string, so tests for absence use exists() or the tree listing.
std::string ReadText(const std::filesystem::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test adds entries, sets Selection and the switches, then calls Run(). The save asks for
// everything through RecoveryMasterLink, whose handlers answer from the members here, and clash
// questions and messages end up in Asked and Messages.
class FolderSave : public testing::Test {
protected:
    void SetUp() override
    {
        // The old settings have to be kept before they are overwritten below. TearDown puts them
        // back by position, so both places must use the same order.
        Saved = {MasterRecoveryFolders, MasterRecoveryADS, MasterRecoveryCanReplaceSymbols};
        SavedSymbols = MasterRecoveryUnknownSymbols;
        MasterRecoveryFolders = true;
        MasterRecoveryCanReplaceSymbols = false;
        MasterRecoveryUnknownSymbols = "_";
        // A known text in place of the language file's, so the failure test can look for the
        // finished sentence.
        Lang_e_Message.Assign(19, "%s failed, first %s");
        TRecoveryMasterLink& l = *RecoveryMasterLink;
        // The handlers look at Entries when called, so a test may resize it or change a size
        // between runs without setting them again.
        l.OnGetIsFileWrongNumber = [this](std::int32_t N) { return N < 0 || N >= std::int32_t(Entries.size()); };
        l.OnGetFileIsFolder = [this](std::int32_t N) { return E(N).Folder; };
        l.OnGetFileName = [this](std::int32_t N) { return E(N).Name; };
        l.OnGetFileSize = [this](std::int32_t N) { return E(N).Size; };
        l.OnGetFileDeleted = [this](std::int32_t N) { return E(N).Deleted; };
        l.OnGetFileDriveNumber = [](std::int32_t) { return 0; };
        l.OnGetFileFirstCluster = [this](std::int32_t N) { return E(N).FirstCluster; };
        // Uses the program's own filter rule; the model supplies only the entry's deleted flag,
        // and the caller says how the parent counts.
        l.OnGetIsFiltered = [this](std::int32_t N, bool AParent, bool AExisting, bool ADeleted) {
            return TFiles::IsFiltered(E(N).Deleted, AParent, AExisting, ADeleted);
        };
        // Goes by the folder's key alone and ignores its number. Entry 0 is left out, so the root
        // is not handed out as a child.
        l.OnGetParentClusters = [this](std::int32_t, std::int64_t ACluster) {
            std::vector<std::int64_t> children;
            for (std::size_t i = 0; i < Entries.size(); ++i)
                if (Entries[i].ParentCluster == ACluster && i != 0)
                    children.push_back(std::int64_t(i));
            return children;
        };
        // A name in FailNames reports a failed write without touching the disk. The others go
        // through the real SaveDataToFile, so clashes, links and names are tested on real files.
        l.OnRecovery = [this](std::int32_t N, const TSaveTarget& ATarget, const TSavePath& APath,
                              TSaveClash AClash) {
            if (FailNames.count(E(N).Name)) {
                TSaveResult r;
                r.Status = TSaveStatus::ssWriteFailed;
                r.Error = EFBIG;
                r.Path = APath;
                return r;
            }
            // Builds the whole file in memory, so the tests with sizes near 4 GB must not get as
            // far as this handler.
            const std::string data = DataOf(N, E(N).Size);
            return SaveDataToFile(ATarget, APath, E(N).Size,
                                  [&](std::vector<std::uint8_t>& AOut, std::int64_t APos, std::int64_t ACount) {
                                      // Copies without a range check: position plus count must
                                      // stay within the size passed to SaveDataToFile, which is
                                      // also the length of data.
                                      AOut.assign(data.begin() + APos, data.begin() + APos + ACount);
                                  },
                                  nullptr, AClash, [](std::int64_t AWritten, std::int64_t) {
                                      // Progress is passed on first and the flag read afterwards,
                                      // so a progress handler that clears Recovering is noticed in
                                      // the same call.
                                      ReportSetRecoveryProgress(AWritten);
                                      return Recovering;
                                  });
        };
        l.OnGetFileData = [this](std::int32_t N, std::int64_t AStart, std::int64_t ASize) {
            // ShortBy cuts bytes off the end while OnGetFileSize still reports the full size. A
            // file without an entry there gets 0, and a read past the end returns fewer bytes or
            // none.
            const std::string data = DataOf(N, E(N).Size - ShortBy[N]);
            std::vector<std::uint8_t> out;
            for (std::int64_t i = AStart; i < AStart + ASize && i < std::int64_t(data.size()); ++i)
                out.push_back(std::uint8_t(data[std::size_t(i)]));
            return out;
        };
        l.OnGetSelectedFiles = [this](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
            AFiles = Selection;
            AExisting = ShowExisting;
            ADeleted = ShowDeleted;
        };
        // Each question is noted before it is answered. Without a TypedName the new name is left
        // as the caller set it, which is how the clash test gets the suggested name.
        EngineHooks::ShowFileExists = [this](const std::string& AExisting, const std::string& AFolder,
                                             const std::string& ASuggested, bool ACanReplace,
                                             TRenameResult& AResult, std::string& ANewName) {
            Asked.push_back({AExisting, AFolder, ASuggested});
            LastCanReplace = ACanReplace;
            AResult = Answer;
            if (!TypedName.empty())
                ANewName = TypedName;
        };
        // Keeps the text and answers OK at once, so a run is not held up by a dialog.
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
        // Only the path is set; a test that needs older files in the folder makes it first.
        Save.OutputFolder = (Dir / "out").string();
    }
    // The handlers hold a pointer to this fixture, so they have to go before it is destroyed; the
    // global settings return to what SetUp found.
    void TearDown() override
    {
        RecoveryMasterLink->ResetToDefaults();
        RecoveryMasterLink->OnGetSelectedFiles = nullptr;
        EngineHooks::ResetToDefaults();
        MasterRecoveryFolders = Saved[0];
        MasterRecoveryADS = Saved[1];
        MasterRecoveryCanReplaceSymbols = Saved[2];
        MasterRecoveryUnknownSymbols = SavedSymbols;
        // A run ended half-way would otherwise look active to the next test.
        Recovering = false;
    }
    // at() throws on a number outside the model, where plain indexing would read foreign memory.
    const TFakeEntry& E(std::int32_t N) const { return Entries.at(std::size_t(N)); }
    // The returned number is valid until Entries is resized; tests that resize add their files
    // anew.
    std::int32_t Add(const TFakeEntry& AEntry)
    {
        Entries.push_back(AEntry);
        return std::int32_t(Entries.size() - 1);
    }
    // The three calls belong in this order. RecoverySize and LargerThanFAT() can be read after the
    // second, so the counting tests leave out the third. The result of Recovery() is dropped, and
    // tests look at records and files instead.
    void Run()
    {
        Save.PrepareInfo();
        Save.PrepareRecovery();
        Save.Recovery();
    }
    // Joins the parts of a path with "/", as in "root/sub/f.txt". Two records with the same path
    // leave only the later one.
    std::map<std::string, TRecoveredKind> Kinds() const
    {
        std::map<std::string, TRecoveredKind> kinds;
        for (const TRecoveredRecord& r : Save.Records()) {
            std::string p;
            for (const std::string& c : r.Path)
                p += (p.empty() ? "" : "/") + c;
            kinds[p] = r.Kind;
        }
        return kinds;
    }
    // Every regular file and folder below the scratch folder, relative.
    std::set<std::string> Tree() const
    {
        // The scratch folder itself is not listed, so an empty set means that nothing was made.
        std::set<std::string> tree;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Dir.Path()))
            tree.insert(std::filesystem::relative(e.path(), Dir.Path()).string());
        return tree;
    }

    struct TAsked {
        std::string Existing, Folder, Suggested;
    };
    TScratchDir Dir{"folder-save"};
    // Number 0 is the root with key 1, so entries with ParentCluster 1 lie in it. Its own parent
    // key of -100 matches no folder.
    std::vector<TFakeEntry> Entries{{"root", true, false, 0, 1, -100}};
    TSelectedFiles Selection;
    bool ShowExisting = true, ShowDeleted = true;
    // With the default answer an entry that clashes or has a bad name is left out.
    TRenameResult Answer = TRenameResult::rrSkip;
    std::string TypedName;
    std::vector<TAsked> Asked;
    std::vector<std::string> Messages;
    std::set<std::string> FailNames;
    // By file number; only OnGetFileData looks at it.
    std::map<std::int32_t, std::int64_t> ShortBy;
    // Taken from the latest question: replacing is on offer in a folder but not inside an archive.
    bool LastCanReplace = false;  // bytes a file's data lacks
    TFolderSave Save;
    std::vector<bool> Saved;
    std::string SavedSymbols;
};

TEST_F(FolderSave, ClashesSuggestTheFirstFreeNumberedName)
{
    std::filesystem::create_directories(Dir / "out");
    // "a (2).txt" is taken as well, so the search has to go on to 3.
    for (const char* n : {"a.txt", "a (2).txt", "README", ".profile"})
        std::ofstream(Dir / "out" / n) << "old";
    const std::int32_t a = Add({"a.txt", false, false, 5, 0, 1});
    const std::int32_t r = Add({"README", false, false, 3, 0, 1});
    const std::int32_t p = Add({".profile", false, false, 3, 0, 1});
    Selection = {{a, false}, {r, false}, {p, false}};
    Answer = TRenameResult::rrRename;
    Run();
    EXPECT_TRUE(LastCanReplace);
    ASSERT_EQ(Asked.size(), 3u);
    EXPECT_EQ(Asked[0].Existing, "a.txt");
    // The number goes before the extension, and the first free one is taken: 2 exists, so 3.
    EXPECT_EQ(Asked[0].Suggested, "a (3).txt");
    EXPECT_EQ(Asked[0].Folder, (Dir / "out").string());
    EXPECT_EQ(Asked[1].Suggested, "README (2)");
    // A leading dot starts no extension (one rule for every caller).
    EXPECT_EQ(Asked[2].Suggested, ".profile (2)");
    // The answer was to rename and no name was typed, so the suggestion itself is used and the old
    // file stays.
    EXPECT_EQ(ReadText(Dir / "out" / "a (3).txt"), DataOf(a, 5));
    EXPECT_EQ(ReadText(Dir / "out" / "a.txt"), "old");
    EXPECT_EQ(Save.FailedCount(), 0);
}

TEST_F(FolderSave, AllAnswersHoldForLaterClashes)
{
    struct TCase {
        TRenameResult Answer;
        std::string A, B;  // what a.txt and b.txt hold afterwards
        bool Numbered;     // "x (2).txt" written
    };
    for (const TCase& c : {TCase{TRenameResult::rrReplaceAll, "new", "new", false},
                           TCase{TRenameResult::rrSkipAll, "old", "old", false},
                           TCase{TRenameResult::rrRenameAll, "old", "old", true}}) {
        std::filesystem::remove_all(Dir / "out");
        std::filesystem::create_directories(Dir / "out");
        std::ofstream(Dir / "out" / "a.txt") << "old";
        std::ofstream(Dir / "out" / "b.txt") << "old";
        // Only the root stays, so the two files are numbers 1 and 2 again in each round.
        Entries.resize(1);
        Asked.clear();
        const std::int32_t a = Add({"a.txt", false, false, 3, 0, 1});
        const std::int32_t b = Add({"b.txt", false, false, 3, 0, 1});
        Selection = {{a, false}, {b, false}};
        Answer = c.Answer;
        Run();
        // Two clashes but one question: the answer to a.txt also settles b.txt. As the same Save
        // serves all three rounds, this shows too that an "all" answer ends with its run.
        EXPECT_EQ(Asked.size(), 1u) << int(c.Answer);
        // "?" stands for content that is neither the old text nor the model's bytes, such as a
        // file written half-way, and matches no expected value.
        auto text = [&](const char* AName, std::int32_t AIndex) {
            const std::string t = ReadText(Dir / "out" / AName);
            return t == "old" ? "old" : t == DataOf(AIndex, 3) ? "new" : "?";
        };
        EXPECT_EQ(text("a.txt", a), c.A);
        EXPECT_EQ(text("b.txt", b), c.B);
        EXPECT_EQ(std::filesystem::exists(Dir / "out" / "a (2).txt"), c.Numbered);
        EXPECT_EQ(std::filesystem::exists(Dir / "out" / "b (2).txt"), c.Numbered);
    }
}

TEST_F(FolderSave, ReplaceAllNeverFollowsALinkPlantedInTheTarget)
{
    std::filesystem::create_directories(Dir / "out");
    std::ofstream(Dir / "victim") << "keep";
    // Opening out/a.txt for writing in the usual way would follow the link and overwrite victim.
    // The link itself has to be replaced by a new file.
    std::filesystem::create_symlink(Dir / "victim", Dir / "out" / "a.txt");
    const std::int32_t a = Add({"a.txt", false, false, 4, 0, 1});
    Selection = {{a, false}};
    Answer = TRenameResult::rrReplaceAll;
    Run();
    EXPECT_EQ(ReadText(Dir / "victim"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(Dir / "out" / "a.txt"));
    EXPECT_EQ(ReadText(Dir / "out" / "a.txt"), DataOf(a, 4));
}

TEST_F(FolderSave, ATypedNameIsCheckedWholeAndStaysInside)
{
    std::filesystem::create_directories(Dir / "out");
    std::ofstream(Dir / "out" / "a.txt") << "old";
    const std::int32_t a = Add({"a.txt", false, false, 4, 0, 1});
    Selection = {{a, false}};
    Answer = TRenameResult::rrRename;
    // Taken literally from the output folder, this leads out of the scratch folder, where Tree()
    // could not see it. The count of three below therefore matters: it proves that the copy was
    // made inside.
    TypedName = "../../escaped";
    Run();
    const std::set<std::string> tree = Tree();
    for (const std::string& p : tree)
        EXPECT_EQ(p.rfind("out", 0), 0u) << p;
    EXPECT_EQ(tree.size(), 3u);  // out, out/a.txt and the renamed copy
    EXPECT_EQ(Save.Records().at(0).Kind, TRecoveredKind::rkSaved);
}

TEST_F(FolderSave, HostileNamesLandInsideTheTarget)
{
    std::string wide;
    // Each character takes three bytes in UTF-8, so 255 of them pass a limit counted in characters
    // but not the usual one of 255 bytes for a file name.
    for (int i = 0; i < 255; ++i)
        wide += "\xe6\x96\x87";  // 文: 765 bytes
    // "a/b" and "a:b" turn into "a_b" once symbols are replaced and then clash with the real
    // "a_b". The string with control characters has its length given explicitly.
    const std::vector<std::string> names = {"..", ".", "a/b", "", std::string("c\x01\x1f", 3), wide, "a:b", "a_b"};
    for (bool replace : {false, true}) {
        std::filesystem::remove_all(Dir / "out");
        Entries.resize(1);
        // A folder named ".." holding a file, and every name as a file.
        const std::int32_t dots = Add({"..", true, false, 0, 50, 1});
        // Its parent key 50 is that of the folder "..", so it is saved only if that folder gets a
        // usable name.
        Add({"inside.txt", false, false, 2, 0, 50});
        for (const std::string& n : names)
            Add({n, false, false, 2, 0, 1});
        Selection = {{0, false}};
        MasterRecoveryCanReplaceSymbols = replace;
        Answer = TRenameResult::rrRenameAll;  // names equal after replacement are numbered
        Run();
        for (const std::string& p : Tree())
            EXPECT_EQ(p.rfind("out", 0), 0u) << p;
        if (!replace) {
            // The rename dialog's default answer skips every bad name.
            EXPECT_EQ(Tree(), (std::set<std::string>{"out", "out/root", "out/root/a_b"}));
        } else {
            // Replaced names: ".." and "." become "_" names; equal results are numbered.
            std::size_t files = 0;
            // Adds 1 for a regular file and 0 for a folder; eight names and inside.txt make nine.
            for (const auto& e : std::filesystem::recursive_directory_iterator(Dir / "out"))
                files += e.is_regular_file();
            // Every file saved once, the one in the folder ".." too.
            EXPECT_EQ(files, names.size() + 1);
            // The file ".." and the folder ".." both become "__". The folder has the number
            // although it was added first, because the file is written before the folder is made.
            EXPECT_EQ(Kinds().count("root/__ (2)/inside.txt"), 1u);
            // The limit holds for the final name, with a number added or not.
            for (const auto& e : std::filesystem::recursive_directory_iterator(Dir / "out"))
                EXPECT_LE(e.path().filename().string().size(), 255u);
        }
        (void)dots;
    }
}

TEST_F(FolderSave, EachFolderIsWalkedOnceWhenChildrenLeadBack)
{
    const std::int32_t sub = Add({"sub", true, false, 0, 20, 1});
    Add({"f.txt", false, false, 2, 0, 20});
    // Both looping folders have file numbers of their own, so a guard that compared numbers would
    // go round once more. Only the keys 1 and 20 show that these folders have been walked.
    Add({"loop", true, false, 0, 1, 20});   // leads back to the root's children
    Add({"again", true, false, 0, 20, 20});  // and to its own
    Selection = {{0, false}};
    Run();
    EXPECT_EQ(Save.Records().size(), 1u);
    // f.txt counts once, with its 2 bytes: the counting walk needs the same guard as the saving
    // walk, or the total would not match what is written.
    EXPECT_EQ(Save.RecoverySize, 2);
    EXPECT_TRUE(std::filesystem::exists(Dir / "out/root/sub/f.txt"));
    (void)sub;
}

TEST_F(FolderSave, ShowSwitchesAndStructureDecideWhatIsWritten)
{
    // root (live): live.txt, gone.txt (deleted), Old (deleted folder):
    // in.txt (live entry of a deleted folder), Sub (live): deep.txt
    Add({"live.txt", false, false, 1, 0, 1});
    Add({"gone.txt", false, true, 1, 0, 1});
    const std::int32_t old = Add({"Old", true, true, 0, 30, 1});
    Add({"in.txt", false, false, 1, 0, 30});
    Add({"Sub", true, false, 0, 31, 30});
    Add({"deep.txt", false, false, 1, 0, 31});
    Add({"Empty", true, false, 0, 32, 1});
    struct TCase {
        bool Existing, Deleted, Structure;
        // The whole expected tree, so a folder made without need fails a case just as a missing
        // file does.
        std::set<std::string> Tree;
    };
    // Queued sub-folders count as live: Old's live file follows the
    // show-existing switch whatever Old's own flag.
    const TCase cases[] = {
        {true, true, true,
         {"out", "out/root", "out/root/live.txt", "out/root/gone.txt", "out/root/Empty", "out/root/Old",
          "out/root/Old/in.txt", "out/root/Old/Sub", "out/root/Old/Sub/deep.txt"}},
        {true, false, true,
         {"out", "out/root", "out/root/live.txt", "out/root/Empty", "out/root/Old", "out/root/Old/in.txt",
          "out/root/Old/Sub", "out/root/Old/Sub/deep.txt"}},
        {false, true, true, {"out", "out/root", "out/root/gone.txt"}},
        {true, true, false, {"out", "out/live.txt", "out/gone.txt", "out/in.txt", "out/deep.txt"}},
    };
    // In the second case Old is made although deleted folders are hidden, because live files lie
    // in it. In the third it is not made although it is deleted itself: in.txt and deep.txt are
    // live and hidden, and no folder is made for nothing. Without structure the files of all
    // levels land directly in out.
    for (const TCase& c : cases) {
        std::filesystem::remove_all(Dir / "out");
        ShowExisting = c.Existing;
        ShowDeleted = c.Deleted;
        MasterRecoveryFolders = c.Structure;
        Selection = {{0, false}};
        Run();
        EXPECT_EQ(Tree(), c.Tree) << c.Existing << c.Deleted << c.Structure;
    }
    // A deleted folder chosen with show-deleted only: made at once, its
    // files count as deleted; its live sub-folder only with a file in it.
    std::filesystem::remove_all(Dir / "out");
    ShowExisting = false;
    ShowDeleted = true;
    MasterRecoveryFolders = true;
    // The second value says that the chosen folder counts as deleted; that lets in.txt through,
    // though its own flag says live.
    Selection = {{old, true}};
    Run();
    EXPECT_EQ(Tree(), (std::set<std::string>{"out", "out/Old", "out/Old/in.txt"}));
    // Its sub-folder holds only a live file: not made.
    EXPECT_FALSE(std::filesystem::exists(Dir / "out/Old/Sub"));
}

TEST_F(FolderSave, CountingFlagsFilesLargerThanFATAndProgressNeverGoesBack)
{
    // 4294967295 bytes is the largest file FAT32 can hold, and one byte more must raise the flag.
    // Recovery() is not called, as the model would have to build the data in memory.
    const std::int32_t edge = Add({"edge", false, false, 4294967295LL, 0, 1});
    Selection = {{edge, false}};
    Save.PrepareInfo();
    Save.PrepareRecovery();
    EXPECT_FALSE(Save.LargerThanFAT());
    EXPECT_EQ(Save.RecoverySize, 4294967295LL);
    // Changed in place and counted again with the same Save, so the second count must not rest on
    // results of the first.
    Entries[std::size_t(edge)].Size = 4294967296LL;
    Save.PrepareInfo();
    Save.PrepareRecovery();
    EXPECT_TRUE(Save.LargerThanFAT());

    Entries.resize(1);
    for (int i = 0; i < 4; ++i)
        Add({"f" + std::to_string(i), false, false, 300000, 0, 1});
    Selection = {{0, false}};
    // The second round shows that the position from the finished run, 100, is reset.
    for (int run = 0; run < 2; ++run) {
        std::vector<int> seen;
        Save.OnProgress = [&](int APosition, std::int64_t) { seen.push_back(APosition); };
        std::filesystem::remove_all(Dir / "out");
        Run();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), 0) << "a second save starts again at 0";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);
        // The handler refers to seen, which ends with this round, and must not stay set for the
        // run on empty files below.
        Save.OnProgress = nullptr;
    }
    // Empty files only: the bar stays at 0.
    Entries.resize(1);
    Add({"empty", false, false, 0, 0, 1});
    std::filesystem::remove_all(Dir / "out");
    Run();
    // The total is 0 bytes here, so there is no share to work out, and the bar must not jump to
    // 100 either.
    EXPECT_EQ(Save.Position(), 0);
}

TEST_F(FolderSave, FailuresAreCountedAndTheWalkGoesOn)
{
    Add({"one.txt", false, false, 2, 0, 1});
    Add({"bad.txt", false, false, 2, 0, 1});
    Add({"two.txt", false, false, 2, 0, 1});
    // The failing file lies between two good ones, so two.txt shows that the walk went on after
    // it.
    FailNames = {"bad.txt"};
    Selection = {{0, false}};
    Run();
    EXPECT_EQ(Save.FailedCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(Dir / "out/root/two.txt"));
    ASSERT_EQ(Messages.size(), 1u);
    // The text from SetUp filled in: the number of failures, then the first failed path with its
    // reason.
    EXPECT_NE(Messages[0].find("1 failed, first root/bad.txt: write failed"), std::string::npos) << Messages[0];
}

TEST_F(FolderSave, StopEndsAfterTheCurrentFile)
{
    for (int i = 0; i < 5; ++i)
        Add({"f" + std::to_string(i), false, false, 10, 0, 1});
    Selection = {{0, false}};
    // The steps of Run() are called one by one so that the progress handler is in place only for
    // the saving itself.
    Save.PrepareInfo();
    Save.PrepareRecovery();
    Save.OnProgress = [](int, std::int64_t) { Recovering = false; };
    Save.Recovery();
    // One record of five files: the one in progress is still entered, and the cleared flag is seen
    // before the next starts.
    EXPECT_EQ(Save.Records().size(), 1u);
}

TEST_F(FolderSave, AnEmptyOrRelativeOutputFolderIsRefused)
{
    Add({"f", false, false, 1, 0, 1});
    Selection = {{0, false}};
    const auto cwd = std::filesystem::current_path();
    // Relative paths would now start in the scratch folder, so a "relative/out" made by mistake
    // would appear in Tree(). The old folder is restored before the checks that follow.
    std::filesystem::current_path(Dir.Path());
    for (const char* folder : {"", "  ", "relative/out"}) {
        Save.OutputFolder = folder;
        Save.PrepareInfo();
        EXPECT_FALSE(Save.Recovery()) << folder;
    }
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(Tree().empty());
    EXPECT_FALSE(IsUsableOutputFolder("x/y"));
    // Blanks around the path do not count; what is left has to be absolute.
    EXPECT_TRUE(IsUsableOutputFolder(" /tmp/x "));
}

TEST_F(FolderSave, AnOutputFolderThatCannotBeMadeGivesTheRealReason)
{
    // A folder the system refuses to make says why it was refused, not
    // that it is missing: a read-only folder for a user (EACCES), sysfs
    // for root, where permission bits do not hold (EPERM).
    Add({"f", false, false, 1, 0, 1});
    Selection = {{0, false}};
    std::filesystem::create_directories(Dir / "locked");
    // Without write permission the folder can be entered but nothing can be made in it.
    std::filesystem::permissions(Dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    Save.OutputFolder = root ? "/sys/velmora-test-out" : (Dir / "locked" / "out").string();
    Save.PrepareInfo();
    EXPECT_FALSE(Save.Recovery());
    // Given back before the first fatal check, so the scratch folder can be removed even when the
    // test fails.
    std::filesystem::permissions(Dir / "locked", std::filesystem::perms::owner_all);
    // The refusal is entered as a record of its own, though no file was tried.
    ASSERT_EQ(Save.Records().size(), 1u);
    EXPECT_EQ(Save.Records()[0].Error, root ? EPERM : EACCES);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(std::strerror(root ? EPERM : EACCES)), std::string::npos) << Messages[0];
}

TEST(RecoveryLink, WrongNumbersAndMissingHandlersGiveNeutralAnswers)
{
    // A link of its own, so the handlers of the shared one have no part in the answers.
    TRecoveryMasterLink link;
    link.ResetToDefaults();
    for (std::int32_t n : {-1, 1 << 30}) {
        EXPECT_TRUE(link.IsFileWrongNumber(n));
        EXPECT_FALSE(link.GetFileIsFolder(n));
        EXPECT_EQ(link.GetFileName(n), "");
        EXPECT_EQ(link.GetFileSize(n), 0);
        EXPECT_EQ(link.GetFileIconIndex(n), -1);
        EXPECT_TRUE(link.GetFileData(n, 0, 10).empty());
    }
    TScratchDir dir;
    TSaveTarget target(dir.Path().string());
    EXPECT_FALSE(link.Recovery(-1, target, {"x"}, TSaveClash::scKeep).Saved());
    // A refused number must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    // Without a handler the call leaves its arguments as they were: the one entry stays and
    // existing is still false.
    TSelectedFiles files{{7, true}};
    bool existing = false, deleted = true;
    link.GetSelectedFiles(files, existing, deleted);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_FALSE(existing);
    // Throws an int on purpose: the link has to catch more than std::exception and then give the
    // same empty name as without a handler.
    link.OnGetFileName = [](std::int32_t) -> std::string { throw 1; };
    EXPECT_EQ(link.GetFileName(0), "");
}

}  // namespace

namespace {

TEST_F(FolderSave, TheSelectionOfEachSender)
{
    const std::int32_t live = Add({"live.txt", false, false, 1, 0, 1});
    const std::int32_t gone = Add({"gone.txt", false, true, 1, 0, 1});
    const std::int32_t dir = Add({"Dir", true, false, 0, 40, 1});
    TRecoverySelectionSource s;
    s.ShowExisting = false;
    s.ShowDeleted = true;
    // 999 lies outside the model and has to be dropped without a word.
    s.ListItems = {live, gone, dir, 999};
    s.TreeNodeFile = 0;
    TSelectedFiles files;
    bool existing = true, deleted = false;
    // Files: a file only when the switches show it, folders always.
    GetRecoverySelection(TRecoverySender::rsFiles, s, files, existing, deleted);
    // live.txt goes because existing files are hidden; Dir stays although it is live, since
    // folders pass whatever the switches say.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].FileIndex, gone);
    EXPECT_EQ(files[1].FileIndex, dir);
    EXPECT_FALSE(existing);
    // Below a deleted tree folder every item counts as deleted, unless the
    // list shows search results.
    s.TreeNodeDeleted = true;
    GetRecoverySelection(TRecoverySender::rsFiles, s, files, existing, deleted);
    // live.txt joins the other two: below a deleted folder it counts as deleted, and deleted files
    // are shown.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files[0].blnDeleted);
    s.ListShowsSearchResults = true;
    GetRecoverySelection(TRecoverySender::rsFiles, s, files, existing, deleted);
    // Back to gone.txt and Dir: with search results the state of the tree folder no longer counts
    // for the items.
    EXPECT_EQ(files.size(), 2u);
    // The tree folder alone; none for a floppy without a disk.
    GetRecoverySelection(TRecoverySender::rsFolders, s, files, existing, deleted);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].blnDeleted);
    s.FloppyWithoutDisk = true;
    GetRecoverySelection(TRecoverySender::rsFolders, s, files, existing, deleted);
    EXPECT_TRUE(files.empty());
    // The recovery list: everything, both switches on.
    s.RecoveryListItems = {gone, -1, live};
    GetRecoverySelection(TRecoverySender::rsRecoveryList, s, files, existing, deleted);
    // The -1 is dropped. FloppyWithoutDisk and the hidden existing files are still set from above
    // and have no effect on the recovery list.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].blnDeleted);
    EXPECT_TRUE(existing && deleted);
}

TEST(ShareAddress, ValuesArePercentEncoded)
{
    // Works on the UTF-8 bytes, so é becomes two codes. A blank turns into %20, not "+", and the
    // slash is encoded as well.
    EXPECT_EQ(PercentEncode("a b&c#d/é"), "a%20b%26c%23d%2F%C3%A9");
    // Left as they are, "&" would end the value and "#" would start the fragment, cutting the
    // message short in both cases.
    const std::string twitter = ShareAddress(1, "I got my files back & more #1");
    EXPECT_EQ(twitter.find(' '), std::string::npos);
    EXPECT_NE(twitter.find("/share?text=I%20got%20my%20files%20back%20%26%20more%20%231"), std::string::npos);
    const std::string vk = ShareAddress(2, "x");
    for (const char* key : {"/share.php?url=", "&title=Dorvane", "&description=x", "&image=https%3A%2F%2F"})
        EXPECT_NE(vk.find(key), std::string::npos) << key;
    EXPECT_NE(ShareAddress(0, "x").find("/sharer/sharer.php?u=https%3A%2F%2F"), std::string::npos);
}

}  // namespace

namespace {

// The archive's entries: path -> data ("/" ends a folder).
std::map<std::string, std::string> ReadZip(const std::string& AFile)
{
    // Stays empty when the archive cannot be opened, so the at() calls of the tests throw. Of two
    // entries with the same path only the later is kept.
    std::map<std::string, std::string> entries;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, AFile.c_str(), 65536) == ARCHIVE_OK) {
        struct archive_entry* e = nullptr;
        // Only a clean ARCHIVE_OK goes on; the end of the archive, an error and also a mere
        // warning stop the reading.
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            std::string data;
            char buf[8192];
            la_ssize_t n;
            // 0 is the end of the entry and a negative value an error; both leave what was read so
            // far.
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
                data.append(buf, std::size_t(n));
            entries[archive_entry_pathname(e)] = data;
        }
    }
    archive_read_free(a);
    return entries;
}

TEST_F(FolderSave, ZipPathsClashesAndHostileNames)
{
    const std::int32_t a = Add({"Report.TXT", false, false, 3, 0, 1});
    const std::int32_t b = Add({"report.txt", false, false, 4, 0, 1});
    Add({"Sub", true, false, 0, 60, 1});
    const std::int32_t c = Add({"report.txt", false, false, 5, 0, 60});
    Add({"..", true, false, 0, 61, 1});
    Add({"in.txt", false, false, 2, 0, 61});
    Add({"/etc/passwd", false, false, 2, 0, 1});
    Selection = {{0, false}};
    MasterRecoveryCanReplaceSymbols = true;
    Answer = TRenameResult::rrRenameAll;
    TZipSave zip;
    zip.FileName = (Dir / "a.zip").string();
    zip.TargetIsFAT = 0;
    // The archive run needs only PrepareInfo() and Recovery(); its listing is a step of Recovery()
    // itself.
    zip.PrepareInfo();
    ASSERT_TRUE(zip.Recovery()) << zip.Error();
    EXPECT_FALSE(LastCanReplace) << "no replacing inside an archive";
    const auto entries = ReadZip(zip.FileName);
    // Names differing only in case clash inside the archive folder.
    EXPECT_EQ(entries.at("root/Report.TXT"), DataOf(a, 3));
    // The entry met first keeps its name. The second gets the number although its letters differ
    // in case, as the two would overwrite each other when unpacked on a system that ignores case.
    EXPECT_EQ(entries.at("root/report (2).txt"), DataOf(b, 4));
    EXPECT_EQ(entries.at("root/Sub/report.txt"), DataOf(c, 5));
    for (const auto& [path, data] : entries) {
        EXPECT_NE(path[0], '/') << path;
        // Slashes are added at both ends so that one search finds ".." as the first, a middle or
        // the last part, but not inside a name such as "a..b".
        EXPECT_EQ(("/" + path + "/").find("/../"), std::string::npos) << path;
    }
    // No number here, unlike in the folder test: no file in root has become "__".
    EXPECT_EQ(entries.count("root/__/in.txt"), 1u);
    // Structure off: same names of different folders clash at the root.
    MasterRecoveryFolders = false;
    zip.FileName = (Dir / "flat.zip").string();
    zip.PrepareInfo();
    ASSERT_TRUE(zip.Recovery()) << zip.Error();
    const auto flat = ReadZip(zip.FileName);
    // Three files share the name once case and folders no longer count, so the last one gets 3.
    EXPECT_EQ(flat.count("report (3).txt"), 1u);
    for (const auto& [path, data] : flat)
        EXPECT_EQ(path.find('/'), std::string::npos) << path;
}

TEST_F(FolderSave, ZipStopAndShortDataKeepTheOlderArchive)
{
    const std::int32_t big = Add({"big.bin", false, false, 400000, 0, 1});
    Selection = {{0, false}};
    const std::string file = (Dir / "keep.zip").string();
    std::ofstream(file) << "older";
    TZipSave zip;
    zip.FileName = file;
    zip.TargetIsFAT = 0;
    zip.PrepareInfo();
    // Stops only above 0, so the archive has been started and there is a partial one to clear
    // away.
    zip.OnProgress = [&](int APosition) {
        if (APosition > 0)
            zip.Stop();
    };
    EXPECT_FALSE(zip.Recovery());
    EXPECT_EQ(ReadText(file), "older");
    // Temporary files carry "velmora-" in their names; a stopped run must leave none beside the
    // target.
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
        EXPECT_EQ(e.path().filename().string().find("velmora-"), std::string::npos) << e.path();
    // Data that ends early is padded with zeros and the run says so; the
    // archive still replaces the older one.
    ShortBy[big] = 1000;
    zip.OnProgress = nullptr;
    zip.PrepareInfo();
    // False does not mean that nothing was written: the archive is complete in form and has
    // replaced the old text, but one entry lacks data.
    EXPECT_FALSE(zip.Recovery());
    const auto entries = ReadZip(file);
    ASSERT_EQ(entries.count("root/big.bin"), 1u);
    const std::string& data = entries.at("root/big.bin");
    EXPECT_EQ(data.size(), 400000u);
    // 400000 - 1000 = 399000 real bytes come first. The zeros fill the entry up to the size it was
    // listed with.
    EXPECT_EQ(data.substr(0, 399000), DataOf(big, 399000));
    EXPECT_EQ(data.substr(399000), std::string(1000, '\0'));
    EXPECT_TRUE(zip.Entries().back().Short);
    // The end warning names the short entry, in the run's error and in
    // the message the wizard shows.
    EXPECT_EQ(zip.ShortEntries(), (std::vector<std::string>{"root/big.bin"}));
    EXPECT_NE(zip.Error().find("root/big.bin"), std::string::npos) << zip.Error();
    ASSERT_FALSE(Messages.empty());
    EXPECT_NE(Messages.back().find("root/big.bin"), std::string::npos) << Messages.back();
    // An empty or relative archive name is refused.
    for (const char* name : {"", "rel.zip", "/tmp/folder/"}) {
        zip.FileName = name;
        zip.PrepareInfo();
        EXPECT_FALSE(zip.Recovery()) << name;
    }
}

TEST_F(FolderSave, AZipSetPastTheLastVolumeNameIsRefusedAndTheOlderSetStays)
{
    // More than 999 volumes would be needed (of 100 bytes stored, of 1 byte
    // compressed): stored data is refused before anything is written;
    // compressed data stops at ".999" with its temporary volumes removed.
    // The older set stays whole either way.
    Add({"noise.bin", false, false, 200000, 0, 1});
    Selection = {{0, false}};
    const std::string file = (Dir / "set.zip").string();
    // Three volumes of an older set, each with its own text, so one that was overwritten or mixed
    // up can be told.
    for (int i = 1; i <= 3; ++i)
        std::ofstream(ZipVolumeName(file, i)) << "old " << i;
    for (const TCompressionMethod method : {TCompressionMethod::cmStore, TCompressionMethod::cmFast}) {
        TZipSave zip;
        zip.FileName = file;
        zip.TargetIsFAT = 0;
        // Stored, 200000 bytes in volumes of 100 need at least 2000, which is known in advance.
        // The model's data repeats after 26 letters and packs very small, hence volumes of a
        // single byte for the other case.
        zip.VolumeSize = method == TCompressionMethod::cmStore ? 100 : 1;
        zip.CompressionMethod = method;
        zip.PrepareInfo();
        EXPECT_FALSE(zip.Recovery());
        EXPECT_NE(zip.Error().find("999 volumes"), std::string::npos) << zip.Error();
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
            names.insert(e.path().filename().string());
        // Compares the whole folder, so a leftover temporary volume fails the test as surely as a
        // missing old one.
        EXPECT_EQ(names, (std::set<std::string>{"set.zip.001", "set.zip.002", "set.zip.003"}));
        EXPECT_EQ(ReadText(ZipVolumeName(file, 2)), "old 2");
    }
}

// Output of a shell command, empty when it cannot run.
std::string CommandOutput(const std::string& ACommand)
{
    // The exit status is not reported; a caller that needs it has the shell print it, as the 7z
    // test below does.
    std::string out;
    if (FILE* pipe = ::popen(ACommand.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(FolderSave, ZipOfSeventyThousandEntriesListsInFullWithOtherReaders)
{
    // "yes" is printed only when both programs are found, as && stops at the first that is
    // missing.
    if (CommandOutput("command -v 7z >/dev/null && command -v bsdtar >/dev/null && echo yes") != "yes\n")
        VELMORA_SKIP_MISSING() << "needs 7z (p7zip-full) and bsdtar (libarchive-tools)";
    // 70 000 files in 7 folders: more entries than the 65 535 a plain end
    // record can count, so the archive needs its zip64 end records.
    constexpr int kFolders = 7, kPerFolder = 10000;
    for (int f = 0; f < kFolders; ++f) {
        // Each folder has a key of its own from 100 on, clear of the root's 1, so no two share
        // their files.
        const std::int64_t key = 100 + f;
        Add({"Folder " + std::to_string(f), true, false, 0, key, 1});
        for (int i = 0; i < kPerFolder; ++i)
            Add({"f" + std::to_string(i) + ".txt", false, false, 1 + i % 3, 0, key});
    }
    Selection = {{0, false}};
    TZipSave zip;
    zip.FileName = (Dir / "many.zip").string();
    zip.TargetIsFAT = 0;
    zip.CompressionMethod = TCompressionMethod::cmFast;
    std::vector<std::pair<TRecoveryStep, std::size_t>> steps;  // each step with the entries listed by then
    // Notes how many entries are listed when a step begins.
    zip.OnStep = [&](TRecoveryStep AStep) { steps.emplace_back(AStep, zip.ListedCount()); };
    zip.PrepareInfo();
    ASSERT_TRUE(zip.Recovery()) << zip.Error();
    const std::size_t entries = zip.Entries().size();
    // Compression may start only when the list is complete: 0 entries at the first step, all of
    // them at the second.
    EXPECT_EQ(steps, (std::vector<std::pair<TRecoveryStep, std::size_t>>{{TRecoveryStep::rsList, 0},
                                                                          {TRecoveryStep::rsCompress, entries}}));
    // At least, not exactly, because the archive may hold entries for the folders too.
    ASSERT_GE(entries, std::size_t(kFolders * kPerFolder));
    // bsdtar lists one line per entry.
    const std::string listed = CommandOutput("bsdtar -tf '" + zip.FileName + "'");
    // Counting line breaks works because no name in the model contains one.
    EXPECT_EQ(std::size_t(std::count(listed.begin(), listed.end(), '\n')), entries);
    // 7z's summary line counts files and folders apart.
    const std::string summary = CommandOutput("7z l '" + zip.FileName + "' | tail -n 1");
    EXPECT_NE(summary.find(std::to_string(kFolders * kPerFolder) + " files"), std::string::npos) << summary;
    // 7z unpacks each entry and compares checksums; its exit code 0, printed by echo, means that
    // none failed.
    EXPECT_EQ(CommandOutput("7z t '" + zip.FileName + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(FolderSave, ZipGoesIntoVolumesOnFATAboveTheLimit)
{
    // The counting walk alone decides; the data is never read here.
    const std::int32_t f = Add({"huge.bin", false, false, MaxFATVolumeSize + 1, 0, 1});
    Selection = {{f, false}};
    TZipSave zip;
    zip.FileName = (Dir / "fat.zip").string();
    zip.TargetIsFAT = 1;
    // Stopped once counted: nothing is read or written.
    EngineHooks::ProcessMessages = [&] {
        // A total above 0 means that the counting walk has been at the file; clearing the flag
        // then ends the run before the huge data is asked for.
        if (zip.TotalSize > 0)
            Recovering = false;
    };
    zip.PrepareInfo();
    zip.Recovery();
    EXPECT_EQ(zip.VolumeSize, MaxFATVolumeSize);
    Entries[std::size_t(f)].Size = MaxFATVolumeSize;
    // The run before has put its own choice in here; left as it is, it would pass for a size
    // chosen by the user.
    zip.VolumeSize = 0;
    zip.PrepareInfo();
    zip.Recovery();
    // A file exactly at the limit needs no volumes.
    EXPECT_EQ(zip.VolumeSize, 0);
    Entries[std::size_t(f)].Size = MaxFATVolumeSize + 1;
    zip.VolumeSize = 1048576;
    zip.PrepareInfo();
    zip.Recovery();
    // A size chosen beforehand is kept even above the limit, so the automatic value fills in only
    // for 0.
    EXPECT_EQ(zip.VolumeSize, 1048576);
}

}  // namespace

namespace {

TEST(ZipOptions, VolumeSizeUnderTheSystemsSeparators)
{
    struct TCase {
        const char* Text;
        int Unit;
        const char *Thousands, *Decimal;
        std::int64_t Bytes;
    };
    // The number ends at the first blank and the unit comes from Unit alone, 0 to 3 for bytes, KB,
    // MB and GB. "2.5 MB" gives 2.5 x 1048576 = 2621440. Thousands separators are dropped, so
    // "1,5" is 15 MB with a comma as separator, and "4.095" is 4095 MB where the dot is one.
    // Unreadable text and numbers too large give 0.
    const TCase cases[] = {
        {"2.5 MB", 2, ",", ".", 2621440},      // en_US
        {"2.5", 2, "", ".", 2621440},          // C
        {"2,5", 2, ".", ",", 2621440},         // de_DE
        {"2,5", 2, "\u202f", ",", 2621440},    // fr_FR (narrow no-break space)
        {"1 000 KB", 1, ",", ".", 1024},       // cut before the first blank
        {"1,5", 2, ",", ".", 15728640},        // a thousands separator: 15
        {"4,095 MB (FAT32)", 2, ",", ".", 4293918720LL},
        {"4.095 MB (FAT32)", 2, ".", ",", 4293918720LL},
        {"abc", 2, ",", ".", 0},
        {"", 2, ",", ".", 0},
        {"99999999999 GB", 3, ",", ".", 0},    // more than 64 bits: unreadable
        {"99999999999999999999", 0, ",", ".", 0},
        {"0.5", 0, ",", ".", 0},               // half a byte rounds to even
        {"1.5", 0, ",", ".", 2},
        {"100", 0, ",", ".", 100},
        {"3", 7, ",", ".", 3145728},           // no unit chosen: MB
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParseVolumeSize(c.Text, c.Unit, c.Thousands, c.Decimal), c.Bytes) << c.Text << " " << c.Decimal;
    // The same 4095 x 1048576 that the typed "4,095 MB (FAT32)" gives, just below 4 GB. Index 0 is
    // 100 KB, and 6 gives 0.
    EXPECT_EQ(PresetVolumeSize(5), 4293918720LL);
    EXPECT_EQ(PresetVolumeSize(0), 102400);
    EXPECT_EQ(PresetVolumeSize(6), 0);
}

TEST(ZipOptions, CheckZIPTargetAsksAndDeletesNothing)
{
    TScratchDir dir;
    const std::string file = (dir / "a.zip").string();
    // Starts as true so that the first call has to set it to false itself.
    bool existed = true;
    std::string error;
    int asked = 0;
    // Makes a question with a fixed answer that counts its calls; the count shows whether the user
    // was bothered at all.
    const auto ask = [&](bool AAnswer) {
        return [&asked, AAnswer] {
            ++asked;
            return AAnswer;
        };
    };
    EXPECT_TRUE(CheckZIPTarget(file, 0, existed, ask(true), error));
    EXPECT_FALSE(existed);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the test file is removed";
    std::ofstream(file) << "old";
    // A refusal gives false, yet existed still reports the file that was found.
    EXPECT_FALSE(CheckZIPTarget(file, 0, existed, ask(false), error));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(CheckZIPTarget(file, 0, existed, ask(true), error));
    EXPECT_EQ(ReadText(file), "old") << "kept until a new archive is complete";
    // An older volume set counts too, whether volumes are chosen or not.
    std::filesystem::remove(file);
    std::ofstream(file + ".001") << "v1";
    // Volume 2 is missing on purpose; a set with a gap still counts as one.
    std::ofstream(file + ".003") << "v3";
    EXPECT_TRUE(CheckZIPTarget(file, 0, existed, ask(true), error));
    EXPECT_TRUE(existed);
    // Refused once, agreed once and asked once for the volume set; the first call found nothing
    // and did not ask.
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(CheckZIPTarget("rel.zip", 0, existed, ask(true), error));
    // A file where a folder would have to be: refused. A folder still to
    // be made is fine and not made yet.
    std::ofstream(dir / "f.txt") << "x";
    // f.txt is a file, so no folder of that name can be made to hold the archive.
    EXPECT_FALSE(CheckZIPTarget((dir / "f.txt" / "x.zip").string(), 0, existed, ask(true), error));
    EXPECT_TRUE(CheckZIPTarget((dir / "new" / "x.zip").string(), 0, existed, ask(true), error));
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

}  // namespace

namespace {

// Named streams go only to NTFS: every FUSE block mount shows as
// "fuseblk", so its driver's name or its volume's boot sector decides.
TEST(FolderSaveTarget, StreamsGoOnlyToNTFSVolumes)
{
    const std::string Dir = testing::TempDir() + "/velmora-ntfs-boot";
    std::filesystem::create_directories(Dir);
    // Writes a boot sector of 512 bytes that is empty but for the name at offset 3. The name must
    // have exactly eight characters, blanks included, or replace() would change the sector's
    // length.
    const auto Boot = [&](const char* AName, const char* AOem) {
        std::string sector(512, '\0');
        sector.replace(3, 8, AOem);
        std::ofstream(Dir + "/" + AName, std::ios::binary) << sector;
        return Dir + "/" + AName;
    };
    // Both images serve as the mounted device in the table, so the test needs no real disk.
    const std::string Ntfs = Boot("ntfs.img", "NTFS    "), Exfat = Boot("exfat.img", "EXFAT   ");
    struct TCase {
        // A line as in /proc/self/mountinfo: after the lone "-" come the file system type, the
        // device and its options.
        std::string Line;
        bool Ntfs;
    } Cases[] = {
        {"36 25 8:17 / /mnt/win rw,relatime shared:1 - fuseblk " + Ntfs + " rw,user_id=0,allow_other,blksize=4096", true},
        {"37 25 8:18 / /mnt/usb rw,relatime shared:2 - fuseblk " + Exfat + " rw,user_id=0,allow_other,blksize=4096", false},
        {"38 25 8:19 / /mnt/w2 rw - fuseblk ntfs-3g rw,user_id=0", true},
        {"39 25 8:20 / /mnt/w3 rw - fuseblk.ntfs-3g /dev/sdb1 rw,user_id=0", true},
        {"40 25 8:21 / /mnt/w4 rw - fuseblk /dev/does-not-exist rw,user_id=0", false},
        {"41 25 8:22 / /mnt/w5 rw,relatime - ntfs3 /dev/sdc1 rw,uid=0,iocharset=utf8", true},
        {"42 25 8:23 / /mnt/stick rw,relatime - vfat /dev/sdd1 rw,fmask=0022,codepage=437", false},
        {"43 25 8:24 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro", false},
        {"44 25 0:40 / /mnt/x rw - fuse.sshfs host:/ rw,user_id=0", false},
    };
    // The boot sector check is handed in as a function. It has to settle lines with plain
    // "fuseblk" and a device path; a device that cannot be read counts as not NTFS, so no streams
    // go there.
    for (const TCase& c : Cases)
        EXPECT_EQ(IsNTFSMountLine(c.Line, IsNTFSBootSector), c.Ntfs) << c.Line;
    std::filesystem::remove_all(Dir);
}

}  // namespace
