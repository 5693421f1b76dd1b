// What the main-window tests share: settings in a scratch folder, English
// texts, the window's engine hooks, fresh program models after each test,
// and RunTool for the real tools that make their images.
#pragma once

#include "UiTestSupport.h"

#include "core/e_uAnalyse.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/main/uStartup.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Runs a tool to its end (mtools without their drive checks); true when it
// exited with 0. AOut receives its standard output, AInput goes to its input.
inline bool RunTool(const QString& AProgram, const QStringList& AArgs, QString* AOut = nullptr,
                    const QByteArray& AInput = {})
{
    QProcess P;
    QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
    E.insert("MTOOLS_SKIP_CHECK", "1");
    P.setProcessEnvironment(E);
    P.start(AProgram, AArgs);
    if (!AInput.isEmpty()) {
        P.write(AInput);
        P.closeWriteChannel();
    }
    const bool Ok = P.waitForFinished(30000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
    if (AOut)
        *AOut = QString::fromUtf8(P.readAllStandardOutput());
    return Ok;
}

// Mounts the image into the open window and reads its volume as the
// wizard's fast scan does (under the busy flag); its drive, -1 when the
// image added none.
inline int MountAndAnalyseInWindow(const QString& AImage)
{
    const int Before = Drives->Count();
    if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == Before)
        return -1;
    const int Drive = Drives->Count() - 1;
    Analysing = true;
    Folders->AnalyseNode(Folders->GetRootNode(Drive), false);
    Analysing = false;
    return Drive;
}

class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(Dir.isValid());
        SetSettingsFileName((Dir.path() + "/Settings.ini").toStdString());
        MainDontAskOnClose = true;
        MasterShowOnStartup = false;
        MainLanguage = "English";
        SetAppPath(VELMORA_BINARY_DIR "/");
        InstallWindowHooks();
    }
    void TearDown() override
    {
        // Fresh models for every test: the folder model's nodes belonged to
        // the tree of the window that is gone.
        FreeProgramInstances();
        SetSettingsFileName("");
        SetAppPath("");
        Analysing = Recovering = Searching = false;
        PartRecAnalyseInfo = {};
        LoadingAnalysisInfo = false;
    }
    QTemporaryDir Dir;
};
