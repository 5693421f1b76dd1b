// Server listings (MLSD facts; LIST lines as pyftpdlib, vsftpd, ProFTPD
// and IIS write them), the server text's host and port, and the upload
// tree's check-box, naming and path rules.
#include <gtest/gtest.h>

#include "core/e_uFormat.h"
#include "recovery/e_uFTPListing.h"
#include "recovery/e_uFTPSession.h"
#include "recovery/e_uFTPUpload.h"

namespace {

// An impossible date fails the calling test and gives back the 0 or whatever was put in v. EXPECT
// is used because the ASSERT macros return without a value and do not compile in a function that
// returns one.
TDateTime Date(int Y, int M, int D, int H = 0, int N = 0, int S = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(Y, M, D, H, N, S, 0, v));
    return v;
}

// One line and what its parser must make of it. Refused lines stop after Entry, which leaves the
// remaining fields zero; they are not looked at in that case.
struct TLineCase {
    const char* Line;
    bool MLSD;
    bool Entry;
    bool Folder, Link;
    const char* Name;
    // 0 for folders even where the line states 4096, and 0 for a number too large for 64 bits.
    std::int64_t Size;
    // Year 0 stands for an entry that is kept but must have no date.
    int Year, Month, Day, Hour, Minute;
};

TEST(FTPListing, LinesOfRealServers)
{
    // The rows pin down how much damage an entry survives. In MLSD an unreadable size or date is
    // dropped and the entry stays. In LIST "Dec 32" refuses the whole line, while in the IIS form
    // month 13 only loses the date and hour 13 with PM refuses the line. Just one blank separates
    // the name from what precedes it, so the two blanks after 2019 give the name " lead".
    const TLineCase cases[] = {
        // pyftpdlib's MLSD and LIST
        {"modify=20261226235031;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga861dd; dir with  spaces", true, true,
         true, false, "dir with  spaces", 0, 2026, 12, 26, 23, 50},
        {"modify=20261226235031;perm=radfwMT;size=2;type=file;unique=fe00ga861de; file  two blanks.txt", true, true,
         false, false, "file  two blanks.txt", 2, 2026, 12, 26, 23, 50},
        {"Type=OS.unix=slink:/etc;Size=4;Modify=20200101101010.123; etc link", true, true, false, true, "etc link", 4,
         2020, 1, 1, 10, 10},
        {"type=OS.unix=symlink;size=4; l", true, true, false, true, "l", 4, 0, 0, 0, 0, 0},
        {"type=cdir;modify=20200101000000; /pub", true, false},
        {"type=pdir; ..", true, false},
        {"type=file;size=5; ../evil", true, false},
        {"type=file;size=5; a/b", true, false},
        {"size=5; untyped", true, false},
        {"type=file;size=99999999999999999999; huge", true, true, false, false, "huge", 0, 0, 0, 0, 0, 0},
        {"type=file;size=1;modify=20201340000000; bad date", true, true, false, false, "bad date", 1, 0, 0, 0, 0, 0},
        {"no facts here", true, false},
        {"type=file;size=1; bare\rcr", true, false},
        {"drwxr-xr-x   2 root     root         4096 Dec 26 23:50 dir with  spaces", false, true, true, false,
         "dir with  spaces", 0, 2026, 12, 26, 23, 50},
        {"-rw-r--r--   1 root     root            2 Dec 26 23:50 file  two blanks.txt", false, true, false, false,
         "file  two blanks.txt", 2, 2026, 12, 26, 23, 50},
        {"lrwxrwxrwx   1 root     root           20 Dec 26 23:50 lnk -> file  two blanks.txt", false, true, false,
         true, "lnk", 20, 2026, 12, 26, 23, 50},
        // vsftpd (numeric owners), a year instead of a time, a leading blank
        {"-rw-r--r--    1 1000     1000      1048576 Jan 05  2019  lead", false, true, false, false, " lead",
         1048576, 2019, 1, 5, 0, 0},
        // an owner and no group
        {"-rw-r--r-- 1 ftp 12 Mar 3 09:07 nogroup.txt", false, true, false, false, "nogroup.txt", 12, 2026, 3, 3, 9,
         7},
        {"total 12", false, false},
        {"drwxr-xr-x   2 root root 4096 Dec 26 23:50 ..", false, false},
        {"-rw-r--r--   1 root root 4096 Dec 32 23:50 baddate", false, false},
        {"-rw-r--r--   1 root root 4096 Dec 26 23:50 ", false, false},
        // IIS
        {"12-26-26  11:10PM       <DIR>          Old Stuff", false, true, true, false, "Old Stuff", 0, 2026, 12, 26,
         23, 10},
        {"01-02-2019  12:05AM              1234 report.txt", false, true, false, false, "report.txt", 1234, 2019, 1,
         2, 0, 5},
        {"13-02-2019  12:05AM              1234 badmonth.txt", false, true, false, false, "badmonth.txt", 1234, 0, 0,
         0, 0, 0},
        {"01-02-2019  13:05PM              1234 badhour.txt", false, false},
        {"01-02-2019  12:05AM              12x4 badsize.txt", false, false},
    };
    // Lines with a time carry no year and take it from this moment: Dec 26 23:50 is 70 minutes
    // earlier, so it is in 2026, as is Mar 3.
    const TDateTime now = Date(2026, 12, 27, 1, 0, 0);
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TFilesList e;
        // Only the LIST parser needs the current time; an MLSD stamp names its year.
        const bool entry = c.MLSD ? ParseMLSDLine(c.Line, e) : ParseListLine(c.Line, e, now);
        ASSERT_EQ(entry, c.Entry);
        if (!entry)
            continue;
        EXPECT_EQ(e.IsFolder, c.Folder);
        EXPECT_EQ(e.IsLink, c.Link);
        EXPECT_EQ(e.FileName, c.Name);
        EXPECT_EQ(e.Size, c.Size);
        // Dates count in days, so 1.0 / 1440 allows one minute. The stamps end in seconds the
        // table leaves out: 23:50:31 is compared with 23:50:00.
        if (c.Year == 0)
            EXPECT_EQ(e.ModifiedDate, 0);
        else
            EXPECT_NEAR(e.ModifiedDate, Date(c.Year, c.Month, c.Day, c.Hour, c.Minute), 1.0 / 1440);
    }
}

