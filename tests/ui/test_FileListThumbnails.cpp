// Thumbnail runs of the file list over a FAT volume of 200 photos made by
// ImageMagick and mcopy: every row gets a JPEG of at most 114 x 114 in its
// record, a second run makes none, the status panel waits 500 ms, progress
// never goes back, events keep flowing, a refill or a view change aborts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uModels.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview.h"
#include "ui/main/uFileList.h"

// Connects a file list to a preview panel through callbacks and measures a complete thumbnail run,
// then a repeated one, then two aborted ones. The list asks for each thumbnail, the panel makes
// it, and the result is read back from the record in the global Files list. The callbacks count
// requests and successes and note times and progress, while a separate timer measures how long
// events had to wait. The stages depend on their order: the repeated run needs the records filled
// by the first, and the aborted runs need them emptied again.
TEST(FileListThumbnails, RunOverTwoHundredPhotos)
{
    EnsureApp();
    if (std::system("command -v convert >/dev/null && command -v mcopy >/dev/null && "
                    "PATH=$PATH:/usr/sbin command -v mkfs.fat >/dev/null") != 0)
        VELMORA_SKIP_MISSING() << "needs ImageMagick, mkfs.fat and mtools";
    TScratchDir Dir("thumbs");
    const std::string Photos = (Dir / "photos").string();
    const std::string Img = (Dir / "photos.img").string();
    std::filesystem::create_directories(Photos);
    // One picture is copied 200 times and its source removed, so the volume holds exactly 200
    // photos. The size given to mkfs.fat is in KiB: 102400 makes 100 MiB. The steps are joined by
    // &&, so a failure in one fails the whole command.
    const std::string Make =
        "cd '" + Photos + "' && convert -size 640x480 plasma:fractal -seed 7 -quality 85 p.jpg && "
        "for i in $(seq 1 200); do cp p.jpg photo$i.jpg; done && rm p.jpg && "
        "PATH=$PATH:/usr/sbin mkfs.fat -C -F 32 '" + Img + "' 102400 >/dev/null && "
        "MTOOLS_SKIP_CHECK=1 mcopy -i '" + Img + "' '" + Photos + "'/*.jpg ::/";
    ASSERT_EQ(std::system(Make.c_str()), 0);

    TEngineModelsInMemory Models;
    const int Drive = MountAndAnalyse(Img);
    ASSERT_GE(Drive, 0);
    int Root = -1;
    for (std::size_t N = 0; N < Files->List.size(); ++N)
        if (TFiles::IsRootDir(Files->List[N].FileInfo) && Files->List[N].FileInfo.aDriveNumber == Drive)
            Root = static_cast<int>(N);
    ASSERT_GE(Root, 0);
    PreviewLink.ResetToDefaults();

    TfrPreview Panel(nullptr);
    TfrFileList List(nullptr);
    List.resize(800, 600);
    List.show();
    // Asked counts every request, Made only those that succeeded; a run that has nothing to make
    // shows as Asked above 0 with Made at 0.
    int Made = 0, Asked = 0;
    QElapsedTimer RunClock;
    qint64 StartShownAt = -1;
    std::vector<double> Progress;
    List.OnGetThumbnail = [&](int N, bool& ByPreview) {
        // The clock starts at the first request, so filling the list is not counted. Setting Asked
        // back to 0 later restarts it.
        if (Asked++ == 0)
            RunClock.start();
        const bool Ok = Panel.GetThumbnail(N, ByPreview);
        Made += Ok ? 1 : 0;
        return Ok;
    };
    List.OnThumbnailAbort = [&] { Panel.AbortThumbnail(); };
    List.OnThumbnailStart = [&] { StartShownAt = RunClock.isValid() ? RunClock.elapsed() : 0; };
    qint64 RunLasted = -1;
    List.OnThumbnailStop = [&] {
        // Only the first stop is kept; later runs restart the clock but must not replace the
        // duration checked below.
        if (RunLasted < 0 && RunClock.isValid())
            RunLasted = RunClock.elapsed();
    };
    List.OnThumbnailProgress = [&](double P) { Progress.push_back(P); };
    // The largest pause between two ticks of a 10 ms timer during the run.
    QElapsedTimer TickClock;
    TickClock.start();
    qint64 LastTick = 0, WorstGap = 0;
    QTimer Ticker;
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        // The gap is taken before LastTick moves on, otherwise it would be about zero. Ticks at
        // 100 and 135 ms during a run give a gap of 35. LastTick also advances between runs, so
        // idle time does not count.
        if (List.FThumbnails.Creating)
            WorstGap = std::max(WorstGap, TickClock.elapsed() - LastTick);
        LastTick = TickClock.elapsed();
    });
    Ticker.start(10);

    List.ChangeViewStyle(5);
    ASSERT_TRUE(List.AddFilesToList(Root, -1, false));
    ASSERT_GE(List.Model()->rowCount(), 200);
    // Creating is false before the run begins as well, so a request must have been seen before its
    // being false means the end.
    ASSERT_TRUE(WaitFor([&] { return Asked > 0 && !List.FThumbnails.Creating; }, 30000));
    EXPECT_EQ(Made, 200);
    for (std::int64_t N : List.Model()->Items()) {
        const TFileInfo& F = Files->List[static_cast<std::size_t>(N)].FileInfo;
        if (F.blnFolder)
            continue;
        const TThumbnail& T = F.Thumbnail;
        ASSERT_TRUE(T.Received) << F.strName;
        EXPECT_FALSE(T.Broken);
        ASSERT_TRUE(T.Image() && !T.Image()->empty());
        const QImage J = QImage::fromData(T.Image()->data(), static_cast<int>(T.Image()->size()), "JPEG");
        // 640 x 480 fitted to a width of 114 gives a height of 480 * 114 / 640 = 85.5, and the
        // fraction is dropped.
        EXPECT_EQ(J.size(), QSize(114, 85));
    }
    // Stored at quality 70, as ImageMagick reads it from the JPEG's tables.
    {
        std::int64_t Photo = -1;
        for (std::int64_t N : List.Model()->Items())
            if (!Files->List[static_cast<std::size_t>(N)].FileInfo.blnFolder)
                Photo = N;
        ASSERT_GE(Photo, 0);
        const TThumbnail& T = Files->List[static_cast<std::size_t>(Photo)].FileInfo.Thumbnail;
        ASSERT_TRUE(T.Image());
        const std::string Stored = (Dir / "stored.jpg").string();
        {
            // The inner block closes the stream, so the whole JPEG is on disk before identify
            // opens it.
            std::ofstream Out(Stored, std::ios::binary);
            Out.write(reinterpret_cast<const char*>(T.Image()->data()), static_cast<std::streamsize>(T.Image()->size()));
        }
        std::string Quality;
        if (FILE* P = ::popen(("identify -format %Q '" + Stored + "'").c_str(), "r")) {
            char Buf[64] = {};
            Quality = std::fgets(Buf, sizeof Buf, P) ? Buf : "";
            ::pclose(P);
        }
        EXPECT_EQ(Quality, "70");
    }
    // A run longer than half a second shows the panel, not before.
    ASSERT_GE(RunLasted, 0);
    // Timers are not exact, so runs of 450 to 550 ms are not judged: a run of 700 ms must show the
    // panel at 450 ms or later, one of 300 ms must leave the -1.
    if (RunLasted > 550)
        EXPECT_GE(StartShownAt, 450) << "run lasted " << RunLasted;
    else if (RunLasted < 450)
        EXPECT_EQ(StartShownAt, -1) << "run lasted " << RunLasted;
    ASSERT_FALSE(Progress.empty());
    // Equal neighbours count as sorted, so progress may repeat a value but not fall.
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    EXPECT_DOUBLE_EQ(Progress.back(), 1.0);
    EXPECT_LE(WorstGap, 50) << "events waited " << WorstGap << " ms";

    // A second run makes none.
    Made = 0;
    Asked = 0;
    List.PrepareThumbnails(true);
    ASSERT_TRUE(WaitFor([&] { return Asked > 0 && !List.FThumbnails.Creating; }, 10000));
    EXPECT_EQ(Made, 0);

    // A view change, then a refill, abort a run under way.
    for (int Way = 0; Way < 2; ++Way) {
        SCOPED_TRACE(Way);
        for (std::int64_t N : List.Model()->Items()) {
            // Filled records would leave the run nothing to make, as the second run showed, so
            // each is emptied and its row told of the change.
            Files->List[static_cast<std::size_t>(N)].FileInfo.Thumbnail = TThumbnail();
            List.Model()->ThumbnailChanged(N);
        }
        Made = 0;
        Asked = 0;
        if (Way == 1) {
            // The first pass left the list in view style 1, so the thumbnail view is set again
            // before the second pass starts its run.
            List.ChangeViewStyle(5);
            List.PrepareThumbnails(true);
        } else {
            List.PrepareThumbnails(true);
        }
        // The run handles events between files: the abort comes as one.
        QTimer Aborter;
        QObject::connect(&Aborter, &QTimer::timeout, [&] {
            // Five finished thumbnails prove that the run is under way before it is interrupted.
            if (Made < 5)
                return;
            // Stopped before the abort so that it happens once; the wait below also reads the
            // stopped timer as the sign that the abort was triggered.
            Aborter.stop();
            if (Way == 0)
                List.ChangeViewStyle(1);
            else
                List.Clear();
        });
        Aborter.start(1);
        ASSERT_TRUE(WaitFor([&] { return Made >= 5 && !Aborter.isActive() && !List.FThumbnails.Creating; }, 10000));
        // More files may be finished before the timer gets its turn, so the limit is well above 5
        // yet clearly short of all 200.
        EXPECT_LT(Made, 150);
        if (Way == 0)
            EXPECT_FALSE(List.ThumbnailsTimer()->isActive());
    }
    FreeEngineModels();
}
