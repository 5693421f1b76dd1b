// Finding files: the criteria as a table with a fixed "now", then the
// search in the window over a FAT volume made by mkfs.fat and mtools,
// compared with fls -r -p filtered by the same rule (Python's fnmatch for
// the mask; fls's sizes and times for the size classes and date windows);
// the no-hit message, a folder cycle, and the location of a hit in a
// deleted folder beside a live one of the same name; the scope of a
// search (every drive, the custom folders, a disk with the volumes a full
// analysis found on it, an unanalysed drive), Cancel after hits, and the
// address bar's place during a search.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uFind.h"
#include "ui/dialogs/uSearchProgress.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uStartup.h"
#include "ui/main/uSystemIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QAction>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

constexpr TDateTime kNow = 46000.5;  // 2025-12-09, noon

TFileInfo Entry(const std::string& AName, std::int64_t ASize, bool AFolder = false, TDateTime AModified = kNow)
{
    TFileInfo f;
    TFiles::ClearInfo(f, 0);
    f.strName = AName;
    f.aSize = ASize;
    f.blnFolder = AFolder;
    f.FirstCluster = 100;
    f.TimeStamp.dtModified = AModified;
    return f;
}

TFilledData Text(const std::string& AText, bool ACase = false, bool AWhole = false)
{
    TFilledData d;
    d.Text = AText;
    d.UpperText = UpperCaseOf(AText);
    d.CaseSensitive = ACase;
    d.WholeWords = AWhole;
    return d;
}

TFilledData Sized(TSizeType AType, int ASpecify = 0, std::int64_t AValue = 0)
{
    TFilledData d = Text("");
    d.Advanced = d.Size = true;
    d.SizeType = AType;
    d.SizeSpecify = ASpecify;
    d.SizeValue = AValue;
    return d;
}

TFilledData Dated(TDateType AType)
{
    TFilledData d = Text("");
    d.Advanced = d.Date = true;
    d.DateCreated = 1;
    d.DateType = AType;
    return d;
}