TEST(FTPListing, YearlessDatesAheadBelongToTheYearBefore)
{
    TFilesList e;
    // Read as 2027, Dec 30 would lie almost a year after 2 January 2027, so 2026 is the answer.
    // The tolerance of 1e-6 days is below a tenth of a second.
    ASSERT_TRUE(ParseListLine("-rw-r--r-- 1 u g 1 Dec 30 10:00 late", e, Date(2027, 1, 2)));
    EXPECT_NEAR(e.ModifiedDate, Date(2026, 12, 30, 10, 0), 1e-6);
}

TEST(FTPListing, WholeListingsSplitLinesAndDropDotsAndBreaks)
{
    // Five lines with CRLF and bare LF mixed and no break after the last. "DELE y" has no facts
    // and ".." is the parent folder, so a, x and b remain.
    const std::string data = "type=dir; a\r\ntype=file;size=3; x\r\nDELE y\r\ntype=pdir; ..\ntype=file;size=1; b";
    const std::vector<TFilesList> v = ParseListing(data, true, 0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].FileName, "a");
    EXPECT_EQ(v[1].FileName, "x");
    EXPECT_EQ(v[2].FileName, "b");
    for (const TFilesList& e : v)
        EXPECT_TRUE(IsSafeFtpText(e.FileName));
}

