/*
 * Tests writing recovered data below a target folder through real files. A save goes from a
 * TSaveTarget, a path in parts and a reader function to a result that holds the status, the bytes
 * written and the path really used. The tests compare that result with what is on disk, including
 * the absence of leftovers. They cover clashes of names, links lying in the way, short reads,
 * stops, write errors, holes and named streams. Source supplies the bytes and Tree lists the
 * outcome, while the sibling folder "outside" shows whether a save left the target.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"

namespace fs = std::filesystem;

namespace {

// Makes repeatable bytes that vary with position. The product alone repeats after 256 bytes; the
// shifted index makes blocks of 512 differ, so byte 0 is 7 and byte 512 is 6. A misplaced block
// therefore shows up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t ASize, unsigned ASeed = 7)
{
    std::vector<std::uint8_t> v(ASize);
    for (std::size_t i = 0; i < ASize; ++i)
        v[i] = static_cast<std::uint8_t>((i * 131 + ASeed) ^ (i >> 9));
    return v;
}

// A byte source over memory that delivers at most ALimit bytes in all.
TSaveReadData Source(const std::vector<std::uint8_t>& AData, std::int64_t ALimit = -1)
{
    // The data is captured by reference and must outlive the returned reader. A negative limit
    // means the whole vector; a limit given must not be larger than the vector, since it is used
    // as the end without a further check.
    return [&AData, ALimit](std::vector<std::uint8_t>& AResult, std::int64_t APos,
                            std::int64_t ASize) {
        const std::int64_t end = std::min<std::int64_t>(
            APos + ASize, ALimit < 0 ? static_cast<std::int64_t>(AData.size()) : ALimit);
        // At or past the end the result is left untouched, which the saver sees as no data. With a
        // limit of 200000, the piece at 131072 gets 68928 bytes.
        if (APos < end)
            AResult.assign(AData.begin() + APos, AData.begin() + end);
    };
}

std::vector<std::uint8_t> ReadAll(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists everything below the root by relative name, with a slash after folders. Comparing whole
// sets also finds extra entries, such as a temporary file left behind.
std::set<std::string> Tree(const fs::path& ARoot)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(ARoot))
        names.insert(fs::relative(e.path(), ARoot).string() + (e.is_directory() ? "/" : ""));
    return names;
}

// Builds a target folder and a sibling beside it for every test. The switch for extended
// attributes is global, so it is set before a test and again after it.
class SaveFile : public testing::Test {
protected:
    void SetUp() override
    {
        Base = fs::path(testing::TempDir()) /
               ("velmora-save-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Base);
        fs::create_directories(Base / "dest");
        fs::create_directories(Base / "outside");
        Dest = Base / "dest";
        SaveStreamsAsExtendedAttributes = true;
    }
    void TearDown() override
    {
        SaveStreamsAsExtendedAttributes = true;
        // A test may have taken rights away from the target; without them the removal below could
        // fail.
        fs::permissions(Dest, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Base);
    }
    fs::path Base, Dest;
};

}  // namespace

// 300000 bytes make two pieces of 131072 and a rest of 37856. The progress function receives the
// size of the piece just written, not a running total.
TEST_F(SaveFile, WritesInPiecesOf128KiBWithTheEntrysTimes)
{
    const auto data = Pattern(300000);
    TSaveTarget target(Dest.string());
    ASSERT_TRUE(target.IsOpen());
    std::vector<std::int64_t> pieces;
    TTimeStamp times;
    times.dtModified = 45000.5;  // 2023-03-15 12:00:00 local
    times.dtAccessed = 45001.25;
    const auto r = SaveDataToFile(target, {"sub", "file.bin"}, 300000, Source(data), &times,
                                  TSaveClash::scKeep, [&](std::int64_t AWritten, std::int64_t) {
                                      pieces.push_back(AWritten);
                                      return true;
                                  });
    ASSERT_EQ(r.Status, TSaveStatus::ssSaved) << SaveStatusName(r.Status) << " " << r.Error;
    EXPECT_EQ(pieces, (std::vector<std::int64_t>{131072, 131072, 37856}));
    EXPECT_EQ(r.BytesWritten, 300000);
    struct stat st{};
    ASSERT_EQ(::stat((Dest / "sub" / "file.bin").c_str(), &st), 0);  // before a read moves atime
    EXPECT_EQ(ReadAll(Dest / "sub" / "file.bin"), data);
    // The expected times come from the same conversion the program offers, and whole seconds are
    // compared. The local hour checked at the end guards against a conversion that is wrong in the
    // same way on both sides.
    struct timespec want{};
    ASSERT_TRUE(DateTimeToUTCFileTime(want, times.dtModified));
    EXPECT_EQ(st.st_mtim.tv_sec, want.tv_sec);
    ASSERT_TRUE(DateTimeToUTCFileTime(want, times.dtAccessed));
    EXPECT_EQ(st.st_atim.tv_sec, want.tv_sec);
    struct tm local{};
    const time_t t = st.st_mtim.tv_sec;
    ::localtime_r(&t, &local);
    EXPECT_EQ(local.tm_year + 1900, 2023);
    EXPECT_EQ(local.tm_hour, 12);
}

TEST_F(SaveFile, EmptyFileGetsItsTimesAndZeroTimesAreLeftAlone)
{
    TSaveTarget target(Dest.string());
    TTimeStamp times;
    times.dtModified = 36526;  // 2000-01-01
    // With a size of zero there is nothing to read, so no reader is passed.
    auto r = SaveDataToFile(target, {"empty"}, 0, {}, &times, TSaveClash::scKeep);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(fs::file_size(Dest / "empty"), 0u);
    struct stat st{};
    ::stat((Dest / "empty").c_str(), &st);
    // This many seconds after 1970 falls in September 2001, so the date in 2000 lies below it in
    // every time zone.
    EXPECT_LT(st.st_mtim.tv_sec, 1000000000);
    // The assignment clears times and yields the same object, whose address is passed. Zero fields
    // mean "not known": the file keeps the time of its writing, which is later than 2020, instead
    // of getting a date made from zero.
    r = SaveDataToFile(target, {"notime"}, 0, {}, &(times = TTimeStamp{}), TSaveClash::scKeep);
    ASSERT_TRUE(r.Saved());
    ::stat((Dest / "notime").c_str(), &st);
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
}

TEST_F(SaveFile, HostileNamesFromTheDiskAllLandInsideTheTarget)
{
    // Names as a damaged or hostile volume may hold them, cleaned as every
    // saver cleans them, then saved with numbering for clashes.
    const std::string hostile[] = {"..", ".", "", "a/b", "../../outside/x", "a\nb", "a\tb",
                                   std::string("nul\0x", 5), std::string(400, 'L') + ".txt",
                                   std::string(400, 'L') + ".txt", "a?b", "a*b", "a_b"};
    TSaveTarget target(Dest.string());
    const auto data = Pattern(1000);
    // Holds the first path part of each save. A part may come back a second time only if it is the
    // plain cleaned name, meaning that two sources share one folder; a numbered folder has to be
    // new.
    std::set<std::string> written;
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        const auto r = SaveDataToFile(target, {MakeValidSaveFileName(name), "f"}, 1000,
                                      Source(data), nullptr, TSaveClash::scNumber);
        EXPECT_EQ(r.Status, TSaveStatus::ssSaved) << SaveStatusName(r.Status) << " " << r.Error;
        ASSERT_EQ(r.Path.size(), 2u);
        EXPECT_TRUE(written.insert(r.Path[0]).second || r.Path[0] == MakeValidSaveFileName(name));
    }
    EXPECT_TRUE(fs::is_empty(Base / "outside"));
    EXPECT_EQ(fs::directory_entry(Base / "outside").exists(), true);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(Dest))
        if (e.is_regular_file()) {
            ++files;
            // A file must lie exactly one folder below the target. A slash that survived cleaning
            // would put it deeper, and a surviving ".." would put it elsewhere.
            EXPECT_EQ(e.path().parent_path().parent_path(), Dest);
        }
    // The two long names and "a?b", "a*b", "a_b" stay apart: names that are
    // the same after cleaning share their folder, but every file is kept.
    EXPECT_GE(files, 9u);
}

TEST_F(SaveFile, UncleanedComponentsAreRefusedNotWritten)
{
    TSaveTarget target(Dest.string());
    // The saver checks names itself and does not rely on callers having cleaned them. Numbering is
    // asked for, yet it must not be used to repair a bad name.
    for (const TSavePath& p : {TSavePath{".."}, TSavePath{"..", "x"}, TSavePath{"a/b"},
                               TSavePath{""}, TSavePath{}, TSavePath{std::string(256, 'x')},
                               TSavePath{"ok", std::string("a\0", 2)}}) {
        const auto r = SaveDataToFile(target, p, 0, {}, nullptr, TSaveClash::scNumber);
        EXPECT_EQ(r.Status, TSaveStatus::ssBadName);
    }
    // The last path starts with the good part "ok", so an empty target also proves that the parts
    // are checked before a folder is created.
    EXPECT_TRUE(fs::is_empty(Dest));
    EXPECT_TRUE(fs::is_empty(Base / "outside"));
}

TEST_F(SaveFile, PlantedLinksAreNeverFollowed)
{
    // Sets up three kinds of link: to a folder, to a file, and to a file that does not exist.
    // Writing through the last one would create new.txt outside the target.
    fs::create_directory_symlink(Base / "outside", Dest / "docs");
    std::ofstream(Base / "outside" / "victim.txt") << "keep";
    fs::create_symlink(Base / "outside" / "victim.txt", Dest / "victim.txt");
    fs::create_symlink(Base / "outside" / "new.txt", Dest / "dangling.txt");
    TSaveTarget target(Dest.string());
    const auto data = Pattern(100);

    // The rows share one target and build on each other. A link in a folder's place is not
    // replaced even under scReplace; numbering goes around it with "docs (2)". A link in a file's
    // place is replaced as a directory entry, so what it points to is not written.
    struct TCase {
        TSavePath Path;
        TSaveClash Clash;
        TSaveStatus Status;
        TSavePath Written;
    } cases[] = {
        {{"docs", "a.txt"}, TSaveClash::scKeep, TSaveStatus::ssExists, {}},
        {{"docs", "a.txt"}, TSaveClash::scReplace, TSaveStatus::ssExists, {}},
        {{"docs", "a.txt"}, TSaveClash::scNumber, TSaveStatus::ssSaved, {"docs (2)", "a.txt"}},
        {{"victim.txt"}, TSaveClash::scKeep, TSaveStatus::ssExists, {}},
        {{"victim.txt"}, TSaveClash::scNumber, TSaveStatus::ssSaved, {"victim (2).txt"}},
        {{"dangling.txt"}, TSaveClash::scKeep, TSaveStatus::ssExists, {}},
        {{"dangling.txt"}, TSaveClash::scReplace, TSaveStatus::ssSaved, {"dangling.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.back() + " clash " + std::to_string(int(c.Clash)));
        const auto r = SaveDataToFile(target, c.Path, 100, Source(data), nullptr, c.Clash);
        EXPECT_EQ(r.Status, c.Status) << SaveStatusName(r.Status);
        // The used path is compared for successful saves only; the other rows leave Written empty.
        if (r.Saved()) {
            EXPECT_EQ(r.Path, c.Written);
        }
    }
    // Folders alone: a link in the way is never entered.
    EXPECT_EQ(SaveFolder(target, {"docs", "sub"}, TSaveClash::scKeep).Status, TSaveStatus::ssExists);
    // The folder "docs (2)" exists from the table above and is used again, not followed by a "docs
    // (3)".
    const auto folder = SaveFolder(target, {"docs", "sub"}, TSaveClash::scNumber);
    ASSERT_TRUE(folder.Saved());
    EXPECT_EQ(folder.Path, (TSavePath{"docs (2)", "sub"}));
    EXPECT_TRUE(fs::is_directory(Dest / "docs (2)" / "sub"));
    // Only the file planted at the start is there, so neither a.txt nor new.txt was created
    // through a link.
    EXPECT_EQ(Tree(Base / "outside"), (std::set<std::string>{"victim.txt"}));
    EXPECT_EQ(ReadAll(Base / "outside" / "victim.txt"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(Dest / "dangling.txt"));
    EXPECT_EQ(ReadAll(Dest / "docs (2)" / "a.txt"), data);
}

TEST_F(SaveFile, AnExistingFileIsNeverSilentlyReplaced)
{
    std::ofstream(Dest / "photo.jpg") << "first";
    TSaveTarget target(Dest.string());
    const auto data = Pattern(10);
    auto r = SaveDataToFile(target, {"photo.jpg"}, 10, Source(data), nullptr, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssExists);
    EXPECT_EQ(fs::file_size(Dest / "photo.jpg"), 5u);
    // The number goes before the extension and starts at 2, since the file already there counts as
    // the first.
    for (const char* want : {"photo (2).jpg", "photo (3).jpg"}) {
        r = SaveDataToFile(target, {"photo.jpg"}, 10, Source(data), nullptr, TSaveClash::scNumber);
        ASSERT_TRUE(r.Saved());
        EXPECT_EQ(r.Path.back(), want);
    }
    r = SaveDataToFile(target, {"photo.jpg"}, 10, Source(data), nullptr, TSaveClash::scReplace);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(ReadAll(Dest / "photo.jpg"), data);
}

TEST_F(SaveFile, ShortReadKeepsWhatCameAndAStopLeavesNoFileUnderTheName)
{
    const auto data = Pattern(300000);
    TSaveTarget target(Dest.string());
    TTimeStamp times;
    times.dtModified = 40000;
    struct timespec want{};
    DateTimeToUTCFileTime(want, times.dtModified);
    // The source ends at 200000, inside the second piece: 131072 and 68928 bytes are written and
    // kept. For recovery a partial file is worth more than none, and the status tells the caller
    // that it is not whole.
    auto r = SaveDataToFile(target, {"short"}, 300000, Source(data, 200000), &times,
                            TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssShortRead);
    EXPECT_EQ(r.BytesWritten, 200000);
    EXPECT_EQ(fs::file_size(Dest / "short"), 200000u);
    struct stat st{};
    ::stat((Dest / "short").c_str(), &st);
    EXPECT_NE(st.st_mtim.tv_sec, want.tv_sec);  // times go on whole files only

    // A stop: nothing under the name (a later save would keep it), the
    // bytes that were written reported, no temporary file left.
    int calls = 0;
    // Returns true for the first piece and false for the second, so two pieces, 262144 bytes, are
    // written before the stop.
    r = SaveDataToFile(target, {"stopped"}, 300000, Source(data), &times, TSaveClash::scKeep,
                       [&](std::int64_t, std::int64_t) { return ++calls < 2; });
    EXPECT_EQ(r.Status, TSaveStatus::ssStopped);
    EXPECT_EQ(r.BytesWritten, 262144);
    // The partial file from the short read stays, while the stopped one left neither its name nor
    // a temporary file.
    EXPECT_EQ(Tree(Dest), (std::set<std::string>{"short"}));
    // The same name saved whole afterwards, with its times.
    r = SaveDataToFile(target, {"stopped"}, 300000, Source(data), &times, TSaveClash::scKeep);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(ReadAll(Dest / "stopped"), data);
    ::stat((Dest / "stopped").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, want.tv_sec);
}

TEST_F(SaveFile, AOnePieceFileIsReadWholeBeforeItsNameIsMade)
{
    // Files of one piece are created under their name only after the read
    // (no temporary file, no rename): what came is kept, a stop makes
    // nothing, and a name taken while the data was read is never replaced.
    const auto data = Pattern(100000);
    // 100000 bytes fit into one piece of 131072, which is what selects the path tested here.
    TSaveTarget target(Dest.string());
    auto r = SaveDataToFile(target, {"short"}, 100000, Source(data, 60000), nullptr, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssShortRead);
    EXPECT_EQ(fs::file_size(Dest / "short"), 60000u);

    // The stop arrives after the only read. The 50000 bytes are still reported although no file
    // remains.
    r = SaveDataToFile(target, {"stopped"}, 100000, Source(data, 50000), nullptr, TSaveClash::scKeep,
                       [](std::int64_t, std::int64_t) { return false; });
    EXPECT_EQ(r.Status, TSaveStatus::ssStopped);
    EXPECT_EQ(r.BytesWritten, 50000);
    EXPECT_EQ(Tree(Dest), (std::set<std::string>{"short"}));

    // Creates a rival file from inside the reader, when a check made before reading would already
    // have found the name free. Only a create that fails on an existing name notices it.
    const auto takenDuringTheRead = [&](std::vector<std::uint8_t>& AResult, std::int64_t APos, std::int64_t ASize) {
        std::ofstream(Dest / "raced.txt") << "theirs";
        Source(data)(AResult, APos, ASize);
    };
    r = SaveDataToFile(target, {"raced.txt"}, 100000, takenDuringTheRead, nullptr, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssExists);
    EXPECT_EQ(fs::file_size(Dest / "raced.txt"), 6u);
    // Frees the name again, so that the next save also meets the rival during its read and not
    // before it.
    fs::remove(Dest / "raced.txt");
    // Under numbering the late clash leads to the next free name. The data already read has to
    // arrive there whole, and the rival's 6 bytes stay untouched.
    r = SaveDataToFile(target, {"raced.txt"}, 100000, takenDuringTheRead, nullptr, TSaveClash::scNumber);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(r.Path, (TSavePath{"raced (2).txt"}));
    EXPECT_EQ(ReadAll(Dest / "raced (2).txt"), data);
    EXPECT_EQ(fs::file_size(Dest / "raced.txt"), 6u);
    EXPECT_EQ(Tree(Dest), (std::set<std::string>{"short", "raced.txt", "raced (2).txt"}));
}

TEST_F(SaveFile, ZeroRunsAreSavedAsHolesWithTheSameBytes)
{
    // 64 MiB of zeros with data at its start, in its middle and none at
    // its end (a trailing hole), as a sparse file of a volume reads.
    const std::int64_t size = 64LL << 20;
    // Fills the requested range with zeros and sets a byte where position 5 or 33554439 falls
    // inside it. Nearly every piece is therefore entirely zero.
    const auto read = [&](std::vector<std::uint8_t>& AResult, std::int64_t APos, std::int64_t ACount) {
        AResult.assign(static_cast<std::size_t>(ACount), 0);
        for (std::int64_t at : {std::int64_t(5), size / 2 + 7})
            if (at >= APos && at < APos + ACount)
                AResult[static_cast<std::size_t>(at - APos)] = 0xAB;
    };
    TSaveTarget target(Dest.string());
    const auto r = SaveDataToFile(target, {"sparse.bin"}, size, read, nullptr, TSaveClash::scKeep);
    ASSERT_TRUE(r.Saved()) << SaveStatusName(r.Status);
    EXPECT_EQ(r.BytesWritten, size);
    // A file ending in a hole still needs its full length; skipping the last zero pieces without
    // setting the size would leave it too short.
    ASSERT_EQ(fs::file_size(Dest / "sparse.bin"), std::uintmax_t(size));
    struct stat st{};
    ::stat((Dest / "sparse.bin").c_str(), &st);
    // Two pieces of data at most: the rest are holes where the file system
    // keeps them (every Linux file system the tests run on does).
    EXPECT_LE(st.st_blocks * 512, 4 * SavePieceBytes);
    const auto bytes = ReadAll(Dest / "sparse.bin");
    std::vector<std::uint8_t> want(static_cast<std::size_t>(size), 0);
    want[5] = want[static_cast<std::size_t>(size / 2 + 7)] = 0xAB;
    EXPECT_TRUE(bytes == want);
}

TEST_F(SaveFile, WriteAndCreateFailuresAreReported)
{
    // A file-size limit in a child process stands for a full disk.
    const auto data = Pattern(300000);
    // The limit is set in a child, because a lowered hard limit cannot be raised again by an
    // ordinary process and would affect the later tests. SIGXFSZ is ignored there so that a write
    // past the limit fails with EFBIG instead of ending the process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        TSaveTarget target(Dest.string());
        // Through a temporary file and, for one piece, under the name at
        // once: the bytes that got in before the limit are told; no cut
        // file stays under the name, and no temporary one beside it.
        for (const std::int64_t size : {300000, 120000}) {
            // 300000 bytes need several pieces and 120000 just one, so both ways of creating a
            // file run. The limit falls inside the first piece in both cases: 100000 bytes go in
            // and the rest is refused.
            const auto r = SaveDataToFile(target, {"big"}, size, Source(data), nullptr, TSaveClash::scKeep);
            if (r.Status != TSaveStatus::ssWriteFailed || r.Error != EFBIG || r.BytesWritten != 100000 ||
                !fs::is_empty(Dest))
                ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A target that takes no new files.
    TSaveTarget proc("/proc");
    // The kernel does not allow new files in /proc, not even for root. The exact error is left
    // open here; it just has to be reported.
    auto r = SaveDataToFile(proc, {"velmora-test"}, 10, Source(data), nullptr, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssCreateFailed);
    EXPECT_NE(r.Error, 0);
    TSaveTarget missing((Base / "missing").string());
    EXPECT_FALSE(missing.IsOpen());
    // A target that could not be opened may still be passed in. The save fails with the error of
    // the opening, so the caller learns that the folder is missing.
    r = SaveDataToFile(missing, {"x"}, 10, Source(data), nullptr, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssCreateFailed);
    EXPECT_EQ(r.Error, ENOENT);

    // A read-only folder (only meaningful without root's override).
    fs::create_directory(Dest / "ro");
    fs::permissions(Dest / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Root passes this check despite the missing write permission, and the case is then skipped.
    if (::access((Dest / "ro").c_str(), W_OK) != 0) {
        TSaveTarget ro((Dest / "ro").string());
        r = SaveDataToFile(ro, {"x"}, 10, Source(data), nullptr, TSaveClash::scKeep);
        EXPECT_EQ(r.Status, TSaveStatus::ssCreateFailed);
        EXPECT_EQ(r.Error, EACCES);
    }
    fs::permissions(Dest / "ro", fs::perms::owner_all);
}

TEST_F(SaveFile, StreamsGoToExtendedAttributesOrCleanedSideFiles)
{
    TSaveTarget target(Dest.string());
    const auto main = Pattern(50);
    ASSERT_TRUE(SaveDataToFile(target, {"d", "f.txt"}, 50, Source(main), nullptr,
                               TSaveClash::scKeep).Saved());
    const std::vector<std::uint8_t> zone = {'[', 'Z', ']', '\n'};
    // The slashes in the stream name are replaced, which gives ".._Zone_Identifier". The attribute
    // puts "user." before it, hence the three dots in the name read below; the side file puts
    // "f.txt_" before it.
    auto r = SaveStreamData(target, {"d", "f.txt"}, "../Zone/Identifier", 4, Source(zone),
                            TSaveClash::scNumber);
    ASSERT_EQ(r.Status, TSaveStatus::ssSaved) << SaveStatusName(r.Status) << r.Error;
    // The file system under the temporary folder decides which store is used, so both are accepted
    // and the one reported is checked.
    if (r.StreamStore == TStreamStore::ssExtendedAttribute) {
        char value[16] = {};
        EXPECT_EQ(::getxattr((Dest / "d" / "f.txt").c_str(), "user..._Zone_Identifier", value,
                             sizeof value),
                  4);
        EXPECT_EQ(std::string(value, 4), "[Z]\n");
    } else {
        EXPECT_EQ(ReadAll(Dest / "d" / "f.txt_.._Zone_Identifier"), zone);
    }

    // Without attributes, and for a stream too big for one: a side file.
    SaveStreamsAsExtendedAttributes = false;
    r = SaveStreamData(target, {"d", "f.txt"}, "a\nb", 4, Source(zone), TSaveClash::scNumber);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(r.StreamStore, TStreamStore::ssSideFile);
    EXPECT_EQ(r.Path, (TSavePath{"d", "f.txt_a_b"}));
    EXPECT_EQ(ReadAll(Dest / "d" / "f.txt_a_b"), zone);
    SaveStreamsAsExtendedAttributes = true;
    // Linux limits an attribute value to 65536 bytes, so 70000 have to go to a side file even with
    // attributes switched on.
    const auto big = Pattern(70000);
    r = SaveStreamData(target, {"d", "f.txt"}, "big", 70000, Source(big), TSaveClash::scNumber);
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(r.StreamStore, TStreamStore::ssSideFile);
    EXPECT_EQ(ReadAll(Dest / "d" / "f.txt_big"), big);
    // Saving the streams must leave the file's main data as it was.
    EXPECT_EQ(ReadAll(Dest / "d" / "f.txt"), main);
}

TEST_F(SaveFile, AFolderCarriesItsStreamsAsAFileDoes)
{
    // A folder's named streams: a small one as the folder's attribute (or,
    // where the target takes none, beside it), one too big for an attribute
    // beside the folder in its parent; the folder's contents untouched.
    TSaveTarget target(Dest.string());
    ASSERT_TRUE(SaveFolder(target, {"d", "Docs"}, TSaveClash::scKeep).Saved());
    ASSERT_TRUE(SaveDataToFile(target, {"d", "Docs", "in.txt"}, 3, Source(Pattern(3)), nullptr,
                               TSaveClash::scKeep).Saved());
    struct TCase {
        const char* Name;
        std::size_t Size;
        bool Attribute;  // where the target takes attributes
    };
    const TCase cases[] = {{"small", 40, true}, {"big", 70000, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The seed differs from the default used for in.txt, so the stream's bytes cannot be
        // mistaken for the file's.
        const auto data = Pattern(c.Size, 3);
        const auto r = SaveStreamData(target, {"d", "Docs"}, c.Name, static_cast<std::int64_t>(c.Size), Source(data),
                                      TSaveClash::scNumber);
        ASSERT_EQ(r.Status, TSaveStatus::ssSaved) << SaveStatusName(r.Status) << " " << r.Error;
        if (r.StreamStore == TStreamStore::ssExtendedAttribute) {
            // An attribute is right only for the small stream. The small one may still end in a
            // side file, so the other branch does not check this flag.
            EXPECT_TRUE(c.Attribute);
            // One byte of room beyond the expected size lets a longer attribute show up as a
            // different result.
            std::vector<char> value(c.Size + 1);
            const std::string attr = std::string("user.") + c.Name;
            ASSERT_EQ(::getxattr((Dest / "d" / "Docs").c_str(), attr.c_str(), value.data(), value.size()),
                      static_cast<ssize_t>(c.Size));
            // The stream has unsigned bytes and the buffer plain chars, which may be signed;
            // without the cast, values from 128 up would compare as different.
            EXPECT_TRUE(std::equal(data.begin(), data.end(), value.begin(),
                                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
        } else {
            EXPECT_EQ(r.StreamStore, TStreamStore::ssSideFile);
            // The side file lies in the parent "d" and takes the folder's name as its prefix.
            // Placed inside Docs it would look like part of the folder's recovered contents.
            EXPECT_EQ(r.Path, (TSavePath{"d", std::string("Docs_") + c.Name}));
            EXPECT_EQ(ReadAll(Dest / "d" / (std::string("Docs_") + c.Name)), data);
        }
    }
    EXPECT_TRUE(fs::is_directory(Dest / "d" / "Docs"));
    EXPECT_EQ(ReadAll(Dest / "d" / "Docs" / "in.txt"), Pattern(3));
}

// The target keeps the folder walked last open: files saved in turns into
// several folders, a kept folder removed from outside, a numbered folder
// asked for by its own name and by its used name.
TEST_F(SaveFile, TheKeptFolderIsTheOneAWalkWouldReach)
{
    TSaveTarget target(Dest.string());
    const auto data = Pattern(300);
    // The folder changes with every save, so a kept folder used without comparing its path would
    // put a file in the wrong place.
    for (const TSavePath& p : {TSavePath{"a", "x.bin"}, TSavePath{"b", "c", "y.bin"}, TSavePath{"a", "z.bin"},
                               TSavePath{"b", "c", "w.bin"}, TSavePath{"top.bin"}})
        ASSERT_TRUE(SaveDataToFile(target, p, 300, Source(data), nullptr, TSaveClash::scKeep).Saved());
    EXPECT_EQ(Tree(Dest), (std::set<std::string>{"a/", "a/x.bin", "a/z.bin", "b/", "b/c/", "b/c/y.bin",
                                                  "b/c/w.bin", "top.bin"}));
    EXPECT_TRUE(SaveNameExists(target, {"b", "c"}, "w.bin"));
    EXPECT_TRUE(SaveNameExists(target, {"a"}, "x.bin"));
    EXPECT_TRUE(SaveNameExists(target, {}, "top.bin"));
    EXPECT_FALSE(SaveNameExists(target, {"a"}, "w.bin"));
    // A question about a missing folder must answer false without creating it, unlike a save,
    // which makes the folders it needs.
    EXPECT_FALSE(SaveNameExists(target, {"missing"}, "x.bin"));
    EXPECT_FALSE(fs::exists(Dest / "missing"));

    // The folder kept for the last file vanishes: the next file makes it again.
    fs::remove_all(Dest / "a");
    // An open folder stays usable as a handle after its removal, so the target has to notice that
    // the name no longer leads to it. Otherwise the next file would have no place under "a".
    EXPECT_FALSE(SaveNameExists(target, {"a"}, "x.bin"));
    ASSERT_TRUE(SaveDataToFile(target, {"a", "again.bin"}, 300, Source(data), nullptr, TSaveClash::scKeep).Saved());
    EXPECT_EQ(ReadAll(Dest / "a" / "again.bin"), data);

    // A file takes the folder's name: the numbered folder is kept, reached by
    // its used name under any rule and by the asked name only under its rule.
    std::ofstream(Dest / "f") << "file";
    const auto folder = SaveFolder(target, {"f"}, TSaveClash::scNumber);
    ASSERT_TRUE(folder.Saved());
    EXPECT_EQ(folder.Path, (TSavePath{"f (2)"}));
    EXPECT_TRUE(SaveDataToFile(target, {"f (2)", "in.bin"}, 300, Source(data), nullptr, TSaveClash::scKeep).Saved());
    // Makes "f (2)" the folder walked last, asked for as "f". The next save asks for "f" under
    // scKeep, where the answer depends on the file of that name, so the kept folder must not be
    // used.
    ASSERT_TRUE(SaveFolder(target, {"f"}, TSaveClash::scNumber).Saved());
    EXPECT_EQ(SaveDataToFile(target, {"f", "no.bin"}, 300, Source(data), nullptr, TSaveClash::scKeep).Status,
              TSaveStatus::ssExists);
    const auto numbered = SaveDataToFile(target, {"f", "yes.bin"}, 300, Source(data), nullptr, TSaveClash::scNumber);
    ASSERT_TRUE(numbered.Saved());
    EXPECT_EQ(numbered.Path, (TSavePath{"f (2)", "yes.bin"}));
    // The refused no.bin is missing here, and both successful saves share one numbered folder.
    EXPECT_EQ(Tree(Dest / "f (2)"), (std::set<std::string>{"in.bin", "yes.bin"}));
    EXPECT_EQ(ReadAll(Dest / "f"), (std::vector<std::uint8_t>{'f', 'i', 'l', 'e'}));
}
