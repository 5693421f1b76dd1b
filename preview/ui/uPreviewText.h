// The text frame: a found plain text decoded in an encoding the user picks
// from the encoding bar (detected at each preview), or an RTF file shown
// as formatted text; and the text thumbnails of the file list.
#pragma once

#include <vector>

#include "preview/ATxCodepages.h"
#include "preview/uPreviewTextRead.h"
#include "preview/ui/uPreviewFrame.h"
#include "ui/common/uElidedComboBox.h"

class QFrame;
class QLabel;
class QTextEdit;

class TfrPreviewText : public TPreviewKindFrame {
public:
    explicit TfrPreviewText(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;

    TATEncoding Encoding() const { return FEncoding; }
    // Selects AValue in the combo (when listed) and shows the text in it.
    void SetEncoding(TATEncoding AValue);
    TTextType TextType() const { return FTextType; }

    QTextEdit* reMain = nullptr;
    QFrame* pnEncoding = nullptr;
    QFrame* shEncoding = nullptr;
    QLabel* stEncoding = nullptr;
    TElidedComboBox* cbEncoding = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void FillEncodingList();
    void ReloadWithEncoding();
    void cbEncodingChange(int AIndex);
    void AlignEncodingCombo();

    TTextType FTextType = TTextType::ttPlain;
    TATEncoding FEncoding = TATEncoding::vEncANSI;
    int FEncodingItemIndex = -1;
    bool FFilling = false;
    // The first bytes of the plain text on show, decoded again on a change.
    std::vector<std::uint8_t> FBytes;
};