TEST(FTPSession, ServerTextAndPaths)
{
    // A suffix that is not a usable port stays part of the host name and the default applies:
    // "abc" is no number and 99999 is above 65535.
    struct {
        const char* Text;
        int Default;
        const char* Host;
        int Port;
    } cases[] = {
        {"ftp.example.org", 21, "ftp.example.org", 21},
        {" ftp.example.org :2121", 21, "ftp.example.org", 2121},
        {"ftp.example.org:abc", 21, "ftp.example.org:abc", 21},
        {"proxy", 0, "proxy", 0},
        {"host:99999", 21, "host:99999", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string host;
        // Starts at a value no row expects, so a port left unset shows up.
        int port = -1;
        ParseServerName(c.Text, c.Default, host, port);
        EXPECT_EQ(host, c.Host);
        EXPECT_EQ(port, c.Port);
    }
    // Active FTPS is refused only with the libcurl releases that hang on it.
    for (const auto& [Version, Secures] : {std::pair{0x075601u, true}, std::pair{0x075700u, false},
                                           std::pair{0x075801u, false}, std::pair{0x080000u, true},
                                           std::pair{0x080b00u, true}})
        EXPECT_EQ(CurlSecuresActiveData(Version), Secures) << std::hex << Version;
    // Exactly one slash joins the parts, and an empty folder counts as the root.
    EXPECT_EQ(JoinFtpPath("/", "a"), "/a");
    EXPECT_EQ(JoinFtpPath("", "a"), "/a");
    EXPECT_EQ(JoinFtpPath("/pub/", "a"), "/pub/a");
    EXPECT_EQ(JoinFtpPath("/pub", "a"), "/pub/a");
    // A slash at the end does not count as a level, and the root is its own parent.
    EXPECT_EQ(FtpParentPath("/pub/data"), "/pub");
    EXPECT_EQ(FtpParentPath("/pub/data/"), "/pub");
    EXPECT_EQ(FtpParentPath("/pub"), "/");
    EXPECT_EQ(FtpParentPath("/"), "/");
    // CR and LF end a command on the FTP control connection, so a name holding one could start a
    // second command.
    EXPECT_FALSE(IsSafeFtpText("a\rb"));
    EXPECT_FALSE(IsSafeFtpText("a\nb"));
    // The length is given because a plain literal would end at the zero byte and test only "a".
    EXPECT_FALSE(IsSafeFtpText(std::string("a\0b", 3)));
    EXPECT_TRUE(IsSafeFtpText(" Docs "));
}

TEST(FTPTree, ChecksFollowAncestorsAndDescendants)
{
    TFTPTree t;
    // AddNode returns the number that later calls use as parent; -1 puts a node at the top. The
    // result is A with B and g.txt, and f.txt inside B.
    const int a = t.AddNode(-1, {true, 0, -1, "A", false});
    const int b = t.AddNode(a, {true, 0, -1, "B", false});
    const int f = t.AddNode(b, {false, 7, -1, "f.txt", false});
    const int g = t.AddNode(a, {false, 8, -1, "g.txt", false});
    // Has to reach f.txt two levels down, not just the direct children.
    t.SetChecked(a, false);
    for (const int n : {a, b, f, g})
        EXPECT_FALSE(t.Node(n).Checked);
    // Checking a file checks every folder above it, and nothing beside it.
    t.SetChecked(f, true);
    EXPECT_TRUE(t.Node(a).Checked);
    EXPECT_TRUE(t.Node(b).Checked);
    EXPECT_FALSE(t.Node(g).Checked);
    EXPECT_EQ(t.NodePath(b), "\\A\\B\\");
    EXPECT_EQ(t.NodePath(-1), "\\");
    // A folder's content comes before its next sibling, so f.txt precedes g.txt though both were
    // added after B.
    EXPECT_EQ(t.PreOrder(), (std::vector<int>{a, b, f, g}));
    // Takes f.txt along with its folder, while the numbers a and g stay valid.
    t.RemoveNode(b);
    EXPECT_EQ(t.PreOrder(), (std::vector<int>{a, g}));
}

TEST(FTPTree, RenameRefusesBadNamesAndSiblingsInAnyCase)
{
    TFTPFiles files;
    const int a = files.Tree.AddNode(-1, {false, 1, -1, "Report.txt", false});
    files.Tree.AddNode(-1, {false, 2, -1, "other.txt", false});
    int error = 0;
    // The node's own name in another case is refused too, so the comparison does not leave out the
    // node being renamed.
    EXPECT_FALSE(files.RenameNode(a, "report.TXT", error));
    EXPECT_EQ(error, 2);
    EXPECT_FALSE(files.RenameNode(a, "OTHER.txt", error));
    EXPECT_EQ(error, 2);
    // Error 1 is for names unusable in themselves, whatever the siblings are called: empty, blanks
    // only, a separator, a colon or control characters.
    for (const char* bad : {"", "   ", "a/b", "a:b", "a\r\nDELE x", "a\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(files.RenameNode(a, bad, error));
        EXPECT_EQ(error, 1);
    }
    // Blanks around a name are kept as typed; only a name of nothing but blanks is refused.
    EXPECT_TRUE(files.RenameNode(a, " Docs ", error));
    EXPECT_EQ(files.Tree.Node(a).Data.Name, " Docs ");
}

}  // namespace