TEST(FindCriteria, NamesSizesDatesAndTheSpecialFolders)
{
    struct TCase {
        const char* What;
        TFilledData Criteria;
        TFileInfo File;
        bool Matches;
    };
    TFileInfo lostAndFound = Entry("Lost and Found", 0, true);
    lostAndFound.FirstCluster = FileMarkers::LostAndFound;
    TFileInfo hidden = Entry("secret.txt", 5);
    hidden.Atributes.blnHidden = true;
    TFilledData noHidden = Text("");
    noHidden.Advanced = true;
    noHidden.Hidden = false;
    TFilledData window = Dated(TDateType::dtSpecify);
    window.DateFrom = 45990;
    window.DateTo = 46000;
    const std::vector<TCase> cases = {
        {"b?t matches bat (mask)", Text("b?t"), Entry("bat", 1), true},
        {"b?t matches bit", Text("b?t"), Entry("bit", 1), true},
        {"b?t does not match bt", Text("b?t"), Entry("bt", 1), false},
        {"b?t does not match boat", Text("b?t"), Entry("boat", 1), false},
        {"port is a part of Report.doc", Text("port"), Entry("Report.doc", 1), true},
        {"Report matches REPORT.DOC without case", Text("Report"), Entry("REPORT.DOC", 1), true},
        {"Report does not match REPORT.DOC with case", Text("Report", true), Entry("REPORT.DOC", 1), false},
        {"whole readme.txt matches README.TXT", Text("readme.txt", false, true), Entry("README.TXT", 1), true},
        {"whole readme.txt does not match readme.txt.bak", Text("readme.txt", false, true),
         Entry("readme.txt.bak", 1), false},
        {"a mask over non-ASCII names", Text("*É.TXT"), Entry("café.txt", 1), true},
        {"102,400 bytes are small", Sized(TSizeType::stSmall), Entry("f", 102400), true},
        {"102,400 bytes are not big", Sized(TSizeType::stNotBig), Entry("f", 102400), true},
        {"102,401 bytes are not small", Sized(TSizeType::stSmall), Entry("f", 102401), false},
        {"102,401 bytes are not big", Sized(TSizeType::stNotBig), Entry("f", 102401), true},
        {"1 MiB is not big", Sized(TSizeType::stBig), Entry("f", 1048576), false},
        {"1 MiB + 1 is big", Sized(TSizeType::stBig), Entry("f", 1048577), true},
        {"at most 0 KB: an empty file", Sized(TSizeType::stSpecify, 1, 0), Entry("f", 0), true},
        {"at most 0 KB: not one byte", Sized(TSizeType::stSpecify, 1, 0), Entry("f", 1), false},
        {"at least 2 KB", Sized(TSizeType::stSpecify, 0, 2), Entry("f", 2048), true},
        {"a limit beyond 64 bits stands for the largest size", Sized(TSizeType::stSpecify, 1, INT64_MAX),
         Entry("f", INT64_MAX), true},
        {"a folder never matches a size", Sized(TSizeType::stSmall), Entry("d", 0, true), false},
        {"a folder matches a date", Dated(TDateType::dtLastWeek), Entry("d", 0, true, kNow - 1), true},
        {"six days ago is last week", Dated(TDateType::dtLastWeek), Entry("f", 1, false, kNow - 6), true},
        {"eight days ago is not", Dated(TDateType::dtLastWeek), Entry("f", 1, false, kNow - 8), false},
        {"three days ahead is last week too", Dated(TDateType::dtLastWeek), Entry("f", 1, false, kNow + 3), true},
        {"an unset date is long ago", Dated(TDateType::dtLastYear), Entry("f", 1, false, 0), false},
        {"inside a date window", window, Entry("f", 1, false, 45995.75), true},
        {"after a date window", window, Entry("f", 1, false, 46001.25), false},
        {"hidden entries left out", noHidden, hidden, false},
        {"the lost-and-found folder never matches", Text(""), lostAndFound, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FileMatchesFindCriteria(c.File, c.Criteria, kNow), c.Matches) << c.What;
    EXPECT_EQ(ReadSizeValue("  12 "), 12);
    EXPECT_EQ(ReadSizeValue("12a"), 0);
    EXPECT_EQ(ReadSizeValue("99999999999999999999999"), INT64_MAX);
}

class FindFileWindow : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        LoadLanguageFile("English");
        LoadCommonLanguage("English");
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
    }
    // A FAT16 volume with texts, a big file, a deleted file and a deleted
    // "My Photos" beside a live one.
    QString MakeImage()
    {
        const QString img = Dir.path() + "/find.img";
        QFile F(img);
        if (!F.open(QIODevice::WriteOnly) || !F.resize(16 << 20))
            return {};
        F.close();
        const std::string d = Dir.path().toStdString();
        std::ofstream(d + "/small.txt") << "small\n";
        {
            std::ofstream big(d + "/big.bin", std::ios::binary);
            big << std::string(2 << 20, 'x');
        }
        const auto M = [&](const char* ATool, QStringList AArgs) {
            AArgs.prepend(img);
            AArgs.prepend("-i");
            return RunTool(ATool, AArgs);
        };
        const QString s = Dir.path() + "/small.txt", b = Dir.path() + "/big.bin";
        bool ok = RunTool("mkfs.fat", {"-F", "16", "-n", "FINDVOL", img});
        for (const char* m : {"::/Docs", "::/Deep", "::/Deep/Deeper"})
            ok = ok && M("mmd", {m});
        for (const char* n : {"::/readme.txt", "::/readme.txt.bak", "::/Docs/Report.doc", "::/Docs/notes.TXT",
                              "::/Deep/Deeper/last.txt", "::/gone.txt"})
            ok = ok && M("mcopy", {s, n});
        ok = ok && M("mcopy", {b, "::/Docs/big.bin"});
        // A file last changed ten days ago (mcopy -m keeps the time).
        std::ofstream(d + "/old.txt") << "old\n";
        ok = ok && RunTool("touch", {"-d", "10 days ago", Dir.path() + "/old.txt"}) &&
             M("mcopy", {"-m", Dir.path() + "/old.txt", "::/Docs/old.txt"});
        // The old "My Photos" goes with its picture and a new one takes its
        // name. The new one is made first under a longer name and renamed,
        // so that neither the old one's entries nor its clusters are reused.
        ok = ok && M("mmd", {"::/A Temporary Folder Name"}) && M("mmd", {"::/My Photos"}) &&
             M("mcopy", {s, "::/My Photos/Holiday Photo.jpg"}) && M("mdel", {"::/gone.txt"}) &&
             M("mcopy", {s, "::/A Temporary Folder Name/b.jpg"}) && M("mdeltree", {"::/My Photos"}) &&
             M("mren", {"::/A Temporary Folder Name", "::/My Photos"});
        return ok ? img : QString();
    }
    int MountAndAnalyse(const QString& AImage)
    {
        const int before = Drives->Count();
        if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == before)
            return -1;
        const int drive = Drives->Count() - 1;
        Folders->AnalyseNode(Folders->GetRootNode(drive), false);
        return drive;
    }
    // The names the file list shows as search results.
    std::multiset<std::string> Hits(TfMain& AMain)
    {
        std::multiset<std::string> names;
        TFileListModel* model = AMain.frFileList->Model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const std::int64_t n = model->FileNumberAt(r);
            if (!Files->IsWrongNumber(n))
                names.insert(Files->List[std::size_t(n)].FileInfo.strName);
        }
        return names;
    }
    // fls -r -p of the image, base names passing the rule of the search:
    // a part of the name or the name as a mask, without case.
    std::multiset<std::string> FlsNames(const QString& AImage, const QString& APattern)
    {
        QString out;
        const QString script = "import fnmatch, sys\n"
                               "pat = sys.argv[1].upper()\n"
                               "for line in sys.stdin:\n"
                               "    name = line.rstrip('\\n').split('\\t', 1)[-1].split('/')[-1]\n"
                               "    if name.startswith('$') or name in ('.', '..'): continue\n"
                               "    up = name.upper()\n"
                               "    if pat in up or fnmatch.fnmatchcase(up, pat): print(name)\n";
        QProcess fls, py;
        fls.setStandardOutputProcess(&py);
        fls.start("fls", {"-r", "-p", AImage});
        py.start("/usr/bin/python3", {"-c", script, APattern});
        fls.waitForFinished(20000);
        py.waitForFinished(20000);
        std::multiset<std::string> names;
        for (const QString& l : QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            names.insert(l.toStdString());
        return names;
    }
    // A search for AText; ASetUp sets the dialog's other criteria.
    void Search(TfMain& AMain, const QString& AText, std::function<void(TfFind&)> ASetUp = {})
    {
        AnswerNextModal([AText, ASetUp](QWidget* W) {
            if (auto* F = qobject_cast<TfFind*>(W)) {
                F->cmbText->setEditText(AText);
                F->SetAdvanced(bool(ASetUp));
                F->cbSize->setChecked(false);
                F->cbDate->setChecked(false);
                if (ASetUp)
                    ASetUp(*F);
                F->btnFind->click();
            }
        });
        AMain.Action("actFindFile")->trigger();
    }
    struct TFlsEntry {
        std::string Name;
        bool Folder = false;
        std::int64_t Size = 0, Modified = 0;  // bytes, seconds since 1970
    };
    // Every entry fls -r -m lists, with its size and modification time.
    std::vector<TFlsEntry> FlsEntries(const QString& AImage)
    {
        QString out;
        std::vector<TFlsEntry> entries;
        if (!RunTool("fls", {"-r", "-p", "-m", "/", AImage}, &out))
            return entries;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            // MD5|name|inode|mode|uid|gid|size|atime|mtime|ctime|crtime
            const QStringList f = line.split('|');
            if (f.size() < 11)
                continue;
            QString name = f[1].section('/', -1);
            name.remove(" (deleted)");
            if (name.isEmpty() || name.startsWith('$') || name == "." || name == ".." ||
                name.contains("(Volume Label Entry)"))
                continue;
            entries.push_back({name.toStdString(), f[3].startsWith("d/"), f[6].toLongLong(), f[8].toLongLong()});
        }
        return entries;
    }
    std::vector<std::string> Messages;
};

