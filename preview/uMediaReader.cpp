/*
 * Reads a media file through the caller's read function with FFmpeg and gives RGBA pictures and
 * interleaved 16-bit sound. Open builds a demuxer on the callbacks ReadPacket and SeekPacket and
 * picks one sound and one video stream; the decoders are opened when first needed. DecodePictureAt
 * fetches a single picture near a time, while SeekTo and ReadNext walk through the file for
 * playing. Both ways share the demuxer's position and the video decoder, so one disturbs the
 * other. There is no lock, so calls on one object must not overlap. Times are microseconds from
 * the file's own start.
 */
#include "preview/uMediaReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int IoBufferBytes = 32768;
// Pictures larger than this are refused (a hostile header could ask for
// gigabytes of RGBA).
constexpr std::int64_t MaxPicturePixels = 8192LL * 8192LL;
// The highest sound rate resampled (768 kHz, twice the fastest studio
// rate): a header's rate of a gigahertz makes the resampler build a filter
// table of gigabytes.
constexpr int MaxSoundInRate = 768000;

// Owns one codec context, which is why it cannot be copied: two owners would free it twice. Stream
// is set only once the codec is open.
struct TDecoder {
    AVCodecContext* Codec = nullptr;
    int Stream = -1;
    TDecoder() = default;
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;
    ~TDecoder() { Free(); }
    void Free()
    {
        // This also sets Codec to null, so Free may run again and the stream can be opened anew.
        avcodec_free_context(&Codec);
        Stream = -1;
    }
};

}  // namespace

struct TMediaFile::TImpl {
    TMediaInput Input;
    // The byte offset of the next read, kept here because ReadAt takes an absolute offset.
    // SeekPacket moves it and ReadPacket advances it.
    std::int64_t Position = 0;
    AVIOContext* Io = nullptr;
    AVFormatContext* Format = nullptr;
    int AudioStream = -1;
    int VideoStream = -1;
    TDecoder Video;
    TDecoder Audio;
    SwsContext* Scaler = nullptr;
    // The scaler's own output: its vector code writes whole blocks, past
    // the last pixel of a line whose width is not a multiple of them, so
    // it gets aligned lines and spare room, and the picture takes exact rows.
    std::vector<std::uint8_t> ScaledLines;
    SwrContext* Resampler = nullptr;
    // What the resampler was made for: a stream may change its sound's
    // layout, format or rate from one frame to the next.
    int ResamplerInRate = 0, ResamplerInFormat = -1, ResamplerInChannels = 0;
    // The output format that SetSoundFormat chooses; the resampler turns every sound frame into
    // it.
    int SoundRate = 44100;
    int SoundChannels = 2;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    // Pictures that one packet gave beyond the first (the decoder's delayed
    // pictures at the end of the stream), handed out by the next reads.
    std::deque<TMediaPicture> Later;
    // Pictures beyond this number from one packet are decoded and dropped, which bounds the memory
    // they take.
    static constexpr std::size_t MaxLater = 32;
    // The time of the last converted picture, from which one without a timestamp is counted on; -1
    // when there is none since the last seek.
    std::int64_t LastPictureTime = -1;

    ~TImpl() { Close(); }

    // Leaves the pointers null and the indexes at -1, so it may run twice, on a half-finished
    // Open, or before a new one.
    void Close()
    {
        Video.Free();
        Audio.Free();
        sws_freeContext(Scaler);
        Scaler = nullptr;
        swr_free(&Resampler);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        // The demuxer goes before Io, which it may still use while closing. This also makes Format
        // null, which is what IsOpen looks at.
        if (Format != nullptr)
            avformat_close_input(&Format);
        if (Io != nullptr) {
            // The buffer is freed through Io because the library may have replaced the one Open
            // allocated; avio_context_free does not free it.
            av_freep(&Io->buffer);
            avio_context_free(&Io);
        }
        AudioStream = VideoStream = -1;
        Later.clear();
    }

