// Pictures written by the real writers (ImageMagick, pbmtog3, Inkscape)
// decode to the pixels the writers' own reader gives, show in the panel
// from a FAT volume made by mkfs.fat and mcopy, and malformed ones give the
// icon frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QToolBar>
#include <QAction>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uModels.h"
#include "preview/uPreviewKinds.h"
#include "preview/uPreviewLink.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uFileList.h"
#include "ui/main/uSystemIcons.h"
#include "preview/ui/uPictureDecode.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewIcon.h"
#include "preview/ui/uPreviewFullWindow.h"
#include "preview/ui/uPreviewImage.h"
#include "preview/ui/uPreview_main.h"

namespace {

bool Have(const char* ATool)
{
    return std::system((std::string("command -v ") + ATool + " >/dev/null 2>&1").c_str()) == 0;
}

// The pictures, made once per build folder (shared by parallel runs).
std::string Pictures()
{
    static const std::string Dir = []() -> std::string {
        if (!Have("convert") || !Have("pbmtog3") || !Have("g3topbm"))
            return {};
        const std::string Out = std::string(VELMORA_BINARY_DIR) + "/test-scratch/preview/pictures";
        const std::string Script = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/preview/make-pictures.sh";
        std::filesystem::create_directories(Out + "/..");
        const std::string Make = "[ '" + Out + "/.done' -nt '" + Script + "' ] || { bash '" + Script + "' '" + Out +
                                 "' >/dev/null 2>&1 && touch '" + Out + "/.done'; }";
        if (std::system(("flock '" + Out + ".lock' -c \"" + Make + "\"").c_str()) != 0)
            return {};
        return Out;
    }();
    return Dir;
}

std::vector<std::uint8_t> Bytes(const std::string& APath)
{
    std::ifstream In(APath, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

struct TPictureCase {
    const char* File;
    bool OnWhite;   // drawn on white (GIF, PNG)
    int Tolerance;  // largest channel difference allowed (0: exact)
    // The reference: the file's own pixels as ImageMagick reads them, or
    // (PSD, whose composite ImageMagick reads back mixed with white) the
    // source picture that was written.
    const char* Reference = nullptr;
};

// Compares the decoded picture with the reference RGBA dump; pixels that
// are fully transparent in the reference compare by alpha only.
void ExpectPixels(const QImage& AImage, const std::vector<std::uint8_t>& ARef, bool AOnWhite, int ATolerance)
{
    const QImage Got = AImage.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(static_cast<std::size_t>(Got.width()) * Got.height() * 4, ARef.size()) << Got.width() << "x" << Got.height();
    int Worst = 0;
    double Sum = 0;
    for (int Y = 0; Y < Got.height(); ++Y) {
        const std::uint8_t* Line = Got.constScanLine(Y);
        for (int X = 0; X < Got.width(); ++X) {
            const std::uint8_t* G = Line + X * 4;
            const std::uint8_t* R = ARef.data() + (static_cast<std::size_t>(Y) * Got.width() + X) * 4;
            int Expected[4] = {R[0], R[1], R[2], R[3]};
            if (AOnWhite) {
                for (int C = 0; C < 3; ++C)
                    Expected[C] = (R[C] * R[3] + 255 * (255 - R[3]) + 127) / 255;
                Expected[3] = 255;
            }
            // Colours count by how much of them shows (premultiplied), so
            // that readers that premultiply compare alike.
            for (int C = 0; C < 3; ++C) {
                const int A = Expected[3];
                const int D = std::abs((G[C] * A + 127) / 255 - (Expected[C] * A + 127) / 255);
                Worst = std::max(Worst, D);
                Sum += D;
            }
            Worst = std::max(Worst, std::abs(G[3] - Expected[3]));
        }
    }
    EXPECT_LE(Worst, ATolerance);
    EXPECT_LE(Sum / (Got.width() * Got.height() * 3.0), ATolerance == 0 ? 0.0 : std::max(2.0, ATolerance / 2.0));
}

// JPEG and JPEG-in-TIFF are lossy (two decoders may round apart); the
// Photo CD colours follow Kodak's PhotoYCC matrix, which ImageMagick's own
// YCC table does not quite match.
const TPictureCase PictureCases[] = {
    {"a.bmp", false, 0},   {"a.dib", false, 0},   {"a.rle", false, 0},  {"a.gif", true, 1},
    {"a.ico", false, 1},   {"a.jpg", false, 3},   {"a.jpeg", false, 3}, {"a.jpe", false, 3},
    {"a.jfif", false, 3},  {"a.png", true, 1},    {"a.pbm", false, 0},  {"a.pgm", false, 0},
    {"a.ppm", false, 0},   {"a.pcx", false, 0},   {"a.pcc", false, 0},  {"a.scr", false, 0},
    {"a.sgi", false, 0},   {"a.rgb", false, 0},   {"a.rgba", false, 0}, {"a.bw", false, 0},
    {"a.psd", false, 0, "src.png"}, {"a.pdd", false, 0, "src.png"},  {"a.tga", false, 0},  {"a.vda", false, 0},
    {"a.icb", false, 0},   {"a.vst", false, 0},   {"a.win", false, 0},  {"a.tif", false, 0},
    {"lzw.tif", false, 0}, {"zip.tiff", false, 0}, {"jpeg.tif", false, 3}, {"a.g4", false, 0},
    {"a.fax", false, 0},   {"a.pcd", false, 80},  {"a.g3", false, 0},
};

}  // namespace

TEST(PreviewPictures, EveryFormatDecodesToTheWritersPixels)
{
    EnsureApp();
    const std::string Dir = Pictures();
    if (Dir.empty())
        VELMORA_SKIP_MISSING() << "needs ImageMagick and netpbm";
    for (const TPictureCase& C : PictureCases) {
        SCOPED_TRACE(C.File);
        TDecodedPicture Picture;
        ASSERT_TRUE(DecodePictureBytes(Bytes(Dir + "/" + C.File), GetPreviewExtension(C.File), {}, Picture));
        ExpectPixels(Picture.Image, Bytes(Dir + "/" + (C.Reference ? C.Reference : C.File) + ".ref"), C.OnWhite,
                     C.Tolerance);
        EXPECT_EQ(Picture.OriginalSize, Picture.Image.size());
    }
}

TEST(PreviewPictures, EmfShowsAtItsFrameSize)
{
    EnsureApp();
    const std::string Dir = Pictures();
    if (Dir.empty() || !std::filesystem::exists(Dir + "/a.emf"))
        VELMORA_SKIP_MISSING() << "needs ImageMagick, netpbm and inkscape";
    const std::vector<std::uint8_t> Emf = Bytes(Dir + "/a.emf");
    TDecodedPicture Picture;
    ASSERT_TRUE(DecodePictureBytes(Emf, "emf", {}, Picture));
    // The header's frame (0.01 mm) at its device's pixels per millimetre.
    const auto I32 = [&](std::size_t At) {
        return static_cast<std::int32_t>(Emf[At] | Emf[At + 1] << 8 | Emf[At + 2] << 16 | Emf[At + 3] << 24);
    };
    const double W = (I32(32) - I32(24)) * static_cast<double>(I32(72)) / (I32(80) * 100.0);
    const double H = (I32(36) - I32(28)) * static_cast<double>(I32(76)) / (I32(84) * 100.0);
    EXPECT_NEAR(Picture.Image.width(), W, 1);
    EXPECT_NEAR(Picture.Image.height(), H, 1);
    // The red circle is in the middle, the blue rectangle at the edge of
    // the 200 x 120 drawing.
    const int PW = Picture.Image.width(), PH = Picture.Image.height();
    const QColor Middle = Picture.Image.pixelColor(PW / 2, PH / 2);
    const QColor Edge = Picture.Image.pixelColor(PW * 15 / 200, PH * 15 / 120);
    EXPECT_GT(Middle.red(), 150);
    EXPECT_LT(Middle.blue(), 100);
    EXPECT_GT(Edge.blue(), 150);
}

TEST(PreviewPictures, MalformedFilesAreRefused)
{
    EnsureApp();
    const std::string Dir = Pictures();
    if (Dir.empty())
        VELMORA_SKIP_MISSING() << "needs ImageMagick and netpbm";
    int Count = 0;
    for (const auto& E : std::filesystem::directory_iterator(Dir)) {
        const std::string Name = E.path().filename().string();
        if (Name.rfind("bad-", 0) != 0)
            continue;
        SCOPED_TRACE(Name);
        ++Count;
        TDecodedPicture Picture;
        const bool Ok = DecodePictureBytes(Bytes(E.path().string()), GetPreviewExtension(Name), {}, Picture);
        // A truncated file may still give its first rows; nothing else.
        if (Name.rfind("bad-truncated", 0) != 0)
            EXPECT_FALSE(Ok);
    }
    EXPECT_GE(Count, 12);
}

// A cut picture decoded right after another picture of the same size and
// format (whose freed memory a careless reader hands back) is refused, or
// shows pixels of its own (as its whole file decodes them) and one fill
// colour; the thumbnail decode the same. Pictures 64 x 48, written by
// ImageMagick at test time.
TEST(PreviewPictures, CutPicturesShowOnlyTheirOwnRows)
{
    EnsureApp();
    if (!Have("convert"))
        VELMORA_SKIP_MISSING() << "needs ImageMagick";
    const std::string Dir = std::string(VELMORA_BINARY_DIR) + "/test-scratch/preview/cut-pictures";
    std::filesystem::create_directories(Dir);
    struct TCase {
        const char* File;
        const char* Options;  // ImageMagick's, before the output name
        int Tolerance;        // lossy formats decode a cut block apart
        int LooseRows;        // rows the cut may leave part decoded (a JPEG block row)
    };
    const TCase Cases[] = {
        {"b1.bmp", "-monochrome bmp3:", 0, 0},       {"b4.bmp", "-colors 16 bmp3:", 0, 0},
        {"b8.bmp", "-type Palette bmp3:", 0, 0},     {"b24.bmp", "-type TrueColor bmp3:", 0, 0},
        {"b32.bmp", "-type TrueColorAlpha bmp:", 0, 0}, {"rle8.bmp", "-type Palette -compress RLE bmp3:", 0, 0},
        {"a.psd", "", 0, 0},                         {"a.jpg", "-quality 90 ", 4, 16},
        {"a.gif", "", 0, 0},                         {"a.pcx", "pcx:", 0, 0},
        {"a.sgi", "sgi:", 0, 0},                     {"rle.sgi", "-compress RLE sgi:", 0, 0},
        {"a.tga", "tga:", 0, 0},                     {"rle.tga", "-compress RLE tga:", 0, 0},
        {"a.tif", "-compress None ", 0, 0},          {"lzw.tif", "-compress LZW ", 0, 0},
        {"a.png", "", 0, 0},
    };
    // Two sources of the same size: the picture cut, and a noisy other one
    // decoded just before it.
    const std::string Make =
        "cd '" + Dir + "' && convert -size 64x48 gradient:yellow-navy -depth 8 own.png && "
        "convert -size 64x48 xc: +noise Random -depth 8 other.png";
    ASSERT_EQ(std::system(Make.c_str()), 0);
    for (const TCase& C : Cases) {
        for (const char* Source : {"own", "other"}) {
            const std::string Cmd = "cd '" + Dir + "' && convert " + Source + ".png " + C.Options + Source + "-" + C.File;
            ASSERT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
        }
    }
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        const std::vector<std::uint8_t> Whole = Bytes(Dir + "/own-" + C.File);
        const std::vector<std::uint8_t> Other = Bytes(Dir + "/other-" + C.File);
        const std::string Ext = GetPreviewExtension(C.File);
        for (const QSize Thumb : {QSize(), QSize(8, 6)}) {
            TPictureDecodeOptions Options;
            Options.ThumbnailSize = Thumb;
            TDecodedPicture Full;
            ASSERT_TRUE(DecodePictureBytes(Whole, Ext, Options, Full));
            const QImage Reference = Full.Image.convertToFormat(QImage::Format_RGBA8888);
            for (const double Part : {0.25, 0.5, 0.8, 0.97}) {
                const std::size_t Cut = static_cast<std::size_t>(Whole.size() * Part);
                SCOPED_TRACE(testing::Message() << "cut at " << Cut << " of " << Whole.size()
                                                << (Thumb.isEmpty() ? "" : ", thumbnail"));
                TDecodedPicture Before, Picture;
                ASSERT_TRUE(DecodePictureBytes(Other, Ext, Options, Before));
                Before = TDecodedPicture();
                const std::vector<std::uint8_t> Bytes(Whole.begin(), Whole.begin() + static_cast<long>(Cut));
                if (!DecodePictureBytes(Bytes, Ext, Options, Picture))
                    continue;  // refused
                const QImage Got = Picture.Image.convertToFormat(QImage::Format_RGBA8888);
                ASSERT_EQ(Got.size(), Reference.size());
                // Every pixel is the whole file's own, or the one fill.
                std::optional<QRgb> Fill;
                int LooseRows = 0;
                for (int Y = 0; Y < Got.height(); ++Y) {
                    int Strange = 0;
                    for (int X = 0; X < Got.width(); ++X) {
                        const QRgb G = Got.pixel(X, Y), R = Reference.pixel(X, Y);
                        const auto Near = [&](QRgb A, QRgb B) {
                            return std::abs(qRed(A) - qRed(B)) <= C.Tolerance &&
                                   std::abs(qGreen(A) - qGreen(B)) <= C.Tolerance &&
                                   std::abs(qBlue(A) - qBlue(B)) <= C.Tolerance && qAlpha(A) == qAlpha(B);
                        };
                        if (Near(G, R))
                            continue;
                        if (!Fill)
                            Fill = G;
                        if (!Near(G, *Fill))
                            ++Strange;
                    }
                    if (Strange > 0)
                        ++LooseRows;
                }
                EXPECT_LE(LooseRows, C.LooseRows);
            }
        }
    }
}

// The panel over a FAT volume holding every picture: each shows in the
// picture frame, the malformed ones in the icon frame.
TEST(PreviewPictures, PanelShowsEachFromAFatVolume)
{
    EnsureApp();
    const std::string Dir = Pictures();
    if (Dir.empty() || !Have("mkfs.fat") || !Have("mcopy"))
        VELMORA_SKIP_MISSING() << "needs ImageMagick, netpbm, mkfs.fat and mtools";
    TScratchDir Scratch("preview-fat");
    const std::string Img = (Scratch / "pictures.img").string();
    std::string Copy = "MTOOLS_SKIP_CHECK=1 mcopy -i '" + Img + "'";
    for (const auto& E : std::filesystem::directory_iterator(Dir)) {
        const std::string Name = E.path().filename().string();
        if (Name.find(".ref") == std::string::npos && Name != "src.png" && Name[0] != '.')
            Copy += " '" + E.path().string() + "'";
    }
    ASSERT_EQ(std::system(("PATH=$PATH:/usr/sbin mkfs.fat -C -F 32 '" + Img + "' 65536 >/dev/null && " + Copy +
                           " ::/ >/dev/null")
                              .c_str()),
              0);
    TEngineModelsInMemory Models;
    const int Drive = MountAndAnalyse(Img);
    ASSERT_GE(Drive, 0);
    PreviewLink.ResetToDefaults();
    TfrPreview Panel(nullptr);
    // The icon frame shows the icon of the item selected in the file list.
    Panel.OnGetSelectedIconIndex = [](bool) { return 0; };
    Panel.resize(500, 400);
    Panel.show();
    int Shown = 0, Refused = 0;
    ASSERT_GT(Files->List.size(), 40u);
    for (std::size_t N = 0; N < Files->List.size(); ++N) {
        const TFileInfo& F = Files->List[N].FileInfo;
        if (F.blnFolder || F.aDriveNumber != Drive || GetPreviewKind(F.strName) != TPreviewKind::pkImage)
            continue;
        SCOPED_TRACE(F.strName);
        bool Finished = false;
        Panel.frPreview_main->OnPreviewFinish = [&](std::int32_t) { Finished = true; };
        Panel.PreviewFile(static_cast<int>(N), false);
        ASSERT_TRUE(WaitFor([&] { return Finished; }, 5000));
        const bool Bad = F.strName.rfind("bad-", 0) == 0 && F.strName.rfind("bad-truncated", 0) != 0;
        if (Bad) {
            EXPECT_EQ(Panel.frPreview_main->FPreviewType, TPreviewType::ptClear);
            EXPECT_TRUE(Panel.frPreview_main->frPreviewIcon->isVisible());
            ++Refused;
        } else if (F.strName.rfind("bad-", 0) != 0) {
            EXPECT_EQ(Panel.frPreview_main->FPreviewType, TPreviewType::ptImage);
            EXPECT_TRUE(Panel.tbImage->isVisible());
            ++Shown;
        }
    }
    EXPECT_GE(Shown, 36);
    EXPECT_GE(Refused, 9);

    // Placement and rotation on the last picture: the small one is centred
    // at its own size, the large one scaled.
    TfrPreviewImage* Frame = Panel.frPreview_main->frPreviewImage;
    for (std::size_t N = 0; N < Files->List.size(); ++N) {
        const std::string& Name = Files->List[N].FileInfo.strName;
        if (Name != "small.png" && Name != "a.png")
            continue;
        bool Finished = false;
        Panel.frPreview_main->OnPreviewFinish = [&](std::int32_t) { Finished = true; };
        Panel.PreviewFile(static_cast<int>(N), false);
        ASSERT_TRUE(WaitFor([&] { return Finished; }, 5000));
        Wait(20);
        const QSize Shown2 = Frame->imgMain->pixmap().size();
        // The backdrop is the shown picture's size plus 3 pixels.
        const auto backdropFits = [Frame] {
            const QSize Pic = Frame->imgMain->pixmap().size(), Back = Frame->imgBack->pixmap().size();
            return std::abs(Back.width() - Pic.width() - 3) <= 1 && std::abs(Back.height() - Pic.height() - 3) <= 1;
        };
        EXPECT_TRUE(backdropFits());
        if (Name == "small.png") {
            EXPECT_FALSE(Frame->Stretch());
            EXPECT_EQ(Shown2, QSize(100, 75));
            // Drawn: a faded edge at the right and below, none at the left
            // or above.
            const QImage Drawn = Frame->grab().toImage();
            const QRect Pic(Frame->imgMain->x() + (Frame->imgMain->width() - 100) / 2,
                            Frame->imgMain->y() + (Frame->imgMain->height() - 75) / 2, 100, 75);
            const QColor Bg = Drawn.pixelColor(1, 1);
            const auto darker = [&](int X, int Y) { return Drawn.pixelColor(X, Y).lightness() < Bg.lightness(); };
            EXPECT_TRUE(darker(Pic.right() + 2, Pic.center().y()));
            EXPECT_TRUE(darker(Pic.center().x(), Pic.bottom() + 2));
            EXPECT_EQ(Drawn.pixelColor(Pic.left() - 3, Pic.center().y()), Bg);
            EXPECT_EQ(Drawn.pixelColor(Pic.center().x(), Pic.top() - 3), Bg);
            EXPECT_EQ(Drawn.pixelColor(Pic.right() + 6, Pic.center().y()), Bg);
        } else {
            EXPECT_TRUE(Frame->Stretch());
            EXPECT_NEAR(static_cast<double>(Shown2.width()) / Shown2.height(), 640.0 / 480.0, 0.02);
            const QImage Before = Frame->Picture();
            Panel.Action("actRotate90Right")->trigger();
            const QImage After = Frame->Picture();
            ASSERT_EQ(After.size(), QSize(480, 640));
            // The backdrop turns with the picture.
            EXPECT_LT(Frame->imgBack->pixmap().width(), Frame->imgBack->pixmap().height());
            EXPECT_TRUE(backdropFits());
            // Clockwise: the top-left pixel goes to the top-right corner.
            EXPECT_EQ(After.pixel(479, 0), Before.pixel(0, 0));
            EXPECT_EQ(After.pixel(0, 639), Before.pixel(639, 479));
        }
    }
    Panel.ClearPreview();
    FreeEngineModels();
}

// Screenshots to look at, saved into VELMORA_PREVIEW_SCREENSHOTS: a PNG in
// the pane with its rotate tools, the full-window preview, the thumbnail
// view of a folder of photos.
TEST(PreviewPictures, Screenshots)
{
    const char* Out = std::getenv("VELMORA_PREVIEW_SCREENSHOTS");
    if (!Out)
        GTEST_SKIP() << "VELMORA_PREVIEW_SCREENSHOTS not set";
    EnsureApp();
    const std::string Dir = Pictures();
    if (Dir.empty() || !Have("mkfs.fat") || !Have("mcopy"))
        VELMORA_SKIP_MISSING() << "needs ImageMagick, netpbm, mkfs.fat and mtools";
    TScratchDir Scratch("preview-shots");
    const std::string Img = (Scratch / "shots.img").string();
    const std::string Photos = (Scratch / "photos").string();
    std::filesystem::create_directories(Photos);
    const std::string Make =
        "cd '" + Photos + "' && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do convert -size 400x300 plasma:fractal -seed $i "
        "photo$i.jpg; done && cp '" + Dir + "/a.png' picture.png && PATH=$PATH:/usr/sbin mkfs.fat -C -F 32 '" + Img +
        "' 65536 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + Img + "' '" + Photos + "'/* ::/";
    ASSERT_EQ(std::system(Make.c_str()), 0);
    // The program's shared icon lists, as the window makes them.
    TfrGeneral General;
    TSystemIcons Icons;
    frGeneral = &General;
    SystemIcons = &Icons;
    Icons.CreateSystemImageList();
    ModelIcons.GetFileIcon = [&](const std::string& AName, bool ADeleted) { return Icons.GetFileIcon(AName, ADeleted); };
    TEngineModelsInMemory Models;
    const int Drive = MountAndAnalyse(Img);
    ASSERT_GE(Drive, 0);
    PreviewLink.ResetToDefaults();
    int Png = -1, Root = -1;
    for (std::size_t N = 0; N < Files->List.size(); ++N) {
        const TFileInfo& F = Files->List[N].FileInfo;
        if (F.strName == "picture.png")
            Png = static_cast<int>(N);
        if (TFiles::IsRootDir(F) && F.aDriveNumber == Drive)
            Root = static_cast<int>(N);
    }
    ASSERT_GE(Png, 0);
    ASSERT_GE(Root, 0);
    TfrPreview Panel(nullptr);
    Panel.resize(420, 380);
    Panel.show();
    bool Finished = false;
    Panel.frPreview_main->OnPreviewFinish = [&](std::int32_t) { Finished = true; };
    Panel.PreviewFile(Png, false);
    ASSERT_TRUE(WaitFor([&] { return Finished; }, 5000));
    Wait(100);
    EXPECT_TRUE(Panel.grab().save(QString::fromUtf8(Out) + "/preview-pane.png"));

    TfPreviewFullWindow Full(Png, false);
    Full.resize(1024, 768);
    Full.show();
    ASSERT_TRUE(WaitFor([&] { return Full.frPreview->frPreview_main->FPreviewType == TPreviewType::ptImage; }, 5000));
    Wait(300);
    EXPECT_TRUE(Full.grab().save(QString::fromUtf8(Out) + "/preview-full-window.png"));
    Full.hide();

    TfrFileList List(nullptr);
    List.resize(760, 520);
    List.show();
    List.OnGetThumbnail = [&](int N, bool& ByPreview) { return Panel.GetThumbnail(N, ByPreview); };
    List.ChangeViewStyle(5);
    ASSERT_TRUE(List.AddFilesToList(Root, -1, false));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (std::int64_t N : List.Model()->Items())
                if (!Files->List[static_cast<std::size_t>(N)].FileInfo.blnFolder &&
                    !Files->List[static_cast<std::size_t>(N)].FileInfo.Thumbnail.Received)
                    return false;
            return !List.FThumbnails.Creating;
        },
        10000));
    List.IconView()->scrollToTop();
    Wait(200);
    EXPECT_TRUE(List.grab().save(QString::fromUtf8(Out) + "/thumbnails.png"));
    FreeEngineModels();
    ModelIcons.GetFileIcon = nullptr;
    SystemIcons = nullptr;
    frGeneral = nullptr;
}
