// Shared set-up of the window tests: one QApplication for the whole run
// (on the offscreen platform unless told otherwise), helpers that answer
// modal dialogs, and the engine's models over an image made for a test.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "ui/common/uFolderTreeAdapter.h"

inline QApplication* EnsureApp()
{
    static QApplication* App = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The analysis wizard does not open by itself at start.
        setenv("VELMORA_NO_STARTUP_WIZARD", "1", 1);
        // Disks plugged in on this machine while tests run rescan nothing;
        // tests feed arrivals to the window themselves.
        setenv("VELMORA_NO_DEVICE_WATCH", "1", 1);
        static int Argc = 1;
        static char Name[] = "velmora_ui_tests";
        static char* Argv[] = {Name, nullptr};
        return new QApplication(Argc, Argv);
    }();
    return App;
}

// Lets events run for AMs milliseconds.
inline void Wait(int AMs)
{
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < AMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Lets events run until ACondition holds or AMs milliseconds passed (longer
// in the sanitizer build, which runs many times slower; a wait that is met
// ends at once either way).
template <typename TCond>
bool WaitFor(TCond ACondition, int AMs = 2000)
{
    const double limit = AMs * VelmoraTest::SanitizerTimeFactor;
    QElapsedTimer T;
    T.start();
    while (!ACondition() && T.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return ACondition();
}

// Runs AAnswer on the next modal dialog that opens (polled every 10 ms,
// given up after ~2 s so that a test never hangs).
inline void AnswerNextModal(std::function<void(QWidget*)> AAnswer, int ATries = 200)
{
    QTimer::singleShot(10, [AAnswer, ATries] {
        if (QWidget* Modal = QApplication::activeModalWidget())
            AAnswer(Modal);
        else if (ATries > 0)
            AnswerNextModal(AAnswer, ATries - 1);
    });
}

// Clicks the standard button AButton of the next message box.
inline void ClickInNextMessageBox(QMessageBox::StandardButton AButton)
{
    AnswerNextModal([AButton](QWidget* W) {
        if (auto* Box = qobject_cast<QMessageBox*>(W))
            if (QAbstractButton* B = Box->button(AButton))
                B->click();
    });
}

// The engine's models over a folder tree in memory, for a test that mounts
// and analyses an image without the main window (the test frees the models).
struct TEngineModelsInMemory {
    TEngineAnalysers Analysers;
    TMemoryFolderTree Tree;
    TEngineModelsInMemory()
    {
        CreateEngineModels();
        Folders->AssignTreeView(&Tree);
    }
};

// The child of AParent the tree shows as AText; nullptr when none.
inline TTreeNode ChildByText(TFolderTreeAdapter* T, TTreeNode AParent, const std::string& AText)
{
    for (int i = 0; i < T->ChildCount(AParent); ++i)
        if (T->Text(T->Child(AParent, i)) == AText)
            return T->Child(AParent, i);
    return nullptr;
}

// Mounts the image AImage and reads its volume's folders as the analysis
// wizard does (under the busy flag); the new drive's number, -1 when the
// image did not mount.
inline int MountAndAnalyse(const std::string& AImage)
{
    if (!Drives->Mount(AImage))
        return -1;
    const int Drive = Drives->Count() - 1;
    Analysing = true;
    Folders->AnalyseNode(Folders->AddParent(Drives->Get(Drive)->Caption, Drive, FileMarkers::Root,
                                            Drives->Get(Drive)->DriveIcon, nullptr),
                         false);
    Analysing = false;
    return Drive;
}
