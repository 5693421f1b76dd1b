/*
 * Decodes a camera RAW photo from a byte source into a TRawPhoto by running LibRaw over a custom
 * data stream. DecodeRawWithLibRaw opens the stream, notes the photo's size, then follows either
 * the thumbnail path or the unpack and process path; both end in one memory image that is copied
 * out and released. Meanwhile LibRaw pulls its bytes through TLibRawStream, where Copy serves them
 * from the cached block and refills it with ReadAt. LibRaw also calls ProgressCallback, which
 * turns the caller's abort function into a cancel code.
 */
#include "preview/uPreviewLibRaw.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "preview/uPreviewByteSource.h"

namespace {

// Passed to LibRaw as max_raw_memory_mb, so a file that claims an enormous picture makes unpacking
// fail instead of using up memory.
constexpr unsigned RawMemoryLimitMiB = 1024;
constexpr std::int64_t CacheBlockBytes = 64 * 1024;

// LibRaw's data stream over a byte source, with a one-block cache because
// LibRaw reads many small pieces.
class TLibRawStream : public LibRaw_abstract_datastream {
public:
    explicit TLibRawStream(std::shared_ptr<TPreviewByteSource> ASource) : FSource(std::move(ASource)) {}

    int valid() override { return FSource ? 1 : 0; }

    int read(void* ABuffer, size_t ASize, size_t ACount) override
    {
        if (ASize == 0 || ACount == 0)
            return 0;
        // Keeps ASize * ACount within a signed 64-bit value, on which the loop below counts.
        if (ACount > static_cast<size_t>(INT64_MAX) / ASize)
            return 0;
        const std::int64_t Wanted = static_cast<std::int64_t>(ASize * ACount);
        std::int64_t Done = 0;
        auto* Out = static_cast<std::uint8_t*>(ABuffer);
        while (Done < Wanted) {
            const std::int64_t N = Copy(Out + Done, Wanted - Done);
            if (N <= 0)
                break;
            Done += N;
        }
        // The result counts whole items, as fread does. With ASize 4, ACount 10 and 30 bytes left,
        // Done is 30 and the result 7, though the position has moved by all 30 bytes.
        return static_cast<int>(Done / static_cast<std::int64_t>(ASize));
    }

    int seek(INT64 AOffset, int AWhence) override
    {
        std::int64_t Base = 0;
        switch (AWhence) {
        case SEEK_SET: Base = 0; break;
        case SEEK_CUR: Base = FPosition; break;
        case SEEK_END: Base = FSource->Size(); break;
        default: return -1;
        }
        const std::int64_t To = Base + AOffset;
        if (To < 0)
            return -1;
        // A target past the end stops at the end, where eof answers 1 and reads deliver nothing;
        // only a target before the start is an error.
        FPosition = std::min(To, FSource->Size());
        return 0;
    }

    INT64 tell() override { return FPosition; }
    INT64 size() override { return FSource->Size(); }

    int get_char() override
    {
        std::uint8_t C = 0;
        return Copy(&C, 1) == 1 ? C : -1;
    }

    char* gets(char* AString, int ASize) override
    {
        if (ASize < 1)
            return nullptr;
        int I = 0;
        // Like fgets: one byte is kept back for the terminator, and a line feed ends the line but
        // stays in the text.
        while (I < ASize - 1) {
            const int C = get_char();
            if (C < 0)
                break;
            AString[I++] = static_cast<char>(C);
            if (C == '\n')
                break;
        }
        AString[I] = 0;
        return I > 0 ? AString : nullptr;
    }

    int scanf_one(const char* AFormat, void* AValue) override
    {
        // Reads one token (as the buffer stream does) and scans it.
        char Token[32];
        int I = 0;
        int C = get_char();
        // Zero bytes count as separators beside blanks and line ends. At the end of the data C is
        // -1, which ends both loops.
        while (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == 0)
            C = get_char();
        while (C >= 0 && I < 31 && C != ' ' && C != '\t' && C != '\n' && C != '\r' && C != 0) {
            Token[I++] = static_cast<char>(C);
            C = get_char();
        }
        Token[I] = 0;
        if (I == 0)
            return EOF;
        return std::sscanf(Token, AFormat, AValue);
    }