// fls names a deleted FAT file by its stored short name with the first
// character replaced; the found-file list shows "?" there. Both forms are
// brought to "_", and the names to upper case (the two listings spell a
// short name's extension in different cases).
std::multiset<std::string> DeletedAsUnderscore(const std::multiset<std::string>& ANames)
{
    std::multiset<std::string> out;
    for (std::string n : ANames) {
        if (!n.empty() && (n[0] == '?' || n[0] == '_'))
            n[0] = '_';
        for (char& c : n)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        out.insert(n);
    }
    return out;
}

TEST_F(FindFileWindow, SearchesGiveWhatFlsListsAndHitsLeadToTheirOwnFolder)
{
    const QString Img = MakeImage();
    if (Img.isEmpty() || !RunTool("fls", {"-V"}))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls";
    TfMain Main(nullptr, {});
    const int Drive = MountAndAnalyse(Img);
    ASSERT_GE(Drive, 0);
    Main.FolderTree()->Select(nullptr);
    Main.CheckActionsEnabled();
    ASSERT_TRUE(Main.Action("actFindFile")->isEnabled());

    for (const QString& Pattern : {QString("*.txt"), QString("read"), QString("*.jp?"), QString("holiday")}) {
        Search(Main, Pattern);
        EXPECT_EQ(ViewCategory, TViewCategory::vcSearchResults);
        EXPECT_FALSE(Hits(Main).empty()) << Pattern.toStdString();
        EXPECT_EQ(DeletedAsUnderscore(Hits(Main)), DeletedAsUnderscore(FlsNames(Img, Pattern)))
            << Pattern.toStdString();
    }
    EXPECT_TRUE(Messages.empty());

    // No hit: the message names the text and the folder searched.
    Search(Main, "no such name");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("no such name"), std::string::npos) << Messages[0];
    EXPECT_NE(Messages[0].find(Lang_e_General[15]), std::string::npos) << Messages[0];

    // The hit in the deleted "My Photos": its own folder, not the live one
    // of the same name, with the hit selected.
    Search(Main, "holiday");
    int Hit = -1;
    for (int r = 0; r < Main.frFileList->Model()->rowCount(); ++r) {
        const std::int64_t N = Main.frFileList->Model()->FileNumberAt(r);
        if (!Files->IsWrongNumber(N) && Files->List[std::size_t(N)].FileInfo.blnDeleted)
            Hit = int(N);
    }
    ASSERT_GE(Hit, 0) << "the picture of the deleted folder";
    Main.frFileList->SelectItem(Hit);
    Main.CheckActionsEnabled();
    Main.Action("actFoundFileLocation")->trigger();
    Wait(20);
    const TTreeNode Node = Main.FolderTree()->Selected();
    ASSERT_NE(Node, nullptr);
    const int Folder = Main.FolderTree()->Data(Node);
    ASSERT_FALSE(Files->IsWrongNumber(Folder));
    EXPECT_EQ(Files->List[std::size_t(Folder)].FileInfo.FirstCluster, Files->List[std::size_t(Hit)].ParentCluster);
    EXPECT_TRUE(Files->List[std::size_t(Folder)].FileInfo.blnDeleted);
    EXPECT_EQ(Main.frFileList->GetSelected(), Hit);
    // The commands follow the hit selected there at once.
    EXPECT_TRUE(Main.Action("actAddToRecoveryList")->isVisible());

    // A hit's hint in the results names its folder; a folder name that
    // looks like markup (a damaged or hostile volume) stands as written.
    const std::string Marked = "<b>My</b> Photos & <i>more</i>";
    Files->List[std::size_t(Folder)].FileInfo.strName = Marked;
    Main.FolderTree()->SetText(Node, Marked);  // the tree shows what the volume holds
    Search(Main, "holiday");
    int HitRow = -1;
    for (int r = 0; r < Main.frFileList->Model()->rowCount(); ++r)
        if (Main.frFileList->Model()->FileNumberAt(r) == Hit)
            HitRow = r;
    ASSERT_GE(HitRow, 0);
    auto* View = static_cast<QAbstractItemView*>(Main.frFileList->CurrentView());
    View->scrollTo(Main.frFileList->Model()->index(HitRow, 0));
    const QPoint At = View->visualRect(Main.frFileList->Model()->index(HitRow, 0)).center();
    EXPECT_TRUE(Main.frFileList->RowHint(At, View).contains(QString::fromStdString(Marked)));
    QHelpEvent Help(QEvent::ToolTip, At, View->viewport()->mapToGlobal(At));
    QApplication::sendEvent(View->viewport(), &Help);
    const QString Hint = QToolTip::text();
    QToolTip::hideText();
    EXPECT_TRUE(Hint.contains(QString::fromStdString(Marked).toHtmlEscaped())) << Hint.toStdString();
    EXPECT_FALSE(Hint.contains("<b>My")) << Hint.toStdString();

    // Folders whose entries lead back to the first (a damaged volume, a
    // loaded analysis): each is walked once and the search ends.
    TFileInfo Loop;
    TFiles::ClearInfo(Loop, Drive);
    Loop.strName = "loop";
    Loop.blnFolder = true;
    Loop.FirstCluster = 900000;
    Files->Add(Loop, FileMarkers::Root, false);
    Loop.FirstCluster = 900001;
    Files->Add(Loop, 900000, false);
    Loop.FirstCluster = 900000;
    Files->Add(Loop, 900001, false);  // names the first folder's cluster again
    Main.FolderTree()->Select(nullptr);
    bool GaveUp = false;
    QTimer::singleShot(5000, [&] {
        GaveUp = Searching;
        Searching = false;
    });
    Search(Main, "loop");
    EXPECT_FALSE(GaveUp);
    EXPECT_EQ(Hits(Main).size(), 3u);
}

