/*
 * Writes and reads drive and file records in one binary form. The Fields templates list a record's
 * stored fields in file order, and the same list runs with a writer, a reader or a sizer, so
 * moving, adding or dropping a line changes the format. TDaiWriter collects bytes in a buffer;
 * TDaiReader reads through a window of the file and checks counts against the bytes left before
 * memory is taken. ReadDaiContent expects the header, the drives' section, the file entries'
 * section and the end marker, in that order.
 */
#include "e_uDaiFormat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"

// ---- Number, date and string forms ---------------------------------------

namespace Dai {

// Stores a magnitude with the lowest byte first, not two's complement. A negative number is marked
// by setting the upper four bits of the last byte, which leaves 8 * N - 4 bits for its magnitude.
// In two bytes 300 is 2C 01 and -300 is 2C F1.
void EncodeNumber(std::int64_t V, int N, std::uint8_t* AOut)
{
    const bool negative = V < 0;
    // The minimum has no positive counterpart in 64 bits, so it is refused before -V is formed.
    if (negative && V == std::numeric_limits<std::int64_t>::min())
        throw TDaiWriteError("a negative value is too large for its stored form");
    std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-V) : static_cast<std::uint64_t>(V);
    // With N = 1 four bits remain, so -15 passes and -16 throws. N of 8 or more has its own test
    // below, since the magnitude fills eight bytes at most and a shift must stay below 64.
    if (negative && N < 8 && (magnitude >> (8 * N - 4)) != 0)
        throw TDaiWriteError("a negative value is too large for its stored form");
    if (negative && N >= 8 && (magnitude >> 60) != 0)
        throw TDaiWriteError("a negative value is too large for its stored form");
    for (int i = 0; i < N; ++i) {
        AOut[i] = i < 8 ? static_cast<std::uint8_t>(magnitude & 0xFF) : 0;
        if (i < 8)
            magnitude >>= 8;
    }
    if (negative)
        AOut[N - 1] = static_cast<std::uint8_t>((AOut[N - 1] & 0x0F) | 0xF0);
}

// Takes the bytes from the last to the first: 2C 01 becomes 1, then 1 * 256 + 44 = 300. Bytes
// after the eighth are left out.
std::uint64_t DecodeUnsigned(const std::uint8_t* AIn, int N)
{
    std::uint64_t v = 0;
    for (int i = std::min(N, 8) - 1; i >= 0; --i)
        v = (v << 8) | AIn[i];
    return v;
}

// A last byte of F0 or more means negative, as in 2C F1 for -300, so an unsigned field that may
// reach that range has to be read with DecodeUnsigned. For negative values N must be 1 to 8, as
// tmp holds eight bytes.
std::int64_t DecodeSigned(const std::uint8_t* AIn, int N)
{
    const std::uint8_t last = AIn[N - 1];
    if (last < 0xF0)
        return static_cast<std::int64_t>(DecodeUnsigned(AIn, N));
    std::uint8_t tmp[8] = {};
    std::memcpy(tmp, AIn, static_cast<std::size_t>(std::min(N, 8)));
    tmp[N - 1] = static_cast<std::uint8_t>(last & 0x0F);
    return -static_cast<std::int64_t>(DecodeUnsigned(tmp, N));
}

void EncodeDate(TDateTime D, std::int32_t& ADay, std::int32_t& AMSecs)
{
    // A value no calendar holds (not finite, or beyond the years the day
    // number can count) is stored as "no date".
    if (!std::isfinite(D) || std::fabs(D) > 3.0e6) {
        ADay = DayOffset;
        AMSecs = 0;
        return;
    }
    const double whole = std::trunc(D);
    ADay = DayOffset + static_cast<std::int32_t>(whole);
    // The part of the day is kept as a positive amount also before DayOffset: -1.25 is stored as
    // DayOffset - 1 with a quarter of MSecsPerDay.
    AMSecs = static_cast<std::int32_t>(std::llround(std::fabs(D - whole) * MSecsPerDay));
}

TDateTime DecodeDate(std::int32_t ADay, std::int32_t AMSecs)
{
    // The difference is taken in 64 bits, so an extreme stored day cannot overflow.
    const double days = static_cast<double>(static_cast<std::int64_t>(ADay) - DayOffset);
    const double frac = static_cast<double>(AMSecs) / MSecsPerDay;
    // Before DayOffset the fraction points away from zero: a day part of -1 and a quarter of a day
    // give -1.25. The "no date" form decodes to 0.
    return ADay >= DayOffset ? days + frac : days - frac;
}

