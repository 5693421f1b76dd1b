// The full-window preview: a borderless, maximised modal window with a
// preview panel of its own in full-window mode; Esc or the panel's close
// button closes it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QTimer;
class TfrPreview;

class TfPreviewFullWindow : public QDialog {
public:
    TfPreviewFullWindow(std::int32_t AFileNumber, bool AIsRecoveryList);
    ~TfPreviewFullWindow() override;

    TfrPreview* frPreview = nullptr;
    std::int32_t FFileNumber = -1;
    bool FRecoveryList = false;
    int FSetFocusTimerCount = 0;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;

private:
    QTimer* tmrSetFocus = nullptr;
};

// Opens the window modally for a file (nothing while one is open).
// AConfigure, when given, is called with the new window's panel before it
// shows (the main window hands over its hooks).
void ShowPreviewFullWindow(std::int32_t FileNumber, bool IsRecoveryList,
                           const std::function<void(TfrPreview*)>& AConfigure = nullptr);
bool IsPreviewFullWindowShowing();
TfPreviewFullWindow* PreviewFullWindow();
