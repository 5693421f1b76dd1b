// The frame the program's wizards share: a white heading band with the
// step's title and comment, a stack of page sheets, and the Help, Back,
// Next and Close buttons along the bottom.
#pragma once

class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;

struct TWizardFrame {
    QLabel* Heading = nullptr;
    QLabel* Comment = nullptr;
    QStackedWidget* Pages = nullptr;
    QPushButton *Help = nullptr, *Back = nullptr, *Next = nullptr, *Close = nullptr;
};

// Lays the frame out on ADialog with ASheets empty sheets ("ts0", "ts1"...);
// ACommentName names the comment label (the wizards' own names differ).
TWizardFrame BuildWizardFrame(QDialog* ADialog, int ASheets, const char* ACommentName);