// The limit counts UTF-16 units. With a limit of 127 and a pair lying across units 127 and 128,
// the text is cut to 126.
std::u16string StoredUnits(const std::string& AText, std::size_t AMaxUnits)
{
    std::u16string units = Utf8ToUtf16(AText);
    if (units.size() > AMaxUnits) {
        std::size_t n = AMaxUnits;
        // Never end on the first half of a surrogate pair.
        if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF)
            --n;
        units.resize(n);
    }
    return units;
}

}  // namespace Dai

// ---- Writer ----------------------------------------------------------------

void TDaiWriter::Bytes(const void* AData, std::size_t ACount)
{
    const auto* p = static_cast<const std::uint8_t*>(AData);
    FBuf.insert(FBuf.end(), p, p + ACount);
    // Up to BufferSize bytes stay in memory after this, so the last ones need a Flush to reach the
    // file.
    if (FBuf.size() > Dai::BufferSize)
        Flush();
}

void TDaiWriter::Flush()
{
    std::size_t done = 0;
    while (done < FBuf.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done. The buffer is
        // cleared once the last byte is out; on an error it keeps its contents, though part of
        // them may already be in the file.
        const ssize_t n = ::write(FFileHandle, FBuf.data() + done, FBuf.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw TDaiWriteError(std::string("cannot write the file: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    FWritten += FBuf.size();
    FBuf.clear();
}

void TDaiWriter::Number(std::int64_t V, int N)
{
    std::uint8_t b[16];
    Dai::EncodeNumber(V, N, b);
    Bytes(b, static_cast<std::size_t>(N));
}

void TDaiWriter::Str(const std::string& V, int K)
{
    // The stored length counts bytes: 127 units make 254 and 32767 make 65534, the largest even
    // numbers that one and two bytes hold. The reader takes it unsigned, because 254 is FE, which
    // DecodeSigned would treat as negative.
    const std::u16string units = Dai::StoredUnits(V, K == 1 ? 127 : 32767);
    Number(static_cast<std::int64_t>(units.size() * 2), K);
    std::vector<std::uint8_t> b;
    b.reserve(units.size() * 2);
    for (const char16_t u : units) {
        b.push_back(static_cast<std::uint8_t>(u & 0xFF));
        b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    Bytes(b.data(), b.size());
}

void TDaiWriter::Count(std::size_t N)
{
    // The largest count is 7FFFFFFF, whose top byte is below F0, so the reader's signed decoding
    // gives it back as a positive number.
    if (N > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw TDaiWriteError("an array is too long for its stored form");
    Number(static_cast<std::int64_t>(N), 4);
}

void TDaiWriter::Date(const TDateTime& V)
{
    std::int32_t day = 0, ms = 0;
    Dai::EncodeDate(V, day, ms);
    Number(day, 4);
    Number(ms, 4);
}

void TDaiWriter::Int64s(const std::vector<std::int64_t>& V)
{
    Count(V.size());
    for (const std::int64_t e : V)
        Number(e, 8);
}

void TDaiWriter::Integers(const std::vector<std::int32_t>& V)
{
    Count(V.size());
    for (const std::int32_t e : V)
        Number(e, 4);
}

// Values from F0000000 up have a last byte that a signed read takes for negative, so these
// elements need the unsigned read in TDaiReader::Cardinals.
void TDaiWriter::Cardinals(const std::vector<std::uint32_t>& V)
{
    Count(V.size());
    for (const std::uint32_t e : V)
        Number(e, 4);
}

void TDaiWriter::ByteArray(const std::vector<std::uint8_t>& V)
{
    Count(V.size());
    Bytes(V.data(), V.size());
}

void TDaiWriter::Thumbnail(const TThumbnail& V)
{
    if (!Thumbnails) {
        // Six zeros are two false flags, a two-byte image length of 0 and a two-byte text length
        // of 0, so the reader needs no separate case.
        const std::uint8_t zeros[6] = {};
        Bytes(zeros, sizeof zeros);
        return;
    }
    Bool(V.Received);
    Bool(V.Broken);
    const std::vector<std::uint8_t>* image = V.Image();
    // An image longer than the two-byte length can tell is not written.
    const bool withImage = V.Received && !V.Broken && image && !image->empty() && image->size() <= 0xFFFF;
    Number(withImage ? static_cast<std::int64_t>(image->size()) : 0, 2);
    if (withImage)
        Bytes(image->data(), image->size());
    Str2(V.Text());
}

// ---- Reader ----------------------------------------------------------------

std::uint64_t TDaiReader::FileSize() const
{
    struct stat st {};
    // An unknown size counts as 0, so the next refill fails as if the file had ended.
    if (::fstat(FFileHandle, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t TDaiReader::BytesLeft() const
{
    if (!FSizeKnown) {
        FSize = FileSize();
        FSizeKnown = true;
    }
    return FSize > FFileStart ? FSize - FFileStart : 0;
}

bool TDaiReader::Fill(std::size_t ACount)
{
    // FBuf mirrors the file from FBufStart on, and FFileStart is the read position. With 500 bytes
    // held from 1000 and the position at 1400, a request for 100 is served from the buffer and one
    // for 101 reloads from 1400. The first two tests keep the unsigned subtractions from wrapping.
    if (FFileStart >= FBufStart && FFileStart - FBufStart <= FBuf.size() &&
        FBuf.size() - (FFileStart - FBufStart) >= ACount)
        return true;
    FBufStart = FFileStart;
    const std::uint64_t size = FileSize();
    FSize = size;
    FSizeKnown = true;
    const std::uint64_t left = size > FBufStart ? size - FBufStart : 0;
    // Reads a full buffer or more where the file has it, but no more than is left, so an excessive
    // ACount cannot force a large allocation.
    const std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(ACount, Dai::BufferSize), left);
    FBuf.resize(static_cast<std::size_t>(want));
    std::size_t done = 0;
    while (done < FBuf.size()) {
        // pread takes its own offset, so the handle's file position is neither used nor moved.
        const ssize_t n = ::pread(FFileHandle, FBuf.data() + done, FBuf.size() - done,
                                  static_cast<off_t>(FBufStart + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    FBuf.resize(done);
    return FBuf.size() >= ACount;
}

void TDaiReader::Bytes(void* AData, std::size_t ACount)
{
    // Leaves early for empty arrays, whose data pointer may be null.
    if (ACount == 0)
        return;
    if (!Fill(ACount))
        throw TDaiFormatError("the file ends early");
    std::memcpy(AData, FBuf.data() + (FFileStart - FBufStart), ACount);
    FFileStart += ACount;
}

void TDaiReader::Skip(std::uint64_t ACount)
{
    // Moves the position without reading; a later Fill reloads if it has left the buffer. Checking
    // first also keeps the sum from wrapping.
    if (ACount > BytesLeft())
        throw TDaiFormatError("the file ends early");
    FFileStart += ACount;
}

void TDaiReader::Marker(const std::uint8_t* AMarker, std::size_t ACount, const char* AWhat)
{
    std::uint8_t b[8] = {};
    Bytes(b, ACount);
    if (std::memcmp(b, AMarker, ACount) != 0)
        throw TDaiFormatError(std::string("the ") + AWhat + " is missing");
}

std::int64_t TDaiReader::Signed(int N)
{
    std::uint8_t b[8];
    Bytes(b, static_cast<std::size_t>(N));
    return Dai::DecodeSigned(b, N);
}

std::uint64_t TDaiReader::Unsigned(int N)
{
    std::uint8_t b[8];
    Bytes(b, static_cast<std::size_t>(N));
    return Dai::DecodeUnsigned(b, N);
}

void TDaiReader::Bool(bool& V)
{
    const std::uint64_t n = Unsigned(1);
    // Another value means that the data is damaged or the reader is out of step, so reading ends
    // here instead of going on with shifted fields.
    if (n > 1)
        throw TDaiFormatError("a Boolean value is neither 0 nor 1");
    V = n == 1;
}

void TDaiReader::Yield()
{
    // The exception leaves the nested reads at once, and ReadDaiContent turns it into a false
    // result. Without a callback reading goes on.
    if (OnYield && !OnYield())
        throw TDaiCancelled();
}

std::size_t TDaiReader::Count(std::uint64_t AElementSize)
{
    // Stored as S4; a negative count is no count.
    const std::int64_t n = Signed(4);
    if (n < 0)
        throw TDaiFormatError("an array count is negative");
    // AElementSize is the smallest stored size of an element; 0 turns the test off. Dividing
    // avoids an overflowing product: with 100 bytes left and 8 per element, 12 passes and 13
    // throws. The test comes before the caller allocates for the count.
    if (AElementSize > 0 && static_cast<std::uint64_t>(n) > BytesLeft() / AElementSize)
        throw TDaiFormatError("an array runs past the end of the file");
    return static_cast<std::size_t>(n);
}

std::string TDaiReader::Str(int K)
{
    const std::uint64_t count = Unsigned(K);
    // Checked before the vector is made, so a false length cannot ask for more memory than the
    // file could fill.
    if (count > BytesLeft())
        throw TDaiFormatError("a string runs past the end of the file");
    std::vector<std::uint8_t> b(static_cast<std::size_t>(count));
    Bytes(b.data(), b.size());
    std::u16string units;
    units.reserve(b.size() / 2);
    // An odd last byte is read but dropped: 5 bytes give 2 units.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        units.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return Utf16ToUtf8(units);
}

void TDaiReader::Date(TDateTime& V)
{
    const std::int64_t day = Signed(4);
    const std::int64_t ms = Signed(4);
    V = Dai::DecodeDate(static_cast<std::int32_t>(day), static_cast<std::int32_t>(ms));
}

void TDaiReader::Int64s(std::vector<std::int64_t>& V)
{
    V.assign(Count(8), 0);
    for (std::int64_t& e : V)
        e = Signed(8);
}

void TDaiReader::Integers(std::vector<std::int32_t>& V)
{
    V.assign(Count(4), 0);
    for (std::int32_t& e : V)
        e = static_cast<std::int32_t>(Signed(4));
}

void TDaiReader::Cardinals(std::vector<std::uint32_t>& V)
{
    V.assign(Count(4), 0);
    for (std::uint32_t& e : V)
        e = static_cast<std::uint32_t>(Unsigned(4));
}

void TDaiReader::ByteArray(std::vector<std::uint8_t>& V)
{
    V.assign(Count(1), 0);
    Bytes(V.data(), V.size());
}

namespace {

// Whether ABytes hold a JPEG stream a decoder can take whole: start of
// image, a frame header with a size, a scan, and the end-of-image marker,
// every segment inside the bytes. A stored thumbnail that fails this is
// dropped; the record around it still counts.
bool IsWholeJpegStream(const std::vector<std::uint8_t>& ABytes)
{
    const std::size_t n = ABytes.size();
    if (n < 4 || ABytes[0] != 0xFF || ABytes[1] != 0xD8)
        return false;
    bool frame = false, scan = false;
    std::size_t at = 2;
    while (at + 1 < n) {
        // At this point at must stand on the FF that opens a marker; another byte means the
        // segments do not line up.
        if (ABytes[at] != 0xFF)
            return false;
        std::uint8_t marker = ABytes[++at];
        while (marker == 0xFF && at + 1 < n)  // fill bytes
            marker = ABytes[++at];
        ++at;
        // The end counts only after a frame and a scan. Bytes that follow it are not examined.
        if (marker == 0xD9)
            return frame && scan;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length
        if (at + 2 > n)
            return false;
        // Big-endian and including its own two bytes, so adding it to at leads past the segment:
        // 00 11 is 17, two for the length and 15 of content.
        const std::size_t length = (std::size_t(ABytes[at]) << 8) | ABytes[at + 1];
        if (length < 2 || at + length > n)
            return false;
        // C4, C8 and CC lie in the range but are not frame headers: Huffman tables, a reserved
        // code and arithmetic coding conditioning.
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // Length, precision, height, width and component count take 2 + 1 + 2 + 2 + 1 = 8
            // bytes, so a shorter header is refused before the size is read.
            if (length < 8)
                return false;
            const unsigned height = (unsigned(ABytes[at + 3]) << 8) | ABytes[at + 4];
            const unsigned width = (unsigned(ABytes[at + 5]) << 8) | ABytes[at + 6];
            if (height == 0 || width == 0)
                return false;
            frame = true;
        }
        at += length;
        // A scan header is followed by data without a length, so its end has to be searched for.
        // Further scans, as in progressive images, come back through the outer loop.
        if (marker == 0xDA) {
            if (!frame)
                return false;
            scan = true;
            // Entropy-coded data up to the next marker that is neither a
            // stuffed zero nor a restart.
            while (at + 1 < n && !(ABytes[at] == 0xFF && ABytes[at + 1] != 0x00 &&
                                   !(ABytes[at + 1] >= 0xD0 && ABytes[at + 1] <= 0xD7)))
                ++at;
        }
    }
    return false;
}

}  // namespace

void TDaiReader::Thumbnail(TThumbnail& V)
{
    Bool(V.Received);
    Bool(V.Broken);
    const std::uint64_t length = Unsigned(2);
    // A new object is filled, so holders of the earlier shared content do not see it change.
    auto content = std::make_shared<TThumbnailContent>();
    content->Image.resize(static_cast<std::size_t>(length));
    Bytes(content->Image.data(), content->Image.size());
    content->Text = Str(2);
    // The image is judged after the text has been read, so a rejected one still leaves the reader
    // at the next field.
    if (!content->Image.empty() && !IsWholeJpegStream(content->Image))
        content->Image.clear();
    if (!content->Image.empty() || !content->Text.empty())
        V.Content = std::move(content);
    else
        V.Content.reset();
}

// ---- Field tables -----------------------------------------------------------

namespace {

// IO is the writer, the reader or the sizer; the record is not const because the reader fills it
// through the same lines.
template <typename IO>
void Fields(IO& io, TRaidDisk& r)
{
    io.S4(r.DriveNumber);
    io.S8(r.Offset);
    io.S8(r.Size);
}

template <typename IO>
void Fields(IO& io, TRaidInfo& r)
{
    io.Enum(r.Manufacturer, TRaidManufacturer::rmWindows);
    io.Enum(r.Status, TRaidStatus::rsBroken);
    io.Enum(r.RaidType, TRaidType::rtJbod);
    io.Enum(r.BlockOrder, TRaidBlockOrder::rboHP);
    io.S4(r.BlockSize);
    io.S4(r.DisksInGroup);
    io.Bool(r.ParityGroupOffset);
    io.S4(r.RotateParity);
    io.S4(r.RotateFirstParity);
    io.Str2(r.Name);
    io.S8(r.Size);
    // The lambda takes the stream as auto, so this one line works for the different IO types and
    // leads to the Fields overload of the element.
    io.Array(r.Disks, [](auto& s, TRaidDisk& e) { Fields(s, e); });
}

template <typename IO>
void Fields(IO& io, TFATInfo& r)
{
    io.S4(r.SectorsPerCluster);
    io.S4(r.FATCount);
    io.U4(r.FATFirstSector);
    io.U4(r.FATSize);
    io.U4(r.RootDirFirstSector);
    io.U4(r.RootDirFirstCluster);
    io.U4(r.RootDirMaxFiles);
    io.U4(r.DataFirstSector);
    io.Cardinals(r.FATTable);
    io.U4(r.LastSector);
    io.U4(r.LastCluster);
    io.Int64s(r.WaitingSectors);
}

// The stored exFAT record; the up-case table the full analysis keeps for a
// root it found early is not stored (it is read again when needed).
template <typename IO>
void Fields(IO& io, TexFATInfo& r)
{
    io.S4(r.SectorsPerCluster);
    io.S4(r.FATCount);
    io.U4(r.FATFirstSector);
    io.U4(r.FATSize);
    io.U4(r.DataFirstSector);
    io.U4(r.ClusterCount);
    io.U4(r.RootDirFirstCluster);
    io.U4(r.RootDirFirstSector);
    io.U4(r.LastSector);
    io.U4(r.LastCluster);
    io.Int64s(r.WaitingSectors);
}

template <typename IO>
void Fields(IO& io, TPartRecMFT& r)
{
    io.S8(r.MFTNumber);
    io.S8(r.SectorNumber);
}

template <typename IO>
void Fields(IO& io, TNTFSInfo& r)
{
    io.S4(r.SectorsPerCluster);
    io.S4(r.MFTRecordSize);
    io.S8(r.MFTFirstSector);
    io.Int64s(r.MFTStructure);
    io.Array(r.PartRecMFTStructure, [](auto& s, TPartRecMFT& e) { Fields(s, e); });
    io.ByteArray(r.MFTUsage);
    io.Bool(r.IsMFTStructureFilled);
    io.Bool(r.IsClustersUsageFilled);
    io.Bool(r.SystemDataFolderAdded);
    io.Bool(r.CanBeTruncated);
    io.S8(r.LastMFTNumber);
}

template <typename IO>
void Fields(IO& io, TReFSObjectIDValue& r)
{
    io.Bool(r.Deleted);
    io.S8(r.ID);
    io.S8(r.Block);
}

template <typename IO>
void Fields(IO& io, TReFSContainerValue& r)
{
    io.S8(r.BandID);
    io.S8(r.Offset);
}

template <typename IO>
void Fields(IO& io, TReFSInfo& r)
{
    io.Bool(r.IsVolumeHeaderCopy);
    io.S4(r.SectorsPerCluster);
    io.U1(r.FSMajorVersion);
    io.U1(r.FSMinorVersion);
    // No count is stored for these pointers, so their number is part of the format; changing it
    // would shift the fields that follow.
    for (std::int64_t& p : r.Checkpoint.Pointers)
        io.S8(p);
    io.S8(r.ContainerTable.BandSize);
    io.Array(r.ContainerTable.Values, [](auto& s, TReFSContainerValue& e) { Fields(s, e); });
    io.Array(r.ObjectIDTable, [](auto& s, TReFSObjectIDValue& e) { Fields(s, e); });
    io.Array(r.ObjectIDTableDeleted, [](auto& s, TReFSObjectIDValue& e) { Fields(s, e); });
}

template <typename IO>
void Fields(IO& io, TAPFSID& r)
{
    io.S8(r.ObjectID);
    io.S8(r.NewID);
}

template <typename IO>
void Fields(IO& io, TAPFSVolume& r)
{
    io.S8(r.SuperBlockSector);
    io.S8(r.ID);
    io.UUID(r.UUID);
    io.S8(r.AllocBlockCount);
    io.S8(r.MapID);
    io.S8(r.RootID);
    io.S8(r.FilesCount);
    io.S8(r.FoldersCount);
    io.Str2(r.VolumeName);
    io.Array(r.IDs, [](auto& s, TAPFSID& e) { Fields(s, e); });
}

template <typename IO>
void Fields(IO& io, TAPFSInfo& r)
{
    io.Bool(r.IsContainerBroken);
    io.U4(r.BlockSize);
    io.S8(r.TotalBlockCount);
    io.S8(r.MapID);
    io.UUID(r.UUID);
    io.Array(r.Volumes, [](auto& s, TAPFSVolume& e) { Fields(s, e); });
}

template <typename IO>
void Fields(IO& io, THFSFileExtent& r)
{
    io.U4(r.Start);
    io.U4(r.Count);
}

template <typename IO>
void Fields(IO& io, THFSInfo& r)
{
    io.Bool(r.IsVolumeHeaderCopy);
    io.U4(r.BlockSize);
    io.U4(r.TotalBlocks);
    io.U4(r.FilesCount);
    io.U4(r.FoldersCount);
    io.Date(r.CreateDate);
    io.U4(r.Journal.Info);
    io.S8(r.Journal.Start);
    io.S8(r.Journal.Size);
    // The five extent lists look alike in the file and carry no tag; their order alone tells them
    // apart.
    const auto extent = [](auto& s, THFSFileExtent& e) { Fields(s, e); };
    io.Array(r.SystemFiles.Extents, extent);
    io.Array(r.SystemFiles.Catalog, extent);
    io.Array(r.SystemFiles.Allocation, extent);
    io.Array(r.SystemFiles.Startup, extent);
    io.Array(r.SystemFiles.Attributes, extent);
}

template <typename IO>
void Fields(IO& io, TExtXGroup& r)
{
    io.Bool(r.HasSuperBlockCopy);
    io.S8(r.BlockBitmapLocation);
    io.S8(r.InodeBitmapLocation);
    io.S8(r.InodesLocation);
    io.S8(r.DataLocation);
    io.ByteArray(r.InodeBitmap);
    io.ByteArray(r.DataBitmap);
}

template <typename IO>
void Fields(IO& io, TExtXInfo& r)
{
    io.S8(r.SuperBlockSector);
    io.U4(r.TotalInodeCount);
    io.S8(r.TotalBlockCount);
    io.S8(r.FreeBlockCount);
    io.U4(r.BlockSize);
    io.U4(r.BlocksPerGroup);
    io.U4(r.InodesPerGroup);
    io.Date(r.LastMountTime);
    io.Str2(r.LastMountPath);
    io.U2(r.InodeSize);
    io.U4(r.FlexibleBlockGroupsSize);
    io.U2(r.GroupDescriptorsRecordSize);
    io.Bool(r.Has64BitSupport);
    io.Bool(r.InodesExtendedAttributes);
    io.U4(r.Journal.Inode);
    io.S8(r.Journal.Size);
    io.U4(r.Journal.BlockSize);
    io.U4(r.Journal.BlocksCount);
    io.Bool(r.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
    io.Bool(r.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
    io.Bool(r.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
    io.Array(r.Groups, [](auto& s, TExtXGroup& e) { Fields(s, e); });
}

template <typename IO>
void Fields(IO& io, TReiserFSInfo& r)
{
    io.S8(r.SuperBlockSector);
    io.U4(r.TotalBlockCount);
    io.U4(r.FreeBlockCount);
    io.U4(r.RootBlock);
    io.U4(r.JournalBlock);
    io.U4(r.JournalSize);
    io.U2(r.BlockSize);
    io.U2(r.TreeHeight);
    io.U2(r.BitmapNumber);
    io.U2(r.Version);
}

template <typename IO>
void Fields(IO& io, TXFSInfo& r)
{
    io.S8(r.SuperBlockSector);
    io.U1(r.Version);
    io.S8(r.TotalBlockCount);
    io.S8(r.FreeBlockCount);
    io.S8(r.AllocatedInodes);
    io.U4(r.BlockSize);
    io.U4(r.AGSize);
    io.U4(r.AGCount);
    io.U2(r.InodeSize);
    io.U2(r.InodesPerBlock);
    io.S8(r.RootInode);
    io.U4(r.DirectoryBlocks);
    io.U1(r.BlockRelativePart);
    io.U1(r.InodeRelativePart);
    io.S8(r.JournalBlock);
    io.U4(r.JournalSize);
    io.UUID(r.MetaUUID);
    io.Bool(r.FlagInodeTypeInDir);
}

template <typename IO>
void Fields(IO& io, TUFSInfo& r)
{
    io.S8(r.SuperBlockSector);
    io.Enum(r.ByteOrder, TByteOrder::boLittleEndian);
    io.U4(r.BaseOffsetDelta);
    io.U4(r.BaseOffsetCycle);
    io.U4(r.OffsetSuperblock);
    io.U4(r.OffsetGroupDescriptor);
    io.U4(r.OffsetInodes);
    io.S8(r.TotalBlocks);
    io.U4(r.BlockSize);
    io.U4(r.FragCount);
    io.U4(r.TotalGroups);
    io.U4(r.InodesPerGroup);
    io.U4(r.BlocksPerGroup);
}

template <typename IO>
void Fields(IO& io, TDiskGeometry& r)
{
    io.S8(r.Cylinders);
    io.U4(r.MediaType);
    io.U4(r.TracksPerCylinder);
    io.U4(r.SectorsPerTrack);
    io.U4(r.BytesPerSector);
}

template <typename IO>
void Fields(IO& io, TDiskImage& r)
{
    io.Bool(r.Compressed);
    io.S8(r.CompressedFileSize);
    io.Int64s(r.Table);
}

// The partition-type set keeps two bytes in memory; only the low eight
// members (ptBoot to ptLdmData) are stored.
struct TPartitionTypesLow {
    using bits_type = std::uint8_t;
    std::uint8_t Bits = 0;
    static TPartitionTypesLow FromBits(std::uint8_t ABits) { return {ABits}; }
    std::uint8_t ToBits() const { return Bits; }
};

template <typename IO>
void Fields(IO& io, TDriveInfo& r)
{
    io.Str2(r.VolumeName);
    io.Str2(r.Caption);
    io.Str1(r.Drive);
    io.Str1(r.DriveLetter);
    io.Str2(r.Serial);
    io.Set1(r.DriveTypes, 0xFF);
    TPartitionTypesLow low{static_cast<std::uint8_t>(r.PartitionType.ToBits() & 0xFF)};
    io.Set1(low, 0xFF);
    r.PartitionType = TPartitionTypes::FromBits(low.Bits);
    io.Enum(r.ReceivedType, TReceivedType::rtByUnallocatedSpace);
    io.Enum(r.FileSystem, TFileSystem::fsUFS2);
    io.S4(r.DriveIcon);
    // The records of all these file systems are stored whichever one FileSystem names, so the
    // layout does not depend on it and reading needs no branch.
    Fields(io, r.RaidInfo);
    Fields(io, r.FATInfo);
    Fields(io, r.exFATInfo);
    Fields(io, r.NTFSInfo);
    Fields(io, r.ReFSInfo);
    Fields(io, r.APFSInfo);
    Fields(io, r.HFSInfo);
    Fields(io, r.ExtXInfo);
    Fields(io, r.ReiserFSInfo);
    Fields(io, r.XFSInfo);
    Fields(io, r.UFSInfo);
    io.S8(r.FirstSector);
    io.S4(r.BytesPerSector);
    io.S8(r.SectorsCount);
    io.S8(r.aFreeSize);
    io.Enum(r.Analysed, TAnalyseInformation::aiFull);
    io.Enum(r.DeepAnalysed, TAnalyseInformation::aiFull);
    Fields(io, r.DiskGeometry);
    Fields(io, r.DiskImage);
    io.Enum(r.DefaultSystem, TFileSystem::fsUFS2);
    Fields(io, r.DefaultRaidInfo);
    io.S8(r.DefaultFirstSector);
    // Eight bytes here, while BytesPerSector above takes four; the widths belong to the format and
    // must stay as they are.
    io.S8(r.DefaultBytesPerSector);
    io.S8(r.DefaultSectorsCount);
    io.S8(r.DefaultSectorsPerCluster);
    io.Int64s(r.FileFirstClusters);
    io.Integers(r.SubDrives);
    io.Bool(r.CanBeAnalysed);
    io.Bool(r.IsSubDrive);
}

template <typename IO>
void Fields(IO& io, TDaiDrive& r)
{
    // WriteDaiDrive writes these two parts by itself, so a change here has to be made there too.
    io.S4(r.Number);
    Fields(io, r.Info);
}

// The file record; IconIndex and the metadata-change time are not stored.
template <typename IO>
void Fields(IO& io, TFile& r)
{
    TFileInfo& f = r.FileInfo;
    io.S8(r.ParentCluster);
    io.Bool(f.blnFolder);
    io.Bool(f.blnDeleted);
    io.Bool(f.Atributes.blnReadOnly);
    io.Bool(f.Atributes.blnHidden);
    io.Bool(f.Atributes.blnSystem);
    io.Bool(f.Atributes.blnArchive);
    io.Bool(f.Atributes.blnCompressed);
    io.Bool(f.Atributes.blnEncrypted);
    io.Bool(f.aDeepAnalyse);
    io.S4(f.aDriveNumber);
    io.S8(f.FirstCluster);
    io.S8(f.aSize);
    io.S8(f.DefaultSize);
    io.Str2(f.strName);
    io.S8(f.FirstSector);
    io.Enum(f.FirstClusterInfo, TFirstClusterInfo::fciUnknown);
    io.Int64s(f.FirstClusters);
    io.Bool(f.FirstClustersChanged);
    io.S8(f.DataStartingSector);
    io.S8(f.JournalPosition);
    io.Bool(f.blnFragmented);
    io.Bool(f.blnChecked);
    io.Thumbnail(f.Thumbnail);
    io.Date(f.TimeStamp.dtCreated);
    io.Date(f.TimeStamp.dtModified);
    io.Date(f.TimeStamp.dtAccessed);
}

}  // namespace

void WriteDaiDrive(TDaiWriter& W, std::int32_t ANumber, const TDriveInfo& D)
{
    W.S4(ANumber);
    Fields(W, const_cast<TDriveInfo&>(D));
}

void WriteDaiFile(TDaiWriter& W, const TFile& F)
{
    Fields(W, const_cast<TFile&>(F));
}

void ReadDaiDrive(TDaiReader& R, TDaiDrive& D)
{
    Fields(R, D);
}

void ReadDaiFile(TDaiReader& R, TFile& F)
{
    Fields(R, F);
}

// Runs the table over a default record, whose arrays and strings are empty, so their length fields
// are counted but no contents. The sum is the least a stored drive can take, and ReadDaiContent
// uses it to bound the drive count.
std::uint64_t DaiDriveMinSize()
{
    TDaiSizer s;
    TDaiDrive d;
    Fields(s, d);
    return s.Size;
}

// The sizer gets the same switch as the file, so that the bound suits records with or without
// thumbnails.
std::uint64_t DaiFileMinSize(bool AThumbnails)
{
    TDaiSizer s;
    s.Thumbnails = AThumbnails;
    TFile f;
    Fields(s, f);
    return s.Size;
}

void WriteDaiHeader(TDaiWriter& W, bool AThumbnails)
{
    W.Bytes(Dai::FileMarker, sizeof Dai::FileMarker);
    W.Number(Dai::Version, 1);
    W.Number(AThumbnails ? 1 : 0, 1);
    const std::uint8_t zeros[Dai::ReservedBytes] = {};
    W.Bytes(zeros, sizeof zeros);
    // File records written later depend on this switch, so the header has to come first.
    W.Thumbnails = AThumbnails;
}

bool ReadDaiHeader(TDaiReader& R, bool AWithThumbnailsOnly)
{
    R.Marker(Dai::FileMarker, sizeof Dai::FileMarker, "file marker");
    if (R.Unsigned(1) != Dai::Version)
        throw TDaiFormatError("the file has another format version", true);
    bool thumbnails = false;
    R.Bool(thumbnails);
    if (AWithThumbnailsOnly && !thumbnails)
        throw TDaiFormatError("the file holds no thumbnails", true);
    R.Skip(Dai::ReservedBytes);
    R.Thumbnails = thumbnails;
    return thumbnails;
}

bool ReadDaiContent(TDaiReader& R, bool AWithThumbnailsOnly, TDaiContent& AContent)
{
    AContent = {};
    try {
        AContent.Thumbnails = ReadDaiHeader(R, AWithThumbnailsOnly);
        R.Yield();
        R.Marker(Dai::SectionMarker, sizeof Dai::SectionMarker, "drives' section marker");
        // Count refuses a number of drives that the rest of the file could not hold, which limits
        // this resize.
        AContent.Drives.resize(R.Count(DaiDriveMinSize()));
        for (TDaiDrive& d : AContent.Drives) {
            TDrives::ClearInfo(d.Info);
            ReadDaiDrive(R, d);
            R.Yield();
        }
        R.Marker(Dai::SectionMarker, sizeof Dai::SectionMarker, "file entries' section marker");
        const std::size_t files = R.Count(DaiFileMinSize(AContent.Thumbnails));
        AContent.Files.resize(files);
        for (std::size_t i = 0; i < files; ++i) {
            TFile& f = AContent.Files[i];
            // A cleared entry: fields the file does not hold keep these.
            f = TFile{};
            TFiles::ClearInfo(f.FileInfo, 0);
            ReadDaiFile(R, f);
            // Asks about cancelling once per 1024 entries, first at i = 1023 and then at 2047; the
            // drives above ask after each one.
            if ((i & 1023) == 1023)
                R.Yield();
        }
        // Finding the end marker shows that both sections were read in step. What follows it is
        // not looked at.
        R.Marker(Dai::EndMarker, sizeof Dai::EndMarker, "end marker");
    } catch (const TDaiCancelled&) {
        // A cancel drops the part already read and gives false; format errors are not caught here
        // and go on to the caller.
        AContent = {};
        return false;
    }
    return true;
}
