// The modal progress dialog, message boxes, questions with a check box,
// remembered dialog positions and the engine hooks the window sets.
#include "UiTestSupport.h"

#include "core/e_uHooks.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgress.h"

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

using EngineHooks::IDCANCEL;
using EngineHooks::IDOK;
using EngineHooks::IDRETRY;
using EngineHooks::IDYES;
using EngineHooks::MB_ABORTRETRYIGNORE;
using EngineHooks::MB_DEFBUTTON2;
using EngineHooks::MB_DEFBUTTON3;
using EngineHooks::MB_ICONERROR;
using EngineHooks::MB_ICONINFORMATION;
using EngineHooks::MB_ICONQUESTION;
using EngineHooks::MB_ICONWARNING;
using EngineHooks::MB_OKCANCEL;
using EngineHooks::MB_YESNO;

namespace {

// Most tests here open a modal window that blocks its caller. The answer is therefore arranged
// beforehand, or the checks run inside the job, and the values collected there are compared once
// the call returns.
class CommonDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    // The hooks are global to the process, so those installed by one test would otherwise still be
    // in place for the next.
    void TearDown() override { EngineHooks::ResetToDefaults(); }
};

TEST_F(CommonDialogsTest, ProgressRunsItsJobAndClampsTheBar)
{
    bool Ran = false, NestedRan = false;
    QString Hint150, HintNeg, HintSmall;
    int Value150 = -1, ValueNeg = -1;
    // The call returns only after the job has run and the dialog has closed, so the locals
    // captured by reference stay valid throughout.
    ShowProgress(
        nullptr, "Header <b>x</b>",
        [&] {
            Ran = true;
            EXPECT_TRUE(IsProgressShowing());
            TfProgress* D = CurrentProgressDialog();
            // Inside the lambda a failed ASSERT leaves only the lambda, not the test. It still
            // keeps the lines below from using a null dialog.
            ASSERT_NE(D, nullptr);
            // With plain text, tags in a header, such as those of a file name, show as typed.
            EXPECT_EQ(D->lblHeader->textFormat(), Qt::PlainText);
            // A second dialog while one shows runs nothing.
            ShowProgress(nullptr, "again", [&] { NestedRan = true; }, nullptr, nullptr);
            // 1.5 would be 150 percent and is held at 100. Likewise -0.2 below is held at 0.
            SetProgress(1.5);
            Value150 = D->pgMain->value();
            Hint150 = D->pgMain->toolTip();
            SetProgress(-0.2);
            ValueNeg = D->pgMain->value();
            HintNeg = D->pgMain->toolTip();
            // 0.004 is 0.4 percent, which still falls on position 0.
            SetProgress(0.004);  // same position: the hint stays
            HintSmall = D->pgMain->toolTip();
        },
        nullptr, nullptr);
    EXPECT_TRUE(Ran);
    EXPECT_FALSE(NestedRan);
    EXPECT_EQ(Value150, 100);
    EXPECT_EQ(Hint150, "100%");
    EXPECT_EQ(ValueNeg, 0);
    EXPECT_EQ(HintNeg, "0%");
    EXPECT_EQ(HintSmall, "0%");
    EXPECT_FALSE(IsProgressShowing());
    SetProgress(0.5);  // no dialog: nothing happens
    // A dialog without a job closes at its first tick.
    ShowProgress(nullptr, "empty", nullptr, nullptr, nullptr);
    EXPECT_FALSE(IsProgressShowing());
}

TEST_F(CommonDialogsTest, EscAsksAndCancelThereLetsTheJobGoOn)
{
    int Cancels = 0;
    bool Finished = false;
    ShowProgress(
        nullptr, "job",
        [&] {
            // Esc, then Cancel in the confirmation: the job goes on.
            ClickInNextMessageBox(QMessageBox::Cancel);
            QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers at once, so the confirmation opens and is answered within this
            // call. That is why its answer is arranged first and Cancels can be checked right
            // after.
            QApplication::sendEvent(CurrentProgressDialog(), &Esc);
            EXPECT_EQ(Cancels, 0);
            // Esc, then OK: the cancel callback runs.
            ClickInNextMessageBox(QMessageBox::Ok);
            QApplication::sendEvent(CurrentProgressDialog(), &Esc);
            EXPECT_EQ(Cancels, 1);
            // The callback here only counts, so the job itself runs on to its end even after a
            // confirmed cancel.
            Finished = true;
        },
        [&] { ++Cancels; }, nullptr);
    EXPECT_TRUE(Finished);
    EXPECT_EQ(Cancels, 1);
}

