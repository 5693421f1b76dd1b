// The settings dialog, the file managers' "Recover deleted files" entry,
// the about box and the community dialog.
#include "UiWindowTest.h"
#include "TestSupport.h"

#include "core/e_uIniFile.h"
#include "core/e_uLanguage.h"
#include "ui/dialogs/uAbout.h"
#include "ui/dialogs/uCommunity.h"
#include "ui/dialogs/uContextMenu.h"
#include "ui/dialogs/uSettings.h"
#include "ui/main/uCommandChannel.h"
#include "ui/main/uMain.h"
#include "ui/main/uSplash.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <sstream>

namespace {

class SettingsAboutTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        ASSERT_TRUE(LoadLanguageFile("English"));
        ASSERT_TRUE(LoadCommonLanguage("English"));
    }
};

std::string ReadText(const QString& APath)
{
    std::ifstream In(APath.toStdString(), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// The lines of an INI file that differ between two versions of it.
std::vector<std::string> ChangedLines(const std::string& ABefore, const std::string& AAfter)
{
    auto Lines = [](const std::string& AText) {
        std::vector<std::string> R;
        std::stringstream S(AText);
        for (std::string L; std::getline(S, L);)
            R.push_back(L);
        return R;
    };
    const auto A = Lines(ABefore), B = Lines(AAfter);
    std::vector<std::string> R;
    for (std::size_t i = 0; i < std::max(A.size(), B.size()); ++i)
        if (i >= A.size() || i >= B.size() || A[i] != B[i])
            R.push_back(i < B.size() ? B[i] : A[i]);
    return R;
}

struct TSettingCase {
    const char* Box;
    bool* Variable;
    const char* IniLine;  // the key as Settings.ini holds it, without its value
};

}  // namespace

// Each box starts from its variable; Cancel changes nothing; OK changes
// exactly the box's variable, so the next save of Settings.ini differs
// in that key alone.
TEST_F(SettingsAboutTest, EachBoxLoadsItsVariableAndOnlyOkWritesIt)
{
    const TSettingCase Cases[] = {
        {"cbDontAskOnClose", &MainDontAskOnClose, "DontAskOnClose="},
        {"cbEncryptedInColor", &MainEncryptedInColor, "EncryptedInColor="},
        {"cbMasterShowOnStartup", &MasterShowOnStartup, "ShowOnStartup="},
        {"cbMasterRemember", &MasterRecoveryRemember, "Remember="},
        {"cbMasterAutoclose", &MasterAutoClose, "AutoClose="},
    };
    const QString Ini = Dir.path() + "/Settings.ini";
    for (const TSettingCase& C : Cases) {
        SCOPED_TRACE(C.Box);
        for (bool Start : {false, true}) {
            // Every variable differs from its neighbour, so a box bound to
            // the wrong variable shows.
            bool Alternate = Start;
            for (const TSettingCase& D : Cases) {
                *D.Variable = Alternate;
                Alternate = !Alternate;
            }
            SaveSettings();
            const std::string Before = ReadText(Ini);
            for (bool Ok : {false, true}) {
                bool Shown = false;
                AnswerNextModal([&](QWidget* W) {
                    auto* Dialog = qobject_cast<TfSettings*>(W);
                    if (!Dialog)
                        return;
                    EXPECT_EQ(Dialog->pcMain->currentIndex(), 0);
                    for (const TSettingCase& D : Cases)
                        EXPECT_EQ(Dialog->findChild<QCheckBox*>(D.Box)->isChecked(), *D.Variable) << D.Box;
                    Shown = true;
                    Dialog->findChild<QCheckBox*>(C.Box)->click();
                    (Ok ? Dialog->btnOk : Dialog->btnCancel)->click();
                });
                const bool Was = *C.Variable;
                ShowSettings();
                ASSERT_TRUE(Shown);
                EXPECT_EQ(*C.Variable, Ok ? !Was : Was);
                SaveSettings();
                const std::vector<std::string> Changed = ChangedLines(Before, ReadText(Ini));
                if (!Ok) {
                    EXPECT_TRUE(Changed.empty());
                } else {
                    ASSERT_EQ(Changed.size(), 1u);
                    EXPECT_EQ(Changed[0], std::string(C.IniLine) + (Was ? "0" : "1"));
                }
            }
        }
    }
}

// OK repaints the main window's file lists when the colour setting changed,
// and not when the box went back to where it was; the repaint reaches the
// lists by their names.
TEST_F(SettingsAboutTest, ChangedColourSettingRepaintsTheFileList)
{
    MainEncryptedInColor = true;
    for (int Clicks : {2, 1}) {
        SCOPED_TRACE(Clicks);
        int Repaints = 0;
        AnswerNextModal([Clicks](QWidget* W) {
            if (auto* Dialog = qobject_cast<TfSettings*>(W)) {
                for (int i = 0; i < Clicks; ++i)
                    Dialog->cbEncryptedInColor->click();
                Dialog->btnOk->click();
            }
        });
        ShowSettings([&](TfSettings& D) { D.OnColourSettingChanged = [&] { ++Repaints; }; });
        EXPECT_EQ(MainEncryptedInColor, Clicks == 2);
        EXPECT_EQ(Repaints, Clicks == 1 ? 1 : 0);
    }
    MainEncryptedInColor = true;

    QWidget Main;
    Main.setObjectName("fMain");
    auto* Details = new QListView(&Main);
    Details->setObjectName("lvFiles");
    Main.resize(300, 200);
    Main.show();
    Wait(200);
    struct TPaints : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* AEvent) override
        {
            Count += AEvent->type() == QEvent::Paint;
            return false;
        }
    } Paints;
    Details->viewport()->installEventFilter(&Paints);
    RepaintMainFileLists();
    Wait(100);
    EXPECT_GT(Paints.Count, 0);
    Details->viewport()->removeEventFilter(&Paints);
}