    // Feeds the demuxer from Position. An abort, a read error and the end of the data give
    // different codes, so an aborted read does not look like a short file.
    static int ReadPacket(void* AOpaque, std::uint8_t* ABuffer, int ASize)
    {
        auto* self = static_cast<TImpl*>(AOpaque);
        try {
            if (self->Input.CanAbort && self->Input.CanAbort())
                return AVERROR_EXIT;
            if (self->Position >= self->Input.Size || ASize <= 0)
                return AVERROR_EOF;
            const std::int64_t want = std::min<std::int64_t>(ASize, self->Input.Size - self->Position);
            const std::int64_t got = self->Input.ReadAt(self->Position, ABuffer, want);
            if (got < 0)
                return AVERROR(EIO);
            // FFmpeg expects an end code and not a count of 0 when no more bytes come.
            if (got == 0)
                return AVERROR_EOF;
            // Capped in case the reader reports more than was asked for, which would carry
            // Position past the bytes in the buffer.
            const std::int64_t n = std::min(got, want);
            self->Position += n;
            return static_cast<int>(n);
        } catch (...) {
            // An exception must not travel through the library's C code, so it becomes a read
            // error.
            return AVERROR(EIO);
        }
    }

    static std::int64_t SeekPacket(void* AOpaque, std::int64_t AOffset, int AWhence)
    {
        auto* self = static_cast<TImpl*>(AOpaque);
        // The library asks for the size through the same callback; Position must not move then.
        if (AWhence & AVSEEK_SIZE)
            return self->Input.Size;
        if (self->Input.CanAbort && self->Input.CanAbort())
            return -1;
        std::int64_t base = 0;
        // AVSEEK_FORCE is only a hint added to the origin, so it is masked out before the
        // comparison.
        switch (AWhence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = self->Position; break;
        case SEEK_END: base = self->Input.Size; break;
        default: return -1;
        }
        // The first test avoids overflow in the sum; a negative offset cannot overflow, as base is
        // never negative. A position past the end is accepted, and the next read reports the end.
        if ((AOffset > 0 && base > INT64_MAX - AOffset) || base + AOffset < 0)
            return -1;
        self->Position = base + AOffset;
        return self->Position;
    }