TEST_F(CommonDialogsTest, InfoLineStaysOnceShown)
{
    // Acts as the phase of the test: the info callback returns text only while this is 1, and an
    // empty string before and after.
    int Calls = 0;
    // Both start at the value that fails, so a job that never ran could not pass.
    bool VisibleAfterEmpty = false, EverVisibleForEmpty = true;
    ShowProgress(
        nullptr, "info",
        [&] {
            TfProgress* D = CurrentProgressDialog();
            // Each wait gives the dialog time to ask the info callback again.
            Wait(350);
            EverVisibleForEmpty = D->lblInfo->isVisible();
            Calls = 1;
            Wait(350);
            Calls = 2;
            Wait(350);
            // The line keeps its place but must not keep the old text "working".
            VisibleAfterEmpty = D->lblInfo->isVisible() && D->lblInfo->text().isEmpty();
        },
        nullptr,
        [&]() -> std::string { return Calls == 1 ? "working" : ""; });
    EXPECT_FALSE(EverVisibleForEmpty);
    EXPECT_TRUE(VisibleAfterEmpty);
}

TEST_F(CommonDialogsTest, MessageBoxButtonsAndDefaults)
{
    struct TCase {
        int Flags, Default;
        QMessageBox::StandardButton ExpectedDefault, Click;
        int Result;
    };
    // A default of 0 means the first button, and flags without a button set give a single OK. In
    // the first three rows the clicked button is not the default one, so the result must come from
    // the click.
    const TCase Cases[] = {
        {MB_ICONQUESTION | MB_YESNO, MB_DEFBUTTON2, QMessageBox::No, QMessageBox::Yes, IDYES},
        {MB_ICONWARNING | MB_OKCANCEL, 0, QMessageBox::Ok, QMessageBox::Cancel, IDCANCEL},
        {MB_ICONERROR | MB_ABORTRETRYIGNORE, MB_DEFBUTTON3, QMessageBox::Ignore, QMessageBox::Retry,
         IDRETRY},
        {MB_ICONINFORMATION, 0, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Flags);
        QMessageBox::StandardButton Default = QMessageBox::NoButton;
        QString Title, Text;
        // Set up before the box is opened, since ShowMessageBoxQt returns only after a button is
        // pressed. The box's properties are copied out here while it still exists.
        AnswerNextModal([&](QWidget* W) {
            auto* Box = qobject_cast<QMessageBox*>(W);
            ASSERT_NE(Box, nullptr);
            Default = Box->standardButton(Box->defaultButton());
            Title = Box->windowTitle();
            Text = Box->text();
            EXPECT_EQ(Box->textFormat(), Qt::PlainText);
            Box->button(C.Click)->click();
        });
        EXPECT_EQ(ShowMessageBoxQt("a <i>name</i> & more", C.Flags, C.Default), C.Result);
        EXPECT_EQ(Default, C.ExpectedDefault);
        EXPECT_EQ(Title, "Velmora 3.1");
        EXPECT_EQ(Text, "a <i>name</i> & more");
    }
}

TEST_F(CommonDialogsTest, CheckBoxStateOnlyOnOK)
{
    struct TCase {
        bool OnlyOnOK;
        QMessageBox::StandardButton Click;
        int Result;
        bool Checked;
    };
    const TCase Cases[] = {
        {true, QMessageBox::Cancel, mrCancel, false},  // kept
        {false, QMessageBox::Cancel, mrCancel, true},  // taken
        {true, QMessageBox::Ok, mrOk, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.OnlyOnOK);
        AnswerNextModal([&](QWidget* W) {
            auto* Box = qobject_cast<QMessageBox*>(W);
            ASSERT_NE(Box, nullptr);
            ASSERT_NE(Box->checkBox(), nullptr);
            // Ticked in each row, so only the rule for handing the state back decides what Checked
            // becomes.
            Box->checkBox()->setChecked(true);
            Box->button(C.Click)->click();
        });
        // Starts as false, so in the first row "kept" means that it stays false although the box
        // was ticked.
        bool Checked = false;
        EXPECT_EQ(MessageDlgWithCheckBox("Close?", "Don't ask", MB_ICONQUESTION, 1, Checked,
                                         C.OnlyOnOK),
                  C.Result);
        EXPECT_EQ(Checked, C.Checked);
    }
}