    int eof() override { return FPosition >= FSource->Size() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    // Copies at most what is left of one cache block, so a short count is normal and read() has to
    // loop.
    std::int64_t Copy(std::uint8_t* AOut, std::int64_t ACount)
    {
        if (FPosition >= FSource->Size() || ACount <= 0)
            return 0;
        if (FPosition < FCacheStart || FPosition >= FCacheStart + static_cast<std::int64_t>(FCache.size())) {
            // Blocks start at multiples of 64 KiB. Position 70000 loads the block at 65536, and
            // Offset below is then 4464, which leaves up to 61072 bytes to serve.
            FCacheStart = FPosition - FPosition % CacheBlockBytes;
            FCache.resize(static_cast<std::size_t>(CacheBlockBytes));
            const std::int64_t N = FSource->ReadAt(FCacheStart, FCache.data(), CacheBlockBytes);
            // The cache shrinks to the bytes really read, because the range test above takes its
            // size as the valid range. After a failed read it is empty, so the next call reads
            // again.
            FCache.resize(static_cast<std::size_t>(std::max<std::int64_t>(N, 0)));
            if (N <= 0 || FPosition >= FCacheStart + N)
                return 0;
        }
        const std::int64_t Offset = FPosition - FCacheStart;
        const std::int64_t N = std::min(ACount, static_cast<std::int64_t>(FCache.size()) - Offset);
        std::memcpy(AOut, FCache.data() + Offset, static_cast<std::size_t>(N));
        FPosition += N;
        return N;
    }

    std::shared_ptr<TPreviewByteSource> FSource;
    std::int64_t FPosition = 0;
    std::int64_t FCacheStart = 0;
    std::vector<std::uint8_t> FCache;
};

int ProgressCallback(void* AData, LibRaw_progress, int, int)
{
    // AData is the address of the caller's std::function. An empty function means the work cannot
    // be aborted; a result of 1 makes LibRaw stop and the running call return an error.
    const auto* Aborted = static_cast<const std::function<bool()>*>(AData);
    return (*Aborted && (*Aborted)()) ? 1 : 0;
}

}  // namespace

bool DecodeRawWithLibRaw(const std::shared_ptr<TPreviewByteSource>& ASource, bool AThumbnail,
                         const std::function<bool()>& AAborted, TRawPhoto& AResult)
{
    AResult = TRawPhoto();
    if (!ASource || ASource->Size() <= 0)
        return false;
    try {
        auto Processor = std::make_unique<LibRaw>(0);
        Processor->imgdata.params.max_raw_memory_mb = RawMemoryLimitMiB;
        Processor->imgdata.params.use_camera_wb = 1;
        Processor->set_progress_handler(ProgressCallback, const_cast<std::function<bool()>*>(&AAborted));
        TLibRawStream Stream(ASource);
        if (Processor->open_datastream(&Stream) != LIBRAW_SUCCESS)
            return false;
        // Set before the pixels are decoded, so the size stays in AResult when a later step
        // returns false; an exception clears it.
        AResult.PhotoWidth = Processor->imgdata.sizes.width;
        AResult.PhotoHeight = Processor->imgdata.sizes.height;
        libraw_processed_image_t* Image = nullptr;
        int Error = 0;
        if (AThumbnail) {
            if (Processor->unpack_thumb() != LIBRAW_SUCCESS)
                return false;
            Image = Processor->dcraw_make_mem_thumb(&Error);
        } else {
            // Asked again between the two long steps, so an abort after unpacking skips the
            // processing.
            if (Processor->unpack() != LIBRAW_SUCCESS || (AAborted && AAborted()))
                return false;
            if (Processor->dcraw_process() != LIBRAW_SUCCESS)
                return false;
            Image = Processor->dcraw_make_mem_image(&Error);
        }
        if (!Image)
            return false;
        bool Ok = false;
        // A JPEG is taken as it is. A bitmap needs three 8-bit colours and at least width * height
        // * 3 bytes, so that the copy stays inside the buffer: 160 by 120 needs 57600. Other forms
        // leave Ok false.
        if (Image->type == LIBRAW_IMAGE_JPEG && Image->data_size > 0) {
            AResult.Jpeg.assign(Image->data, Image->data + Image->data_size);
            Ok = true;
        } else if (Image->type == LIBRAW_IMAGE_BITMAP && Image->colors == 3 && Image->bits == 8 &&
                   Image->width > 0 && Image->height > 0 &&
                   static_cast<std::uint64_t>(Image->data_size) >=
                       static_cast<std::uint64_t>(Image->width) * Image->height * 3) {
            AResult.Width = Image->width;
            AResult.Height = Image->height;
            AResult.Rgb.assign(Image->data, Image->data + static_cast<std::size_t>(Image->width) * Image->height * 3);
            Ok = true;
        }
        // LibRaw allocated the image, so LibRaw must free it, after the bytes have been copied.
        LibRaw::dcraw_clear_mem(Image);
        return Ok && !(AAborted && AAborted());
    } catch (...) {
        AResult = TRawPhoto();
        return false;
    }
}
