// Run by tests/scripts/preview_trace.sh under strace: previews and
// thumbnails every file of the image named by VELMORA_TRACE_IMAGE. The
// script checks that nothing was created and the image was opened
// read-only. Without the variable the case is skipped (it is opt-in).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uModels.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreview_main.h"

TEST(PreviewTrace, PreviewsAndThumbnailsEveryFileOfAnImage)
{
    const char* Image = std::getenv("VELMORA_TRACE_IMAGE");
    if (!Image || !*Image)
        GTEST_SKIP() << "run by tests/scripts/preview_trace.sh";
    EnsureApp();
    TEngineModelsInMemory Models;
    const int Drive = MountAndAnalyse(Image);
    ASSERT_GE(Drive, 0);
    PreviewLink.ResetToDefaults();
    TfrPreview Panel(nullptr);
    Panel.OnGetSelectedIconIndex = [](bool) { return 0; };
    Panel.resize(400, 300);
    Panel.show();
    int Files_ = 0, Pages = 0, Mails = 0, Contacts = 0;
    for (std::size_t N = 0; N < Files->List.size(); ++N) {
        const TFileInfo& F = Files->List[N].FileInfo;
        if (F.blnFolder || F.aDriveNumber != Drive || F.FirstCluster < 0)
            continue;
        ++Files_;
        bool Finished = false;
        Panel.frPreview_main->OnPreviewFinish = [&](std::int32_t) { Finished = true; };
        Panel.PreviewFile(static_cast<int>(N), false);
        ASSERT_TRUE(WaitFor([&] { return Finished; }, 10000)) << F.strName;
        if (Panel.frPreview_main->FPreviewType == TPreviewType::ptHtml)
            ++Pages;
        Mails += Panel.frPreview_main->FPreviewType == TPreviewType::ptMail ? 1 : 0;
        Contacts += Panel.frPreview_main->FPreviewType == TPreviewType::ptContact ? 1 : 0;
        Panel.ClearPreview();
        bool ByPreview = false;
        Panel.GetThumbnail(static_cast<int>(N), ByPreview);
    }
    EXPECT_GT(Files_, 10);
    std::printf("html pages: %d\nmail files: %d\ncontact files: %d\n", Pages, Mails, Contacts);
    FreeEngineModels();
}
