// The text, HTML, PDF and media frames in the dispatcher, over found files
// held in memory.
#include <QComboBox>
#include <QLabel>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "UiTestSupport.h"
#include "preview/ui/uPreviewText.h"
#include "preview/ui/uPreview_main.h"

namespace {

QByteArray Bytes(const char* AText, qsizetype ASize = -1) { return QByteArray(AText, ASize); }

template <typename TFrame>
TFrame* Show(TfrPreview_main& D, int AFile, TPreviewType AType)
{
    D.PreviewFile(AFile, false);
    WaitFor([&] { return D.JobsStarted() > 0 && !D.PreviewedFile.IsPrepearing && D.FPreviewType != TPreviewType::ptClear; }, 3000);
    D.WaitForIdle(3000);
    Wait(20);
    return D.FPreviewType == AType ? dynamic_cast<TFrame*>(D.ShownFrame()) : nullptr;
}

}  // namespace

TEST(PreviewFrames, TextFrameDetectsChoosesAndSkipsSeparators)
{
    EnsureApp();
    // "Привет" in KOI8-R: not UTF-8, so shown as ANSI until KOI8-R is picked.
    const QByteArray koi = Bytes("\xf0\xd2\xc9\xd7\xc5\xd4, world\n");
    TMemoryFiles files({{"koi.txt", koi},
                        {"le.txt", Bytes("\xff\xfeh\0i\0", 6)},
                        {"doc.rtf", Bytes("{\\rtf1 {\\b Bold} text\\par next}")},
                        {"blank.txt", QByteArray(4096, ' ')}});
    TfrPreview_main D(nullptr);
    D.resize(500, 400);
    D.show();
    TDetails details;
    D.OnShowDetails = [&](const TDetails& ADetails) { details = ADetails; };
    auto* text = Show<TfrPreviewText>(D, 0, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Encoding(), TATEncoding::vEncANSI);
    EXPECT_EQ(text->cbEncoding->currentText(), QStringLiteral("ANSI (Windows)"));
    EXPECT_TRUE(text->pnEncoding->isVisible());
    EXPECT_FALSE(details.empty());
    const int koiIndex = text->cbEncoding->findText(QStringLiteral("Cyrillic (KOI8-R)"));
    ASSERT_GE(koiIndex, 0);
    text->cbEncoding->setCurrentIndex(koiIndex);
    emit text->cbEncoding->activated(koiIndex);
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("Привет, world\n"));
    // A separator line returns to the encoding chosen before.
    int separator = -1;
    for (int i = 0; i < text->cbEncoding->count() && separator < 0; ++i)
        if (text->cbEncoding->itemData(i).toInt() < 0)
            separator = i;
    ASSERT_GT(separator, 0);
    text->cbEncoding->setCurrentIndex(separator);
    emit text->cbEncoding->activated(separator);
    EXPECT_EQ(text->cbEncoding->currentIndex(), koiIndex);
    EXPECT_EQ(text->Encoding(), TATEncoding::vEncKOI8_R);

    text = Show<TfrPreviewText>(D, 1, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->cbEncoding->currentText(), QStringLiteral("Unicode (UTF-16)"));
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("hi"));

    text = Show<TfrPreviewText>(D, 2, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextType(), TTextType::ttRtf);
    EXPECT_FALSE(text->pnEncoding->isVisible());
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("Bold text\nnext"));

    // Thumbnails: the trimmed text, none for blanks.
    bool aborting = false, byPreview = false;
    EXPECT_TRUE(D.GetThumbnail(0, aborting, byPreview, 100, 70, 90));
    EXPECT_FALSE(D.GetThumbnail(3, aborting, byPreview, 100, 70, 90));
}
