// The media reader over clips made by ffmpeg, sox and lame: durations as
// ffprobe gives them, the thumbnail picture as ffmpeg decodes it at the
// same time, and found media that name other files or addresses open
// nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uMediaPlayer.h"
#include "preview/uMediaReader.h"

using DiskToolsTest::HaveTool;

namespace {

std::string Quote(const std::string& AText) { return "'" + AText + "'"; }

bool Sh(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& ACommand)
{
    std::string out;
    if (FILE* p = ::popen(ACommand.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TMediaInput InputOver(const std::vector<std::uint8_t>& ABytes, int* AReads = nullptr)
{
    TMediaInput in;
    in.Size = static_cast<std::int64_t>(ABytes.size());
    in.ReadAt = [&ABytes, AReads](std::int64_t APos, void* ABuffer, std::int64_t ACount) -> std::int64_t {
        if (AReads)
            ++*AReads;
        if (APos < 0 || APos >= static_cast<std::int64_t>(ABytes.size()))
            return 0;
        const std::int64_t n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(ABytes.size()) - APos);
        std::memcpy(ABuffer, ABytes.data() + APos, static_cast<std::size_t>(n));
        return n;
    };
    return in;
}

struct TClip {
    const char* Name;
    const char* Args;  // ffmpeg output options (the inputs are a test picture and a tone)
    bool Video;
};

const char* const VideoIn = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
const char* const AudioIn = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";

}  // namespace

TEST(MediaReader, DurationsAndThumbnailsAgreeWithFfmpeg)
{
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg and ffprobe (package ffmpeg)";
    TScratchDir dir("media");
    const TClip clips[] = {
        {"a.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", true},
        {"a.avi", "-c:v mpeg4 -c:a mp2", true},
        {"a.mkv", "-c:v libx264 -pix_fmt yuv420p -c:a libvorbis", true},
        {"a.mov", "-c:v libx264 -pix_fmt yuv420p -c:a aac", true},
        {"a.mpg", "-c:v mpeg2video -c:a mp2 -f mpeg", true},
        {"a.flv", "-c:v flv -c:a libmp3lame -ar 44100", true},
        {"a.wmv", "-c:v wmv2 -c:a wmav2", true},
        {"a.3gp", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1", true},
        {"a.ts", "-c:v mpeg2video -c:a mp2", true},
        {"a.vob", "-c:v mpeg2video -c:a ac3 -f vob", true},
        {"a.wav", "-c:a pcm_s16le", false},
        {"a.flac", "-c:a flac", false},
        {"a.ogg", "-c:a libvorbis", false},
        {"a.m4a", "-c:a aac", false},
        {"a.ac3", "-c:a ac3", false},
        {"a.mp2", "-c:a mp2", false},
        {"a.wma", "-c:a wmav2", false},
    };
    for (const TClip& c : clips) {
        SCOPED_TRACE(c.Name);
        const std::string path = (dir / c.Name).string();
        ASSERT_TRUE(Sh("ffmpeg -y -hide_banner " + std::string(c.Video ? VideoIn : "") + AudioIn +
                        (c.Video ? "-map 0:v -map 1:a " : "") + c.Args + " " + Quote(path)));
        const std::vector<std::uint8_t> bytes = ReadWhole(path);
        TMediaFile media;
        ASSERT_TRUE(media.Open(InputOver(bytes))) << media.ErrorText();
        const double want =
            std::stod(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path)));
        EXPECT_NEAR(media.DurationMicroseconds() / 1e6, want, 1e-6);
        EXPECT_TRUE(media.HasAudio());
        EXPECT_EQ(media.HasVideo(), c.Video);
        if (!c.Video)
            continue;
        const std::int64_t target = MediaThumbnailTarget(media.VideoDurationMicroseconds());
        TMediaPicture picture;
        ASSERT_TRUE(media.DecodePictureAt(target, picture));
        ASSERT_EQ(picture.Width, 160);
        ASSERT_EQ(picture.Height, 120);
        char ss[32];
        std::snprintf(ss, sizeof ss, "%.6f", target / 1e6);
        // -ss after the input: ffmpeg decodes from the start and drops the
        // pictures before the time (its input seek lands on a non-key frame
        // of an FLV without an index).
        const std::string raw = Output("ffmpeg -v error -i " + Quote(path) + " -ss " + std::string(ss) +
                                       " -frames:v 1 -f rawvideo -pix_fmt rgba -");
        ASSERT_EQ(raw.size(), picture.Rgba.size());
        double diff = 0;
        for (std::size_t i = 0; i < raw.size(); ++i)
            diff += std::abs(static_cast<int>(static_cast<std::uint8_t>(raw[i])) - picture.Rgba[i]);
        EXPECT_LT(diff / static_cast<double>(raw.size()), 2.0);
    }
}

TEST(MediaReader, Mp3WithAndWithoutCoverArtFromLame)
{
    if (!HaveTool("lame") || !HaveTool("sox") || !HaveTool("ffprobe") || !HaveTool("ffmpeg"))
        VELMORA_SKIP_MISSING() << "needs lame, sox and ffmpeg";
    TScratchDir dir("mp3");
    const std::string wav = (dir / "t.wav").string(), png = (dir / "c.png").string();
    ASSERT_TRUE(Sh("sox -n -r 44100 -c 2 " + Quote(wav) + " synth 2.5 sine 300"));
    ASSERT_TRUE(Sh("ffmpeg -y -f lavfi -i testsrc=size=64x64 -frames:v 1 " + Quote(png)));
    for (const bool art : {false, true}) {
        const std::string mp3 = (dir / (art ? "art.mp3" : "plain.mp3")).string();
        ASSERT_TRUE(Sh("lame --quiet " + std::string(art ? "--ti " + Quote(png) + " " : "") + Quote(wav) + " " +
                        Quote(mp3)));
        const std::vector<std::uint8_t> bytes = ReadWhole(mp3);
        TMediaFile media;
        ASSERT_TRUE(media.Open(InputOver(bytes))) << media.ErrorText();
        const double want =
            std::stod(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(mp3)));
        EXPECT_NEAR(media.DurationMicroseconds() / 1e6, want, 1e-6) << mp3;
        EXPECT_TRUE(media.HasAudio());
        EXPECT_NEAR(media.AudioDurationMicroseconds() / 1e6, want, 0.05);
        EXPECT_EQ(media.HasVideo(), art) << "the cover art is the only picture";
    }
}