    // Nested opens (playlists, references to other files, data references)
    // are refused: a found file never makes the library open anything.
    static int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR(EPERM);
    }

    // On failure Codec is null again, so callers pass over this stream and may try again later.
    bool OpenDecoder(int AStream, TDecoder& ADecoder)
    {
        if (AStream < 0)
            return false;
        const AVCodecParameters* par = Format->streams[AStream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr)
            return false;
        ADecoder.Codec = avcodec_alloc_context3(codec);
        if (ADecoder.Codec == nullptr || avcodec_parameters_to_context(ADecoder.Codec, par) < 0 ||
            avcodec_open2(ADecoder.Codec, codec, nullptr) < 0) {
            avcodec_free_context(&ADecoder.Codec);
            return false;
        }
        ADecoder.Stream = AStream;
        return true;
    }

    // Some containers start their timestamps above 0. With a start of 1.4 s, a seek to 2.0 s must
    // ask the demuxer for 3.4 s, and FrameTime takes the 1.4 s off again.
    std::int64_t StartMicroseconds() const
    {
        return Format->start_time == AV_NOPTS_VALUE ? 0 : Format->start_time;
    }

    // Converts from the stream's own units: 180000 in a time base of 1/90000 are 2000000
    // microseconds. A stream without a duration takes the whole file's, and 0 means unknown or no
    // stream.
    std::int64_t StreamDuration(int AStream) const
    {
        if (AStream < 0)
            return 0;
        const AVStream* s = Format->streams[AStream];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            return av_rescale_q(s->duration, s->time_base, AVRational{1, AV_TIME_BASE});
        return Format->duration == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, Format->duration);
    }

    // With a time base of 1/90000 and a start of 1.4 s, a timestamp of 306000 is 3.4 s and gives
    // 2000000. A frame without any timestamp gives 0, which ToPicture tests for beforehand.
    std::int64_t FrameTime(const AVFrame* AFrame, int AStream) const
    {
        std::int64_t ts = AFrame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE)
            ts = AFrame->pts;
        if (ts == AV_NOPTS_VALUE)
            return 0;
        return av_rescale_q(ts, Format->streams[AStream]->time_base, AVRational{1, AV_TIME_BASE}) -
               StartMicroseconds();
    }

    // Converts a decoded frame to tightly packed RGBA of the same size and gives it a time.
    // Video.Stream must be set, so the video decoder has to be open.
    bool ToPicture(const AVFrame* AFrame, TMediaPicture& APicture)
    {
        const int w = AFrame->width, h = AFrame->height;
        // The product is taken in 64 bits so that it cannot wrap, and tested before any buffer is
        // sized. The cap of 67108864 pixels means at most 256 MiB of RGBA.
        if (w <= 0 || h <= 0 || static_cast<std::int64_t>(w) * h > MaxPicturePixels)
            return false;
        // The context is reused while size and format stay the same and replaced when the stream
        // changes them, so the old pointer must not be used after this call.
        Scaler = sws_getCachedContext(Scaler, w, h, static_cast<AVPixelFormat>(AFrame->format), w, h,
                                      AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (Scaler == nullptr)
            return false;
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        // Rounds a row up to a multiple of 64 bytes: 100 pixels are 400 bytes and get a stride of
        // 448. The copy below leaves the 48 spare bytes behind.
        const std::size_t stride = (row + 63) / 64 * 64;
        constexpr std::size_t Spare = 4096;
        ScaledLines.assign(stride * static_cast<std::size_t>(h) + Spare, 0);
        std::uint8_t* dst[4] = {ScaledLines.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
        if (sws_scale(Scaler, AFrame->data, AFrame->linesize, 0, h, dst, dstStride) != h)
            return false;
        APicture.Width = w;
        APicture.Height = h;
        APicture.Rgba.resize(row * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(APicture.Rgba.data() + row * static_cast<std::size_t>(y),
                        ScaledLines.data() + stride * static_cast<std::size_t>(y), row);
        // A picture without a time of its own (the last delayed picture of
        // an AVI file) follows the one before it.
        if (AFrame->best_effort_timestamp == AV_NOPTS_VALUE && AFrame->pts == AV_NOPTS_VALUE &&
            LastPictureTime >= 0) {
            // At 30000/1001 pictures a second the step is 33367 microseconds; without a known rate
            // it is 40000. The clamp keeps a strange rate from stopping time or jumping by more
            // than a second.
            const AVRational rate = av_guess_frame_rate(Format, Format->streams[Video.Stream], nullptr);
            const std::int64_t step =
                rate.num > 0 && rate.den > 0 ? av_rescale(AV_TIME_BASE, rate.den, rate.num) : 40000;
            APicture.TimeMicroseconds = LastPictureTime + std::clamp<std::int64_t>(step, 1, AV_TIME_BASE);
        } else {
            APicture.TimeMicroseconds = FrameTime(AFrame, Video.Stream);
        }
        LastPictureTime = APicture.TimeMicroseconds;
        return true;
    }
};

TMediaFile::TMediaFile() : FImpl(std::make_unique<TImpl>()) {}
TMediaFile::~TMediaFile() = default;

// On failure nothing stays open. FError then holds the reason, or stays empty when an allocation
// failed.
bool TMediaFile::Open(const TMediaInput& AInput)
{
    // Damaged found media would fill the log; only fatal messages remain.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    Close();
    FError.clear();
    TImpl& m = *FImpl;
    m.Input = AInput;
    m.Position = 0;
    if (!m.Input.ReadAt || m.Input.Size <= 0) {
        FError = "empty input";
        return false;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferBytes));
    if (buffer == nullptr)
        return false;
    // The library keeps the address of the TImpl for its callbacks, so that object must stay in
    // place while the file is open. On success the buffer belongs to Io; on failure it is still
    // ours to free.
    m.Io = avio_alloc_context(buffer, IoBufferBytes, 0, &m, &TImpl::ReadPacket, nullptr, &TImpl::SeekPacket);
    if (m.Io == nullptr) {
        av_free(buffer);
        return false;
    }
    m.Format = avformat_alloc_context();
    if (m.Format == nullptr) {
        Close();
        return false;
    }
    m.Format->pb = m.Io;
    // With this flag the library leaves pb alone when it closes the demuxer, so Close frees Io
    // itself.
    m.Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m.Format->io_open = &TImpl::RefuseOpen;
    AVDictionary* options = nullptr;
    // No protocol at all: the bytes come only through the callbacks above.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int rc = avformat_open_input(&m.Format, "", nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        m.Format = nullptr;
        char text[128] = {};
        av_strerror(rc, text, sizeof text);
        FError = text;
        // Still needed with Format null, because the failed open does not free our Io.
        Close();
        return false;
    }
    // Reads ahead into the streams, since some containers do not state the codec parameters in
    // their header.
    if ((rc = avformat_find_stream_info(m.Format, nullptr)) < 0) {
        char text[128] = {};
        av_strerror(rc, text, sizeof text);
        FError = text;
        Close();
        return false;
    }
    // The first stream of each kind wins. A cover picture is remembered apart and used only when
    // there is no real video, so a sound file with a cover shows the cover, and a film with one
    // still plays its film.
    int attached = -1;
    for (unsigned i = 0; i < m.Format->nb_streams; ++i) {
        const AVStream* s = m.Format->streams[i];
        const AVMediaType type = s->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && m.AudioStream < 0)
            m.AudioStream = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_VIDEO) {
            if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
                if (attached < 0)
                    attached = static_cast<int>(i);
            } else if (m.VideoStream < 0) {
                m.VideoStream = static_cast<int>(i);
            }
        }
    }
    if (m.VideoStream < 0)
        m.VideoStream = attached;
    if (m.AudioStream < 0 && m.VideoStream < 0) {
        FError = "no audio or video stream";
        Close();
        return false;
    }
    // One frame and one packet serve all reads, so each use must end with an unref before the
    // next.
    m.Frame = av_frame_alloc();
    m.Packet = av_packet_alloc();
    if (m.Frame == nullptr || m.Packet == nullptr) {
        Close();
        return false;
    }
    return true;
}