TEST_F(CommonDialogsTest, PositionsAreRememberedByNameForThisRun)
{
    // Positions outlive the dialogs, so they are cleared at both ends to keep other tests out of
    // this one.
    ClearFormPositions();
    QWidget Main;
    Main.setGeometry(100, 100, 800, 600);
    SetMainFormForPositions(&Main);
    QDialog A, B;
    A.setObjectName("fFind");
    B.setObjectName("fFind");  // the same name shares the place
    A.resize(200, 100);
    // True restores and false saves. Nothing is saved under this name yet, so the dialog is
    // centred on the main window.
    SaveRestoreFormPosition(&A, true);
    const QRect M = Main.frameGeometry();
    // Without window decorations this gives 100 + (800 - 200) / 2 = 400 across and 100 + (600 -
    // 100) / 2 = 350 down. The frame sizes are used so that decorations count where there are any.
    EXPECT_EQ(A.pos(), QPoint(M.left() + (M.width() - A.frameGeometry().width()) / 2,
                              M.top() + (M.height() - A.frameGeometry().height()) / 2));
    A.move(33, 44);
    SaveRestoreFormPosition(&A, false);
    SaveRestoreFormPosition(&B, true);
    EXPECT_EQ(B.pos(), QPoint(33, 44));
    QDialog Nameless;
    Nameless.move(5, 6);
    // Without an object name there is nothing to look a place up by, and the dialog is not centred
    // either.
    SaveRestoreFormPosition(&Nameless, true);
    EXPECT_EQ(Nameless.pos(), QPoint(5, 6));
    ClearFormPositions();
    // Main is a local of this test, so the pointer to it must be withdrawn before it is destroyed.
    SetMainFormForPositions(nullptr);
}

TEST_F(CommonDialogsTest, HooksAndResources)
{
    InstallWindowHooks();
    EXPECT_FALSE(EngineHooks::GetTypeName("png").empty());
    EXPECT_EQ(MimeTypeName(""), "");
    EXPECT_EQ(MimeTypeName("a/b"), "");
    // Questions go to the Qt question with its check box.
    AnswerNextModal([](QWidget* W) {
        auto* Box = qobject_cast<QMessageBox*>(W);
        ASSERT_NE(Box, nullptr);
        Box->button(QMessageBox::Yes)->click();
    });
    bool Checked = false;
    EXPECT_EQ(EngineHooks::ShowQuestion("q", "c", MB_ICONQUESTION, 4, Checked, false), mrYes);
    // The engine's progress work runs inside the dialog and sees Cancel.
    const bool Result = EngineHooks::ShowProgress("work", [](const auto& AProgress) {
        return AProgress(0.5) && IsProgressShowing();
    });
    EXPECT_TRUE(Result);

    TfrGeneral General;
    EXPECT_EQ(General.ilCheckBoxes.Count(), 4);
    // The two calls give the first and the last index of the four images.
    EXPECT_EQ(TfrGeneral::CheckBoxImageIndex(true, true), 0);
    EXPECT_EQ(TfrGeneral::CheckBoxImageIndex(false, false), 3);
    QFont F = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const qreal Size = F.pointSizeF();
    F.setFamily(F.family().toUpper());
    UseSystemUIFont(F);  // same family in other letters: unchanged
    EXPECT_EQ(F.pointSizeF(), Size);
    // The angle brackets must arrive escaped, or Qt would take the text for markup.
    EXPECT_TRUE(PlainToolTip("<b>x</b>").contains("&lt;b&gt;"));
}

TEST_F(CommonDialogsTest, EngineLetsEventsRunAtMostEveryTwentyMilliseconds)
{
    // The waits allow for the coarse clock's resolution (a few milliseconds).
    const int Beyond = ProcessEventsIntervalMs + 15;
    int Ran = 0;
    // An earlier test may have processed events just now, so the interval must pass before the
    // first call can count.
    Wait(Beyond);
    // A zero timer fires only when events are processed, so Ran shows whether the call below
    // really did so.
    QTimer::singleShot(0, [&] { ++Ran; });
    ProcessPendingEvents();
    EXPECT_EQ(Ran, 1);
    QTimer::singleShot(0, [&] { ++Ran; });
    ProcessPendingEvents();  // too soon: a tight engine loop stays fast
    EXPECT_EQ(Ran, 1);
    QElapsedTimer T;
    T.start();
    // A busy loop on purpose: Wait would run the event loop and fire the pending timer itself,
    // which would hide what the next call does.
    while (T.elapsed() < Beyond) {
    }
    // The timer from the skipped call is still pending and runs now, so skipping delays events but
    // does not lose them.
    ProcessPendingEvents();
    EXPECT_EQ(Ran, 2);
}

}  // namespace