// Opened near the bottom of the screen, the advanced part moves the dialog
// up so that its buttons stay on the screen (and never above its top).
TEST_F(FindFileWindow, TheAdvancedPartKeepsTheDialogOnTheScreen)
{
    TfFind F;
    F.show();
    F.SetAdvanced(false);
    const QRect Room = F.screen()->availableGeometry();
    F.move(Room.left() + 20, Room.bottom() - F.frameGeometry().height() - 10);
    ASSERT_LE(F.frameGeometry().bottom(), Room.bottom());
    F.SetAdvanced(true);
    const QRect G = F.frameGeometry();
    if (G.height() <= Room.height())
        EXPECT_LE(G.bottom(), Room.bottom()) << G.top() << " " << G.height();
    EXPECT_GE(G.top(), Room.top());
    EXPECT_EQ(G.left(), Room.left() + 20);
    F.close();
}

std::multiset<std::string> Upper(std::initializer_list<const char*> ANames)
{
    std::multiset<std::string> out;
    for (const char* n : ANames)
        out.insert(n);
    return out;
}

TEST_F(FindFileWindow, CancelAfterHitsLeavesNoHitAndNoMessageAndTheAddressBarShowsTheSearch)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "needs mkfs.fat and mtools";
    TfMain Main(nullptr, {});
    const int Drive = MountAndAnalyse(Img);
    ASSERT_GE(Drive, 0);
    // Enough entries that the walk yields several times while it finds them.
    TFileInfo Many;
    TFiles::ClearInfo(Many, Drive);
    Many.blnFolder = false;
    Many.FirstCluster = 3;
    for (int i = 0; i < 400; ++i) {
        Many.strName = "many" + std::to_string(1000 + i) + ".txt";
        Files->Add(Many, FileMarkers::Root, false);
    }
    Main.FolderTree()->Select(nullptr);
    Main.CheckActionsEnabled();
    ASSERT_TRUE(Main.Action("actFindFile")->isEnabled());
    // Each hit asks for its icon: Cancel is pressed at the first yield after
    // one was found. Events run at most every 20 ms, so each hit takes a
    // millisecond here for the walk to yield while it finds them.
    int Found = 0;
    const auto SavedIcon = ModelIcons.GetFileIcon;
    ModelIcons.GetFileIcon = [&](const std::string& AName, bool ADeleted) {
        if (AName.rfind("many", 0) == 0) {
            ++Found;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return SavedIcon ? SavedIcon(AName, ADeleted) : -1;
    };
    int FoundAtCancel = -1;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (TfSearchProgress* P = SearchProgress(); P && Found > 0 && FoundAtCancel < 0) {
            FoundAtCancel = Found;
            P->btnCancel->click();
        }
    });
    Poll.start(0);
    Search(Main, "many");
    Poll.stop();
    ModelIcons.GetFileIcon = SavedIcon;
    EXPECT_GT(FoundAtCancel, 0);
    EXPECT_LT(FoundAtCancel, 400) << "cancelled while the walk ran";
    EXPECT_EQ(ViewCategory, TViewCategory::vcSearchResults);
    EXPECT_TRUE(Hits(Main).empty()) << "the hits found before Cancel are dropped";
    EXPECT_TRUE(Messages.empty()) << "a cancelled search says nothing";
    EXPECT_FALSE(Searching);

    // Run to its end: all 400 hits, and the address bar shows the search as
    // one crumb with the search picture and no node behind it.
    Search(Main, "many");
    EXPECT_EQ(Hits(Main).size(), 400u);
    Search(Main, "many1");
    const std::string Caption = FormatLangText(Lang_Main[3], {Lang_e_General[15]});
    ASSERT_TRUE(WaitFor([&] {
        const auto& C = Main.frBreadcrumbs->Crumbs();
        return C.size() == 2 && C[1]->Caption().toStdString() == Caption;
    }, 2000));
    const TfrBreadcrumb* Crumb = Main.frBreadcrumbs->Crumbs()[1];
    EXPECT_EQ(Crumb->ImageIndex(), SystemIcons->Search);
    EXPECT_EQ(Crumb->Data(), nullptr);
    EXPECT_EQ(Crumb->CrumbType(), TCrumbType::ctText) << "no arrow after the search";
    // Its history row carries the caption; two searches keep one such row.
    QComboBox* History = Main.frBreadcrumbs->cbMain;
    EXPECT_EQ(History->itemText(0).toStdString(), Caption);
    int SearchRows = 0;
    for (int i = 0; i < History->count(); ++i)
        SearchRows += History->itemText(i).toStdString() == Caption;
    EXPECT_EQ(SearchRows, 1);
}