// The Help menu's About and Community and the Service menu's Settings open
// their dialogs, with the shipped language's texts, and each closes with Esc.
TEST_F(SettingsAboutTest, MenusOpenTheDialogsAndEscClosesThem)
{
    TfMain Main(nullptr, {});
    EXPECT_TRUE(Main.Action("actSettings")->isEnabled());
    EXPECT_TRUE(Main.Action("actAbout")->isEnabled());
    EXPECT_FALSE(Main.Action("actCommunity")->isVisible());  // never offered in this edition
    for (const char* Name : {"actAbout", "actCommunity", "actSettings"}) {
        SCOPED_TRACE(Name);
        QString Opened, Title;
        QStringList Texts;
        int VisibleButtons = -1;
        AnswerNextModal([&](QWidget* W) {
            Opened = W->objectName();
            Title = W->windowTitle();
            for (QLabel* L : W->findChildren<QLabel*>())
                if (L->isVisible())
                    Texts << L->text();
            if (auto* C = qobject_cast<TfCommunity*>(W)) {
                VisibleButtons = 0;
                for (QPushButton* B : C->Buttons)
                    VisibleButtons += B->isVisible();
            }
            QTest::keyClick(W, Qt::Key_Escape);
        });
        Main.Action(Name)->trigger();
        ASSERT_FALSE(Opened.isEmpty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (std::string(Name) == "actAbout") {
            EXPECT_EQ(Opened, "fAbout");
            EXPECT_EQ(Title.toStdString(), FormatLangText(Lang_s_About[0], {"Velmora"}));
            EXPECT_TRUE(Title.contains("Velmora"));
            EXPECT_TRUE(Texts.contains(QString::fromStdString(FormatLangText(Lang_s_About[2], {"3.1"}))));
            EXPECT_TRUE(Texts.join(" ").contains("3.1"));
            EXPECT_TRUE(Texts.contains(QString::fromStdString(GetSupportEmail())));
        } else if (std::string(Name) == "actCommunity") {
            EXPECT_EQ(Opened, "fCommunity");
            EXPECT_EQ(Title.toStdString(), FormatLangText(Lang_s_Community[2], {"Dorvane"}));
            EXPECT_TRUE(Texts.contains(QString::fromStdString(Lang_s_Community[3])));
            EXPECT_EQ(VisibleButtons, 0);  // every link is empty in this edition
        } else {
            EXPECT_EQ(Opened, "fSettings");
            EXPECT_EQ(Title.toStdString(), Lang_ProgramSettings[0]);
        }
    }
    Main.close();
}

// ---- The file managers' entry ---------------------------------------------------------------

namespace {

// A desktop entry's Exec value as a file manager turns it into a command:
// the string escapes undone, the words split at unquoted blanks with the
// quoting rules of the format, and the field code replaced by the path as
// one word.
QStringList ExecCommand(const std::string& AExec, const QString& APath)
{
    std::string Unescaped;
    for (std::size_t i = 0; i < AExec.size(); ++i) {
        if (AExec[i] == '\\' && i + 1 < AExec.size()) {
            const char c = AExec[++i];
            Unescaped += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
        } else {
            Unescaped += AExec[i];
        }
    }
    QStringList Words;
    std::string Word;
    bool InWord = false, Quoted = false, FieldCode = false;
    auto End = [&] {
        if (InWord)
            Words << (FieldCode ? APath : QString::fromStdString(Word));
        Word.clear();
        InWord = FieldCode = false;
    };
    for (std::size_t i = 0; i < Unescaped.size(); ++i) {
        const char c = Unescaped[i];
        if (Quoted) {
            if (c == '\\' && i + 1 < Unescaped.size() && std::strchr("\"`$\\", Unescaped[i + 1]))
                Word += Unescaped[++i];
            else if (c == '"')
                Quoted = false;
            else
                Word += c;
        } else if (c == '"') {
            Quoted = InWord = true;
        } else if (c == ' ') {
            End();
        } else if (c == '%' && i + 1 < Unescaped.size()) {
            const char Code = Unescaped[++i];
            InWord = true;
            if (Code == '%')
                Word += '%';
            else
                FieldCode = true;
        } else {
            Word += c;
            InWord = true;
        }
    }
    End();
    return Words;
}

std::string ExecLine(const std::string& AContents)
{
    std::stringstream S(AContents);
    for (std::string L; std::getline(S, L);)
        if (L.rfind("Exec=", 0) == 0)
            return L.substr(5);
    return {};
}

}  // namespace

// Ticking writes the four files where the file managers read them (each
// well formed), unticking removes exactly those, and a user's own file of
// the same name is never replaced.
TEST_F(SettingsAboutTest, TheEntryFilesAreWrittenCheckedAndRemovedAlone)
{
    if (!QFileInfo::exists("/usr/bin/desktop-file-validate"))
        VELMORA_SKIP_MISSING() << "needs desktop-file-validate (package desktop-file-utils)";
    const std::string Data = (Dir.path() + "/data").toStdString();
    const std::string Program = VELMORA_BINARY_DIR "/velmora";
    std::string Error;
    EXPECT_FALSE(IsContextMenuRegistered(Data));
    ASSERT_TRUE(RegisterContextMenu(true, Data, Program, Error)) << Error;
    EXPECT_TRUE(IsContextMenuRegistered(Data));
    const auto Files = ContextMenuFiles(Data, Program);
    ASSERT_EQ(Files.size(), 4u);
    for (const TContextMenuFile& F : Files) {
        SCOPED_TRACE(F.Path);
        const QFileInfo Info(QString::fromStdString(F.Path));
        ASSERT_TRUE(Info.isFile());
        EXPECT_EQ(ReadText(Info.filePath()), F.Contents);
        EXPECT_EQ(Info.isExecutable(), F.Executable);
    }
    // Dolphin runs only an executable service menu. The service menu passes
    // the desktop-entry validator but for the keys of KDE's own "Service"
    // type, which the validator does not know; the script passes the
    // shell's syntax check.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Files[0].Path)).isExecutable());
    EXPECT_TRUE(RunTool("/bin/sh", {"-n", QString::fromStdString(Files[1].Path)}));
    QProcess Validator;
    Validator.start("/usr/bin/desktop-file-validate", {QString::fromStdString(Files[0].Path)});
    ASSERT_TRUE(Validator.waitForFinished(10000));
    for (const QString& Line : QString::fromUtf8(Validator.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(Line.contains("the type is \"Service\"")) << Line.toStdString();

    // Other files in those folders stay; removing twice is harmless.
    const QString Neighbour = QString::fromStdString(Data) + "/nautilus/scripts/Other script";
    { QFile N(Neighbour); ASSERT_TRUE(N.open(QIODevice::WriteOnly)); N.write("#!/bin/sh\n"); }
    ASSERT_TRUE(RegisterContextMenu(false, Data, Program, Error)) << Error;
    EXPECT_FALSE(IsContextMenuRegistered(Data));
    for (const TContextMenuFile& F : Files)
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(F.Path))) << F.Path;
    EXPECT_TRUE(QFileInfo::exists(Neighbour));
    EXPECT_TRUE(RegisterContextMenu(false, Data, Program, Error));

    // A user's file of one of the names: refused by name, left as it was,
    // and nothing else written.
    const QString Users = QString::fromStdString(Files[2].Path);
    QDir().mkpath(QFileInfo(Users).path());
    { QFile U(Users); ASSERT_TRUE(U.open(QIODevice::WriteOnly)); U.write("[Nemo Action]\nName=Mine\n"); }
    EXPECT_FALSE(RegisterContextMenu(true, Data, Program, Error));
    EXPECT_NE(Error.find(Files[2].Path), std::string::npos) << Error;
    EXPECT_EQ(ReadText(Users), "[Nemo Action]\nName=Mine\n");
    for (int i : {0, 1, 3})
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Files[i].Path))) << Files[i].Path;
    EXPECT_TRUE(RegisterContextMenu(false, Data, Program, Error));
    EXPECT_TRUE(QFileInfo::exists(Users));

    // A folder that is a file: the failure names it, nothing is left.
    QFile::remove(Users);
    const std::string Blocked = Data + "/file-manager";
    QDir(QString::fromStdString(Blocked)).removeRecursively();
    { QFile B(QString::fromStdString(Blocked)); ASSERT_TRUE(B.open(QIODevice::WriteOnly)); }
    EXPECT_FALSE(RegisterContextMenu(true, Data, Program, Error));
    EXPECT_NE(Error.find(Blocked), std::string::npos) << Error;
    EXPECT_FALSE(IsContextMenuRegistered(Data));
    for (int i : {0, 1, 2})
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Files[i].Path))) << Files[i].Path;
}