void TMediaFile::Close() { FImpl->Close(); }
bool TMediaFile::IsOpen() const { return FImpl->Format != nullptr; }

// The container's duration is already in microseconds (AV_TIME_BASE units), so it needs no
// conversion; 0 stands for closed or unknown.
std::int64_t TMediaFile::DurationMicroseconds() const
{
    if (!IsOpen() || FImpl->Format->duration == AV_NOPTS_VALUE)
        return 0;
    return std::max<std::int64_t>(0, FImpl->Format->duration);
}

bool TMediaFile::HasAudio() const { return IsOpen() && FImpl->AudioStream >= 0; }
bool TMediaFile::HasVideo() const { return IsOpen() && FImpl->VideoStream >= 0; }
std::int64_t TMediaFile::AudioDurationMicroseconds() const
{
    return IsOpen() ? FImpl->StreamDuration(FImpl->AudioStream) : 0;
}
std::int64_t TMediaFile::VideoDurationMicroseconds() const
{
    return IsOpen() ? FImpl->StreamDuration(FImpl->VideoStream) : 0;
}
// Taken from the stream's parameters, so it is known before a decoder is opened. A decoded picture
// carries the size of its own frame, which may differ.
int TMediaFile::VideoWidth() const
{
    return HasVideo() ? FImpl->Format->streams[FImpl->VideoStream]->codecpar->width : 0;
}
int TMediaFile::VideoHeight() const
{
    return HasVideo() ? FImpl->Format->streams[FImpl->VideoStream]->codecpar->height : 0;
}