TEST_F(FindFileWindow, TheScopeIsTheSelectionTheCustomFoldersOrADiskWithTheVolumesFoundOnIt)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "needs mkfs.fat and mtools";
    // A disk whose exFAT partition lost its table entry and both boot
    // regions; a full analysis finds the volume and binds it to the disk.
    const QString Lost = Dir.path() + "/lost.img";
    {
        QProcess P;
        P.setStandardOutputFile(Lost);
        P.start("xz", {"-dc", VELMORA_SOURCE_DIR "/tests/fixtures/exfat/lost-disk.img.xz"});
        if (!P.waitForFinished(30000) || P.exitCode() != 0)
            VELMORA_SKIP_MISSING() << "needs xz";
        QFile F(Lost);
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        const QByteArray Zero(512, '\0');
        F.write(Zero);
        for (int s = 0; s < 24; ++s) {
            F.seek((2048 + s) * 512ll);
            F.write(Zero);
        }
    }
    const QString Unanalysed = Dir.path() + "/copy.img";
    ASSERT_TRUE(QFile::copy(Img, Unanalysed));

    TfMain Main(nullptr, {});
    const int Fat = MountAndAnalyse(Img);
    ASSERT_GE(Fat, 0);
    const int Copy = Drives->Count();
    ASSERT_TRUE(Drives->Mount(Unanalysed.toStdString()));
    const int Disk = Drives->Count();
    ASSERT_TRUE(Drives->Mount(Lost.toStdString()));
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atExFAT};
    Folders->AnalyseNode(Folders->GetRootNode(Disk), false);
    MasterMode = false;
    PartRecAnalyseInfo = {};
    ASSERT_FALSE(Drives->Get(Disk)->SubDrives.empty()) << "the full analysis found the lost volume";

    // The FAT volume as if mounted at /media/findvol; its Docs folder is a
    // custom folder.
    Drives->Get(Fat)->DriveLetter = "/media/findvol";
    const TTreeNode Custom = Folders->GetRootGroupNode(TFolderNodeData::CustomFolders);
    ASSERT_NE(Custom, nullptr);
    ASSERT_GE(Folders->AddCustomFolder(Custom, "/media/findvol/Docs", "", -1), 0);

    struct TCase {
        const char* What;
        TTreeNode Node;
        const char* Pattern;
        std::multiset<std::string> Expected;
    };
    const std::vector<TCase> Cases = {
        {"no selection: the found volume's files", nullptr, "second", Upper({"SECOND.TXT", "SECOND.TXT", "SECOND.TXT"})},
        {"no selection: the FAT volume's files", nullptr, "notes", Upper({"NOTES.TXT"})},
        {"the custom folders: only their contents", Custom, "*.t?t", Upper({"NOTES.TXT", "OLD.TXT"})},
        {"the disk: the volumes found on it", Folders->GetRootNode(Disk), "first-in",
         Upper({"FIRST-IN-ALPHA.BIN", "FIRST-IN-BETA.BIN", "FIRST-IN-GAMMA.BIN"})},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        Main.FolderTree()->Select(C.Node);
        Main.CheckActionsEnabled();
        ASSERT_TRUE(Main.Action("actFindFile")->isEnabled());
        Messages.clear();
        Search(Main, C.Pattern);
        EXPECT_EQ(DeletedAsUnderscore(Hits(Main)), C.Expected);
    }
    // Nothing to search on a drive not analysed yet.
    Main.FolderTree()->Select(Folders->GetRootNode(Copy));
    Main.CheckActionsEnabled();
    EXPECT_FALSE(Main.Action("actFindFile")->isEnabled());
}