// Through the dialog: a failed write is shown with the file's name and the
// box shows the real state next time; without a home folder the box is
// hidden and unchecked; OK without touching the box writes nothing.
TEST_F(SettingsAboutTest, TheDialogsBoxShowsTheRealStateAfterAFailure)
{
    const std::string Data = (Dir.path() + "/data").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Data)));
    { QFile B(QString::fromStdString(Data + "/nemo")); ASSERT_TRUE(B.open(QIODevice::WriteOnly)); }
    auto Open = [&](const std::string& AHome, std::function<void(TfSettings*)> AAnswer) {
        bool Shown = false;
        AnswerNextModal([&](QWidget* W) {
            if (auto* D = qobject_cast<TfSettings*>(W)) {
                Shown = true;
                AAnswer(D);
            }
        });
        ShowSettings([&](TfSettings& D) { D.DataHome = AHome; });
        EXPECT_TRUE(Shown);
    };
    QString Message;
    Open(Data, [&](TfSettings* D) {
        EXPECT_TRUE(D->cbContextMenu->isVisible());
        EXPECT_FALSE(D->cbContextMenu->isChecked());
        D->cbContextMenu->click();
        AnswerNextModal([&](QWidget* W) {
            if (auto* Box = qobject_cast<QMessageBox*>(W)) {
                Message = Box->text();
                Box->accept();
            }
        });
        D->btnOk->click();
    });
    EXPECT_TRUE(Message.contains(QString::fromStdString(Data + "/nemo"))) << Message.toStdString();
    Open(Data, [&](TfSettings* D) {
        EXPECT_FALSE(D->cbContextMenu->isChecked());
        D->btnOk->click();
    });
    EXPECT_EQ(QDir(QString::fromStdString(Data)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"nemo"});
    Open("", [&](TfSettings* D) {
        EXPECT_FALSE(D->cbContextMenu->isVisible());
        EXPECT_FALSE(D->cbContextMenu->isChecked());
        D->btnCancel->click();
    });
}

