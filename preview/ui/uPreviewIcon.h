// The fall-back frame: the file's 48-pixel icon, centred, when no kind
// frame could show the file.
#pragma once

#include <QFrame>

class QLabel;
class TfrPreview_main;

class TfrPreviewIcon : public QFrame {
public:
    explicit TfrPreviewIcon(TfrPreview_main* ADispatcher);

    // Fills imgIcon for the dispatcher's current file; true on success.
    bool PreviewFile();

    QLabel* imgIcon = nullptr;

private:
    TfrPreview_main* FDispatcher;
};