TEST_F(FindFileWindow, SizeClassesAndDateWindowsGiveWhatFlsListsByTheSameRule)
{
    const QString Img = MakeImage();
    if (Img.isEmpty() || !RunTool("fls", {"-V"}))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls";
    TfMain Main(nullptr, {});
    ASSERT_GE(MountAndAnalyse(Img), 0);
    const std::vector<TFlsEntry> Fls = FlsEntries(Img);
    ASSERT_FALSE(Fls.empty());
    const std::int64_t Now = QDateTime::currentSecsSinceEpoch(), Day = 86400;
    const QDate Today = QDate::currentDate();
    struct TCase {
        const char* What;
        std::function<void(TfFind&)> SetUp;
        std::function<bool(const TFlsEntry&)> Rule;
    };
    const std::vector<TCase> Cases = {
        {"big: more than 1 MiB",
         [](TfFind& F) {
             F.cbSize->setChecked(true);
             F.rbtnSize[2]->setChecked(true);
         },
         [](const TFlsEntry& E) { return !E.Folder && E.Size > 1048576; }},
        {"small: at most 100 KB",
         [](TfFind& F) {
             F.cbSize->setChecked(true);
             F.rbtnSize[0]->setChecked(true);
         },
         [](const TFlsEntry& E) { return !E.Folder && E.Size <= 102400; }},
        {"changed in the last week",
         [](TfFind& F) {
             F.cbDate->setChecked(true);
             F.cmbCreated->setCurrentIndex(1);
             F.rbtnDate[0]->setChecked(true);
         },
         [&](const TFlsEntry& E) { return std::llabs(E.Modified - Now) < 7 * Day; }},
        {"changed between twelve and eight days ago",
         [&](TfFind& F) {
             F.cbDate->setChecked(true);
             F.cmbCreated->setCurrentIndex(1);
             F.rbtnDate[3]->setChecked(true);
             F.dtpFrom->setDate(Today.addDays(-12));
             F.dtpTo->setDate(Today.addDays(-8));
         },
         [&](const TFlsEntry& E) { return E.Modified > Now - 12 * Day && E.Modified < Now - 8 * Day; }},
    };
    Main.FolderTree()->Select(nullptr);
    Main.CheckActionsEnabled();
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::multiset<std::string> Expected;
        for (const TFlsEntry& E : Fls)
            if (C.Rule(E))
                Expected.insert(E.Name);
        ASSERT_FALSE(Expected.empty());
        Messages.clear();
        Search(Main, "*", C.SetUp);
        EXPECT_EQ(DeletedAsUnderscore(Hits(Main)), DeletedAsUnderscore(Expected));
    }
}

}  // namespace