// Each file's command hands a path with blanks, quotes, a newline and
// "$(...)" to a second start of the program as it is, which passes it to
// the running instance; nothing in the path is ever run.
TEST_F(SettingsAboutTest, EachEntryHandsTheChosenPathOverLiterally)
{
    const QString Run = Dir.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(Run));
    QFile::setPermissions(Run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TCommandServer Server(Run + "/velmora-3.1-command");
    ASSERT_EQ(Server.Listen(), TCommandServer::TListenResult::lrListening);

    const QString Parent = Dir.path() + "/chosen";
    const QString Name = "a b \"q\" 'x' $(touch stray) `touch stray2` \\ ;&|\nnew";
    const QString Chosen = Parent + "/" + Name;
    ASSERT_TRUE(QDir().mkpath(Chosen));
    const std::string Data = (Dir.path() + "/data").toStdString();
    const std::string Program = VELMORA_BINARY_DIR "/velmora";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(Program)));
    const auto Files = ContextMenuFiles(Data, Program);

    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("XDG_RUNTIME_DIR", Run);
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    struct TRun {
        const char* What;
        QStringList Command;
    };
    std::vector<TRun> Runs;
    for (int i : {0, 2, 3})
        Runs.push_back({"desktop entry", ExecCommand(ExecLine(Files[i].Contents), Chosen)});
    // Nautilus runs a script with the chosen names from their folder.
    Runs.push_back({"script, relative name", {"/bin/sh", QString::fromStdString(Files[1].Path), Name}});
    Runs.push_back({"script, full path", {"/bin/sh", QString::fromStdString(Files[1].Path), Chosen}});
    std::string Error;
    ASSERT_TRUE(RegisterContextMenu(true, Data, Program, Error)) << Error;
    for (const TRun& R : Runs) {
        SCOPED_TRACE(std::string(R.What) + ": " + R.Command.join(" | ").toStdString());
        ASSERT_GE(R.Command.size(), 3);
        QProcess P;
        P.setProcessEnvironment(Env);
        P.setWorkingDirectory(Parent);
        P.start(R.Command[0], R.Command.mid(1));
        // The channel answers from this event loop.
        ASSERT_TRUE(WaitFor([&] { return P.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
        ASSERT_TRUE(WaitFor([&] { return Server.HasCommands(); }, 5000));
        const QStringList Commands = Server.TakeCommands();
        ASSERT_EQ(Commands.size(), 1);
        EXPECT_EQ(Commands[0], "path_" + Chosen);
        // Nothing of the name ran.
        EXPECT_EQ(QDir(Parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{Name});
        EXPECT_FALSE(QFileInfo::exists(Dir.path() + "/stray"));
    }
}

// A regular file (a disk image) is mounted; anything else is opened in the
// folder tree.
TEST(OpenPathCommandTest, ImagesMountAndFoldersOpen)
{
    QTemporaryDir D;
    const QString Image = D.path() + "/disk image.img";
    { QFile F(Image); ASSERT_TRUE(F.open(QIODevice::WriteOnly)); F.write(QByteArray(512, 0)); }
    EXPECT_EQ(OpenPathCommand(Image.toStdString()), "dsk_file " + Image.toStdString());
    EXPECT_EQ(OpenPathCommand(D.path().toStdString()), "path_" + D.path().toStdString());
    EXPECT_EQ(OpenPathCommand("/no/such/place"), "path_/no/such/place");
    EXPECT_EQ(OpenPathCommand(""), "");
}

// Quoting of the program's path in a desktop entry's Exec.
TEST(DesktopExecArgumentTest, QuotesWhatTheFormatReserves)
{
    const std::pair<const char*, const char*> Cases[] = {
        {"/usr/bin/velmora", "/usr/bin/velmora"},
        {"/opt/my apps/velmora", "\"/opt/my apps/velmora\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$b", "\"/a\\\\$b\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/a%b", "/a%%b"},
        {"/a\nb", "\"/a\\nb\""},
    };
    for (const auto& [In, Out] : Cases) {
        EXPECT_EQ(DesktopExecArgument(In), Out) << In;
        // And back, as a file manager reads it.
        EXPECT_EQ(ExecCommand(DesktopExecArgument(In) + " %f", "P"), (QStringList{QString::fromStdString(In), "P"}));
    }
}

// With VELMORA_SCREENSHOT_DIR set, each dialog is saved as a picture to
// look at (settings-main.png, settings-master.png, about.png,
// community.png, splash.png); otherwise each is only grabbed.
TEST_F(SettingsAboutTest, Screenshots)
{
    const char* Folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    auto Save = [Folder](QWidget* W, const char* AName) {
        const QPixmap Picture = W->grab();
        EXPECT_FALSE(Picture.isNull()) << AName;
        if (Folder)
            EXPECT_TRUE(Picture.save(QString(Folder) + "/" + AName));
    };
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfSettings*>(W);
        if (!D) return;
        Save(D, "settings-main.png");
        D->pcMain->setCurrentIndex(1);
        Wait(50);
        Save(D, "settings-master.png");
        D->btnCancel->click();
    });
    ShowSettings();
    AnswerNextModal([&](QWidget* W) { Save(W, "about.png"); QTest::keyClick(W, Qt::Key_Escape); });
    ShowAboutBox();
    AnswerNextModal([&](QWidget* W) { Save(W, "community.png"); QTest::keyClick(W, Qt::Key_Escape); });
    ShowCommunity();
    TfSplash Splash;
    Splash.show();
    Wait(50);
    Save(&Splash, "splash.png");
}