// A sound stream whose frames change their channels and rate midway (two
// MP3 streams joined, stereo then mono, as a damaged or spliced file has
// them): playback follows each frame's own layout (a resampler kept from
// the first frame read the second channel of a mono frame).
TEST(MediaReader, SoundThatChangesItsLayoutMidwayPlays)
{
    if (!HaveTool("ffmpeg"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg";
    TScratchDir dir("layout-change");
    const std::string stereo = (dir / "s.mp3").string(), mono = (dir / "m.mp3").string();
    ASSERT_TRUE(Sh("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3 -ac 2 -c:a libmp3lame " +
                   Quote(stereo)));
    ASSERT_TRUE(Sh("ffmpeg -y -f lavfi -i sine=frequency=300:sample_rate=22050:duration=1 -ac 1 -c:a libmp3lame " +
                   Quote(mono)));
    std::vector<std::uint8_t> bytes = ReadWhole(stereo);
    const std::vector<std::uint8_t> second = ReadWhole(mono);
    bytes.insert(bytes.end(), second.begin(), second.end());
    TMediaFile media;
    const TMediaInput input = InputOver(bytes);
    ASSERT_TRUE(media.Open(input)) << media.ErrorText();
    media.SetSoundFormat(48000, 2);
    ASSERT_TRUE(media.SeekTo(0));
    TMediaPicture picture;
    std::vector<std::int16_t> sound, all;
    bool got = false;
    std::int64_t at = 0;
    for (int i = 0; i < 1000 && media.ReadNext(picture, got, sound, at); ++i) {
        all.insert(all.end(), sound.begin(), sound.end());
        sound.clear();
    }
    // Both parts play: about 1.3 seconds of stereo at 48 kHz.
    EXPECT_GT(all.size(), 2u * 48000 * 11 / 10);
    EXPECT_LT(all.size(), 2u * 48000 * 16 / 10);
}

// A WAV header's sample rate is the source's word: one of a gigahertz (a
// fuzzed input) would make the resampler build a filter table of 1.5 GB.
// Rates above 768 kHz play no sound; the same file at its own rate plays.
TEST(MediaReader, SoundAtAnImpossibleRatePlaysNothing)
{
    if (!HaveTool("ffmpeg"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg";
    TScratchDir dir("wav-rate");
    const std::string wav = (dir / "tone.wav").string();
    ASSERT_TRUE(Sh("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 -ac 1 -c:a pcm_s16le "
                   "-bitexact " + Quote(wav)));
    const std::vector<std::uint8_t> real = ReadWhole(wav);
    ASSERT_GT(real.size(), 44u);
    ASSERT_EQ(std::memcmp(real.data() + 12, "fmt ", 4), 0);
    const auto playedSamples = [](const std::vector<std::uint8_t>& ABytes) {
        TMediaFile media;
        const TMediaInput input = InputOver(ABytes);
        if (!media.Open(input))
            return std::size_t(0);
        media.SetSoundFormat(48000, 2);
        media.SeekTo(0);
        TMediaPicture picture;
        std::vector<std::int16_t> sound;
        std::size_t all = 0;
        bool got = false;
        std::int64_t at = 0;
        for (int i = 0; i < 1000 && media.ReadNext(picture, got, sound, at); ++i) {
            all += sound.size();
            sound.clear();
        }
        return all;
    };
    EXPECT_GT(playedSamples(real), 2u * 48000 * 4 / 10);
    std::vector<std::uint8_t> fast = real;
    const std::uint32_t rate = 1040195392, bytesPerSecond = rate * 2;
    std::memcpy(fast.data() + 24, &rate, 4);  // little-endian, as the header is
    std::memcpy(fast.data() + 28, &bytesPerSecond, 4);
    const auto peakKiB = [] {
        struct rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss);
    };
    const double before = peakKiB();
    EXPECT_EQ(playedSamples(fast), 0u);
    EXPECT_LT(peakKiB() - before, 200 * 1024 * VelmoraTest::SanitizerMemoryFactor);
}

// Playback reads every picture ffprobe counts, the delayed ones that the
// decoder hands out all at once at the end of the stream included (one
// read kept only the last of them).
TEST(MediaReader, PlaybackReadsEveryPicture)
{
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg and ffprobe";
    TScratchDir dir("every-picture");
    const char* clips[][2] = {
        {"b.mp4", "-c:v libx264 -bf 3 -pix_fmt yuv420p"},
        {"b.avi", "-c:v mpeg4 -bf 2"},
    };
    for (const auto& [name, codec] : clips) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        ASSERT_TRUE(Sh(std::string("ffmpeg -y -f lavfi -i testsrc=size=96x64:rate=25:duration=3 ") + codec + " " +
                       Quote(path)));
        const int expected = std::atoi(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                              "stream=nb_read_frames -of csv=p=0 " + Quote(path)).c_str());
        ASSERT_GT(expected, 50);
        const std::vector<std::uint8_t> bytes = ReadWhole(path);
        TMediaFile media;
        const TMediaInput input = InputOver(bytes);
        ASSERT_TRUE(media.Open(input)) << media.ErrorText();
        TMediaPicture picture;
        std::vector<std::int16_t> sound;
        std::int64_t at = 0, last = -1;
        int count = 0;
        bool got = false, more = true;
        for (int i = 0; i < 10000 && more; ++i) {
            more = media.ReadNext(picture, got, sound, at);
            if (got) {
                ++count;
                EXPECT_GT(picture.TimeMicroseconds, last);
                last = picture.TimeMicroseconds;
            }
        }
        EXPECT_EQ(count, expected);
        // The last picture, time given or not, follows the others (AVI's
        // times are its packets', one picture late).
        EXPECT_GE(last, (expected - 1) * 40000);
        EXPECT_LE(last, expected * 40000);
    }
}

TEST(MediaReader, TimeTextsAndTheThumbnailTarget)
{
    struct Case {
        std::int64_t Seconds;
        const char* Want;
    } cases[] = {{0, "00:00"}, {205, "03:25"}, {180, "03:00"}, {3723, "01:02:03"}, {3720, "01:02:00"},
                 {-5, "00:00"}, {360000, "100:00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(MediaTimeText(c.Seconds), c.Want);
    EXPECT_EQ(MediaTimeText(65, "."), "01.05");
    EXPECT_EQ(MediaThumbnailTarget(100'000'000), 1000);  // 100 s: the first picture from 1 ms
    EXPECT_EQ(MediaThumbnailTarget(0), 0);
}

TEST(MediaReader, BrokenMediaAndPlaylistsOpenNothingElse)
{
    if (!HaveTool("ffmpeg"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg (package ffmpeg)";
    TScratchDir dir("hls");
    const std::string local = (dir / "seg.ts").string();
    ASSERT_TRUE(Sh("ffmpeg -y " + std::string(VideoIn) + "-c:v mpeg2video -f mpegts " + Quote(local)));
    // A loopback listener that must see no connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    const std::string playlists[] = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:3.0,\n" + local + "\n#EXTINF:3.0,\nhttp://127.0.0.1:" + port +
            "/b.ts\n#EXT-X-ENDLIST\n",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:3.0,\nhttp://127.0.0.1:" + port + "/a.ts\n#EXT-X-ENDLIST\n",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:3.0,\nfile://" + local + "\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile '" + local + "'\n",
    };
    for (const std::string& p : playlists) {
        const std::vector<std::uint8_t> bytes(p.begin(), p.end());
        TMediaFile media;
        if (media.Open(InputOver(bytes))) {
            TMediaPicture picture;
            EXPECT_FALSE(media.DecodePictureAt(0, picture)) << p;
        }
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << p;
    }
    ::close(listener);

    // Truncated and random bytes: no media, no crash.
    std::vector<std::uint8_t> clip = ReadWhole(local);
    std::vector<std::vector<std::uint8_t>> broken = {
        std::vector<std::uint8_t>(clip.begin(), clip.begin() + 300), {}, std::vector<std::uint8_t>(4096)};
    std::uint32_t seed = 7;
    for (std::uint8_t& b : broken[2])
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (const auto& b : broken) {
        TMediaFile media;
        TMediaPicture picture;
        if (media.Open(InputOver(b))) {
            EXPECT_FALSE(media.DecodePictureAt(0, picture) && picture.Width > 0 && b.size() < 400);
        }
    }
    // An abort fails every read.
    TMediaInput aborted = InputOver(clip);
    aborted.CanAbort = [] { return true; };
    TMediaFile media;
    EXPECT_FALSE(media.Open(aborted));
}

// The player under SDL's dummy sound driver: paused, it shows the first
// picture after an open or a seek and then stands still (a paused player
// that took one picture per call played the picture on without its sound
// and ran ahead of the sound after Resume); playing, each picture shows
// when the clock reaches its time, never before.
TEST(MediaPlayer, PausedStandsStillAndPlayingKeepsPicturesWithTheClock)
{
    if (!HaveTool("ffmpeg"))
        VELMORA_SKIP_MISSING() << "needs ffmpeg";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TScratchDir dir("media-player");
    const std::string clip = (dir / "clip.mp4").string();
    ASSERT_TRUE(Sh("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i "
                   "sine=frequency=300:sample_rate=22050:duration=4 -c:v libx264 -g 100 -pix_fmt yuv420p -c:a aac "
                   "-shortest " + Quote(clip)));
    const std::vector<std::uint8_t> bytes = ReadWhole(clip);
    const TMediaInput input = InputOver(bytes);
    auto file = std::make_shared<TMediaFile>();
    ASSERT_TRUE(file->Open(input)) << file->ErrorText();
    TMediaPlayer player;
    ASSERT_TRUE(player.Open(file, true));
    const auto sleep = [](int AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); };
    // Calls AStep every 20 ms for AMs; the pictures taken.
    const auto run = [&](int AMs, const std::function<void(const TMediaPicture&)>& AStep) {
        int taken = 0;
        for (int t = 0; t < AMs; t += 20) {
            TMediaPicture picture;
            if (player.TakeDuePicture(picture)) {
                ++taken;
                AStep(picture);
            }
            sleep(20);
        }
        return taken;
    };
    std::vector<std::int64_t> shown;
    const auto note = [&](const TMediaPicture& APicture) { shown.push_back(APicture.TimeMicroseconds); };
    EXPECT_EQ(run(800, note), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], 0);
    EXPECT_EQ(player.PositionMicroseconds(), 0);

    player.Resume();
    std::int64_t worstLead = -1000000000, worstLag = 0;
    const auto check = [&](const TMediaPicture& APicture) {
        const std::int64_t position = player.PositionMicroseconds();
        worstLead = std::max(worstLead, APicture.TimeMicroseconds - position);
        worstLag = std::max(worstLag, position - APicture.TimeMicroseconds);
    };
    EXPECT_GT(run(1200, check), 10);
    EXPECT_LE(worstLead, 0) << "a picture showed before its time";
    EXPECT_LT(worstLag, 250000) << "pictures fell behind the clock";

    player.Pause();
    const std::int64_t pausedAt = player.PositionMicroseconds();
    EXPECT_GT(pausedAt, 800000);
    shown.clear();
    EXPECT_EQ(run(500, note), 0);
    EXPECT_EQ(player.PositionMicroseconds(), pausedAt);

    // A seek while paused shows the picture on show at the target (the
    // clip's one key frame is at 0: what lies between is decoded and
    // dropped), then stands still again.
    const std::pair<std::int64_t, std::int64_t> seeks[] = {{3000000, 3000000}, {2010000, 2000000}};
    for (const auto& [target, picture] : seeks) {
        SCOPED_TRACE(target);
        shown.clear();
        player.Seek(target, true);
        EXPECT_EQ(run(600, note), 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], picture);
        EXPECT_EQ(player.PositionMicroseconds(), target);
    }
    // Playing on from there keeps the pictures with the clock, which starts
    // at the target (the sound before it is cut off).
    player.Resume();
    worstLead = -1000000000;
    worstLag = 0;
    EXPECT_GT(run(800, check), 8);
    EXPECT_LE(worstLead, 0);
    EXPECT_LT(worstLag, 250000);
    EXPECT_GT(player.PositionMicroseconds(), 2400000);
    EXPECT_LT(player.PositionMicroseconds(), 3400000);

    // Sought near the end while paused, the decoder reads the rest at once;
    // play still plays that rest and then ends (it had refused to start once
    // the decoder was done, so play near the end did nothing).
    player.Pause();
    player.Seek(3900000, true);
    sleep(600);
    player.Resume();
    EXPECT_EQ(player.State(), TPlayerState::psResume);
    run(1000, [](const TMediaPicture&) {});
    EXPECT_EQ(player.State(), TPlayerState::psEnd);
    // Ended, play stays ended until a seek.
    player.Resume();
    EXPECT_EQ(player.State(), TPlayerState::psEnd);
}
