// The upload run against a pyftpdlib server on loopback with a file model
// of its own: a node name with blanks is used as it stands for the folder
// and its files, and a file whose data ends early fails the run instead of
// arriving cut short as a success.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/uSettingVars.h"
#include "recovery/e_uFTPUpload.h"
#include "recovery/e_uRecoveryLink.h"

namespace {

std::string ReadAll(const std::filesystem::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(FTPUpload, BlankNamesStayAndAShortReadFailsTheRun)
{
    if (std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0)
        VELMORA_SKIP_MISSING() << "python3-pyftpdlib missing";
    TScratchDir dir("ftp-upload");
    std::filesystem::create_directories(dir / "root");
    std::ofstream(dir / "pw") << "upload-pass\n";
    const std::string cmd = "/usr/bin/python3 '" VELMORA_SOURCE_DIR "/tests/scripts/support/ftp_server.py' '" +
                            (dir / "root").string() + "' u '" + (dir / "pw").string() + "' '" +
                            (dir / "port").string() + "' >/dev/null 2>&1 & echo $! > '" + (dir / "pid").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    int port = 0;
    std::ifstream(dir / "port") >> port;
    ASSERT_GT(port, 0);

    // File 1: 300,000 bytes of which only 200,000 can be read; file 2 whole.
    const auto byte = [](std::int64_t APos) { return static_cast<std::uint8_t>(APos * 13 + 7); };
    RecoveryMasterLink->OnGetIsFileWrongNumber = [](std::int32_t) { return false; };
    RecoveryMasterLink->OnGetFileSize = [](std::int32_t N) { return N == 1 ? 300000 : 250000; };
    RecoveryMasterLink->OnGetFileData = [&](std::int32_t N, std::int64_t AStart, std::int64_t ASize) {
        const std::int64_t end = std::min<std::int64_t>(AStart + ASize, N == 1 ? 200000 : 250000);
        std::vector<std::uint8_t> data;
        for (std::int64_t p = AStart; p < end; ++p)
            data.push_back(byte(p));
        return data;
    };
    TFTPTree tree;
    const int docs = tree.AddNode(-1, {true, 0, -1, " Docs ", false});
    tree.AddNode(docs, {false, 2, -1, " a whole.bin", false});
    tree.AddNode(docs, {false, 1, -1, "b short.bin", false});
    TFTPFinalAction run;
    run.Session.Options.Host = "127.0.0.1";
    run.Session.Options.Port = port;
    run.Session.Options.UserName = "u";
    run.Session.Options.Password = "upload-pass";
    run.Session.Options.UseTLS = false;
    run.Session.Options.StallTimeoutSeconds = 10;
    run.PieceSize = 65536;  // several pieces each
    std::vector<std::pair<std::string, TFtpLogKind>> log;
    run.OnLog = [&](const std::string& AText, TFtpLogKind AKind) { log.emplace_back(AText, AKind); };
    run.RemoteDir = "/";
    run.SizeToUpload = 550000;
    run.PrepareInfo(&tree);
    run.DoActions();
    std::string pid;
    std::ifstream(dir / "pid") >> pid;
    std::system(("kill " + pid + " 2>/dev/null").c_str());

    EXPECT_FALSE(run.FinalSuccess());
    bool reason = false;
    for (const auto& [text, kind] : log)
        reason = reason || (kind == TFtpLogKind::lkError && text.find("ended early") != std::string::npos);
    EXPECT_TRUE(reason);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().second, TFtpLogKind::lkError);
    // The folder and the whole file keep their blanks.
    const std::string whole = ReadAll(dir / "root" / " Docs " / " a whole.bin");
    ASSERT_EQ(whole.size(), 250000u);
    bool same = true;
    for (std::size_t p = 0; p < whole.size(); ++p)
        same = same && static_cast<std::uint8_t>(whole[p]) == byte(std::int64_t(p));
    EXPECT_TRUE(same);
    EXPECT_FALSE(std::filesystem::exists(dir / "root" / "Docs"));
    RecoveryMasterLink->ResetToDefaults();
}

// The tree build walks folder contents even after a ZIP run or a stopped
// save left the recovery flag clear; a folder reached twice (a loop in a
// damaged volume) is walked once; a stop during the walk keeps what was
// added so far.
TEST(FTPUpload, TreeBuildRaisesTheRecoveryFlagAndWalksEachFolderOnce)
{
    // 10 "Top" holds 11 "Sub" and file 12; 11 holds file 13 and, through a
    // damaged entry, 10 again.
    std::map<std::int32_t, std::vector<std::int64_t>> kids{{10, {11, 12}}, {11, {13, 10}}};
    std::map<std::int32_t, std::string> names{{10, "Top"}, {11, "Sub"}, {12, "a.txt"}, {13, "b.txt"}};
    int walks = 0;
    std::int32_t stopAt = -1;
    RecoveryMasterLink->OnGetSelectedFiles = [](TSelectedFiles& ASel, bool& AExisting, bool& ADeleted) {
        ASel = {{10, false}};
        AExisting = ADeleted = true;
    };
    RecoveryMasterLink->OnGetFileIsFolder = [](std::int32_t N) { return N == 10 || N == 11; };
    RecoveryMasterLink->OnGetFileName = [&](std::int32_t N) { return names[N]; };
    RecoveryMasterLink->OnGetFileDeleted = [](std::int32_t) { return false; };
    RecoveryMasterLink->OnGetFileFirstCluster = [](std::int32_t N) { return std::int64_t(N); };
    RecoveryMasterLink->OnGetIsFiltered = [](std::int32_t, bool, bool, bool) { return true; };
    RecoveryMasterLink->OnGetParentClusters = [&](std::int32_t, std::int64_t AFirst) {
        ++walks;
        if (AFirst == stopAt)
            Recovering = false;  // the user stops while this folder is read
        return kids[std::int32_t(AFirst)];
    };
    const bool folders = MasterRecoveryFolders;
    MasterRecoveryFolders = true;
    const auto paths = [](const TFTPTree& ATree) {
        std::vector<std::string> out;
        for (const int n : ATree.PreOrder()) {
            std::string p = ATree.Node(n).Data.Name;
            for (int a = ATree.Node(n).Parent; a >= 0; a = ATree.Node(a).Parent)
                p = ATree.Node(a).Data.Name + "/" + p;
            out.push_back(p);
        }
        return out;
    };
    struct TCase {
        std::int32_t StopAt;
        std::vector<std::string> Tree;
        int Walks;
    };
    for (const TCase& c : {TCase{-1, {"Top", "Top/Sub", "Top/Sub/b.txt", "Top/a.txt"}, 2},
                           TCase{10, {"Top", "Top/a.txt"}, 1}}) {
        Recovering = false;  // as a ZIP run or a stopped save leaves it
        stopAt = c.StopAt;
        walks = 0;
        TFTPFiles files;
        files.PrepareInfo();
        files.AddFiles();
        EXPECT_EQ(paths(files.Tree), c.Tree) << "stop at " << c.StopAt;
        EXPECT_EQ(walks, c.Walks) << "stop at " << c.StopAt;
        EXPECT_FALSE(Recovering);
    }
    MasterRecoveryFolders = folders;
    RecoveryMasterLink->ResetToDefaults();
}

}  // namespace