// Seeks to a key frame at or before the target and decodes onward until a picture's time reaches
// it. If the stream ends or decoding fails before that, the result is false.
bool TMediaFile::DecodePictureAt(std::int64_t ATargetMicroseconds, TMediaPicture& APicture)
{
    try {
        TImpl& m = *FImpl;
        if (!HasVideo())
            return false;
        if (m.Video.Codec == nullptr && !m.OpenDecoder(m.VideoStream, m.Video))
            return false;
        // These pictures belong to the place where ReadNext stood, and the seek below leaves that
        // place.
        m.Later.clear();
        m.LastPictureTime = -1;
        const AVStream* st = m.Format->streams[m.VideoStream];
        const std::int64_t target = std::max<std::int64_t>(0, ATargetMicroseconds);
        // A cover picture has no place in time, so there is no seek for it and its first decoded
        // frame counts as reached.
        const bool attachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (!attachedPicture) {
            // The same moment is kept in two units: avformat_seek_file with stream -1 takes
            // microseconds, av_seek_frame with a stream number takes that stream's time base. So 2
            // s is 2000000 in one and 180000 in a base of 1/90000.
            const std::int64_t us = target + m.StartMicroseconds();
            const std::int64_t ts = av_rescale_q(us, AVRational{1, AV_TIME_BASE}, st->time_base);
            // A key frame at or before the target, as accurate seeking does;
            // then any position; then any frame.
            if (avformat_seek_file(m.Format, -1, INT64_MIN, us, us, 0) < 0 &&
                av_seek_frame(m.Format, m.VideoStream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
                av_seek_frame(m.Format, m.VideoStream, ts, 0) < 0 &&
                av_seek_frame(m.Format, m.VideoStream, ts, AVSEEK_FLAG_ANY) < 0)
                return false;
            // Drops frames held from before the seek, and lets a decoder that was drained to its
            // end take packets again.
            avcodec_flush_buffers(m.Video.Codec);
        }
        bool have = false;
        bool draining = false;
        // Bounded: a hostile stream never decodes forever.
        for (int packets = 0; packets < 100000;) {
            int rc = avcodec_receive_frame(m.Video.Codec, m.Frame);
            if (rc == 0) {
                const std::int64_t t = m.FrameTime(m.Frame, m.VideoStream);
                // A target of 0 takes the first picture that decodes, whatever its time, so a late
                // or missing timestamp cannot lose it.
                const bool reached = target == 0 || t >= target || attachedPicture;
                if (reached)
                    have = m.ToPicture(m.Frame, APicture);
                av_frame_unref(m.Frame);
                if (reached)
                    return have;
                continue;
            }
            if (rc == AVERROR_EOF)
                return have;
            if (rc != AVERROR(EAGAIN))
                return have;
            // A drained decoder gets no more input, so asking again would go round without end.
            if (draining)
                return have;
            rc = av_read_frame(m.Format, m.Packet);
            if (rc < 0) {
                draining = true;
                // The null packet tells the decoder that the stream is over, and it then gives out
                // the pictures it had kept back for reordering.
                avcodec_send_packet(m.Video.Codec, nullptr);
                continue;
            }
            if (m.Packet->stream_index == m.VideoStream) {
                ++packets;
                avcodec_send_packet(m.Video.Codec, m.Packet);
            }
            av_packet_unref(m.Packet);
        }
        return have;
    } catch (...) {
        return false;
    }
}

// Moves both streams for the next ReadNext. It lands on a key frame at or before the target, so
// the first pictures and sound may be earlier than asked, and the caller has to drop them.
bool TMediaFile::SeekTo(std::int64_t ATargetMicroseconds)
{
    if (!IsOpen())
        return false;
    TImpl& m = *FImpl;
    const std::int64_t ts = std::max<std::int64_t>(0, ATargetMicroseconds) + m.StartMicroseconds();
    if (avformat_seek_file(m.Format, -1, INT64_MIN, ts, ts, 0) < 0 &&
        av_seek_frame(m.Format, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // Either decoder may not be open yet, as ReadNext opens them. An open one must forget frames
    // from the old place, or they would come out after the seek.
    if (m.Video.Codec != nullptr)
        avcodec_flush_buffers(m.Video.Codec);
    if (m.Audio.Codec != nullptr)
        avcodec_flush_buffers(m.Audio.Codec);
    m.Later.clear();
    // Otherwise a picture without a timestamp would be counted on from the place before the seek.
    m.LastPictureTime = -1;
    return true;
}

// Must not run during a ReadNext. Freeing the resampler is enough to apply the change, as the next
// sound frame builds a new one with these values.
void TMediaFile::SetSoundFormat(int ASampleRate, int AChannels)
{
    FImpl->SoundRate = std::clamp(ASampleRate, 8000, 192000);
    FImpl->SoundChannels = std::clamp(AChannels, 1, 2);
    swr_free(&FImpl->Resampler);
}

// Handles one packet a call: its first picture goes to APicture, further ones to Later, and its
// sound is appended to ASound, which the caller empties. A call may return true with nothing
// decoded. False can come together with the last picture or sound, so the caller must take the
// output before acting on the result.
bool TMediaFile::ReadNext(TMediaPicture& APicture, bool& AGotPicture, std::vector<std::int16_t>& ASound,
                          std::int64_t& ASoundTimeMicroseconds)
{
    AGotPicture = false;
    try {
        TImpl& m = *FImpl;
        if (!IsOpen())
            return false;
        // Waiting pictures go out before a new packet is read, which keeps them in order.
        if (!m.Later.empty()) {
            APicture = std::move(m.Later.front());
            m.Later.pop_front();
            AGotPicture = true;
            return true;
        }
        if (m.VideoStream >= 0 && m.Video.Codec == nullptr)
            m.OpenDecoder(m.VideoStream, m.Video);
        if (m.AudioStream >= 0 && m.Audio.Codec == nullptr)
            m.OpenDecoder(m.AudioStream, m.Audio);
        const int rc = av_read_frame(m.Format, m.Packet);
        const bool end = rc < 0;
        for (TDecoder* d : {&m.Video, &m.Audio}) {
            if (d->Codec == nullptr)
                continue;
            // At the end both decoders are told so, and each gives out what it had delayed.
            // Otherwise only the packet's own decoder gets it, and packets of unchosen streams are
            // dropped.
            if (end)
                avcodec_send_packet(d->Codec, nullptr);
            else if (m.Packet->stream_index == d->Stream)
                avcodec_send_packet(d->Codec, m.Packet);
            else
                continue;
            while (avcodec_receive_frame(d->Codec, m.Frame) == 0) {
                if (d == &m.Video) {
                    if (!AGotPicture) {
                        AGotPicture = m.ToPicture(m.Frame, APicture);
                    } else if (m.Later.size() < TImpl::MaxLater) {
                        TMediaPicture later;
                        if (m.ToPicture(m.Frame, later))
                            m.Later.push_back(std::move(later));
                    }
                } else {
                    // The resampler follows the frame's own layout, format and
                    // rate (its planes are what the frame holds).
                    const AVFrame* f = m.Frame;
                    if (m.Resampler != nullptr &&
                        (m.ResamplerInRate != f->sample_rate || m.ResamplerInFormat != f->format ||
                         m.ResamplerInChannels != f->ch_layout.nb_channels))
                        swr_free(&m.Resampler);
                    if (m.Resampler == nullptr && f->sample_rate > 0 && f->sample_rate <= MaxSoundInRate &&
                        f->format >= 0 &&
                        f->ch_layout.nb_channels > 0 && f->ch_layout.nb_channels <= 64) {
                        // Zeroed: copying into a layout first frees what it holds.
                        AVChannelLayout out{};
                        av_channel_layout_default(&out, m.SoundChannels);
                        AVChannelLayout in{};
                        // A layout that cannot be copied or is not valid is replaced by the usual
                        // one for that number of channels, so the sound can still be converted.
                        if (av_channel_layout_copy(&in, &f->ch_layout) < 0 || !av_channel_layout_check(&in))
                            av_channel_layout_default(&in, f->ch_layout.nb_channels);
                        if (swr_alloc_set_opts2(&m.Resampler, &out, AV_SAMPLE_FMT_S16, m.SoundRate, &in,
                                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                                nullptr) < 0 ||
                            swr_init(m.Resampler) < 0)
                            swr_free(&m.Resampler);
                        m.ResamplerInRate = f->sample_rate;
                        m.ResamplerInFormat = f->format;
                        m.ResamplerInChannels = f->ch_layout.nb_channels;
                        av_channel_layout_uninit(&in);
                        av_channel_layout_uninit(&out);
                    }
                    if (m.Resampler != nullptr && m.Frame->nb_samples > 0 && m.Frame->sample_rate > 0) {
                        // Room for the samples the resampler still holds plus the new ones,
                        // rounded up: a delay of 16 and 1024 new samples at 48000 Hz become 1040 *
                        // 44100 / 48000 = 955.5, so 956.
                        const int maxOut = static_cast<int>(av_rescale_rnd(
                            swr_get_delay(m.Resampler, m.Frame->sample_rate) + m.Frame->nb_samples, m.SoundRate,
                            m.Frame->sample_rate, AV_ROUND_UP));
                        if (maxOut > 0 && maxOut < 10 * 192000) {
                            // Sound from earlier frames of the same packet stays in front. In
                            // stereo, room for 956 adds 1912 values; if 940 samples come out, the
                            // second resize leaves 1880 of them, and an error leaves none.
                            const std::size_t at = ASound.size();
                            ASound.resize(at + static_cast<std::size_t>(maxOut) * m.SoundChannels);
                            std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(ASound.data() + at)};
                            const int got = swr_convert(m.Resampler, out, maxOut,
                                                        const_cast<const std::uint8_t**>(m.Frame->extended_data),
                                                        m.Frame->nb_samples);
                            ASound.resize(at + static_cast<std::size_t>(std::max(0, got)) * m.SoundChannels);
                            // The time belongs to the first sample in ASound, so later frames of
                            // the packet do not change it.
                            if (at == 0)
                                ASoundTimeMicroseconds = m.FrameTime(m.Frame, d->Stream);
                        }
                    }
                }
                av_frame_unref(m.Frame);
            }
        }
        av_packet_unref(m.Packet);
        // With pictures still in Later the end is not reported yet; the calls that follow hand
        // them out first.
        return !end || !m.Later.empty();
    } catch (...) {
        return false;
    }
}

// With a colon, 3725 gives 01:02:05 and 65 gives 01:05, as hours appear only when there are some.
// Hours above 99 are written in full, and negative input gives 00:00.
std::string MediaTimeText(std::int64_t ASeconds, const std::string& ASeparator)
{
    const std::int64_t s = std::max<std::int64_t>(0, ASeconds);
    const std::int64_t hours = s / 3600, minutes = s / 60 % 60, seconds = s % 60;
    auto two = [](std::int64_t v) {
        char text[24];
        std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(v));
        return std::string(text);
    };
    std::string out;
    if (hours > 0)
        out = two(hours) + ASeparator;
    return out + two(minutes) + ASeparator + two(seconds);
}

// Whole division: a duration of 60000000 gives 600, and one below 100000, zero or negative gives
// 0.
std::int64_t MediaThumbnailTarget(std::int64_t AVideoDurationMicroseconds)
{
    return std::max<std::int64_t>(0, AVideoDurationMicroseconds) / 100000;
}
