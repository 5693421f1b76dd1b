// The ".dai" saved-analysis file: its byte forms, its buffered writer and
// reader, and the field table of every record.
//
// Each record has one field table (DaiFields overloads in e_uDaiFormat.cpp),
// a template over the stream kind: the writer, the reader and a sizer (which
// works out a record's smallest stored size) all walk the same table, so the
// written and the read layout cannot drift apart.
//
// Everything read is hostile: every count and length is checked against the
// bytes left in the file at its element's smallest stored size before
// anything is allocated; a short file, an ordinal or set bit outside its
// type, a Bool other than 0 or 1 or a wrong marker throws TDaiFormatError,
// and the caller refuses the file whole.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

// The file is damaged, hostile or not a saved analysis.
class TDaiFormatError : public std::runtime_error {
public:
    explicit TDaiFormatError(const std::string& AWhat, bool AIncorrectVersion = false)
        : std::runtime_error(AWhat), IncorrectVersion(AIncorrectVersion)
    {
    }
    bool IncorrectVersion;  // the version or thumbnails flag was refused
};

// A value cannot be written in its stored form (a negative number whose
// magnitude the sign rule cannot hold), or the file write failed.
class TDaiWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader's OnYield asked to stop.
struct TDaiCancelled {};

namespace Dai {

constexpr std::uint8_t FileMarker[7] = {0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF};
constexpr std::uint8_t SectionMarker[4] = {0xFB, 0xFC, 0x00, 0xFD};
constexpr std::uint8_t EndMarker[3] = {0xFA, 0xFB, 0xFC};
constexpr std::uint8_t Version = 2;
constexpr std::size_t ReservedBytes = 23;
constexpr std::size_t BufferSize = 1048576;
// Day number of 30 December 1899 (1 = 1 January 0001).
constexpr std::int32_t DayOffset = 693594;
constexpr double MSecsPerDay = 86400000.0;

// N bytes of V by the sign rule (little-endian magnitude, the high four
// bits of the last byte set for a negative value). Throws TDaiWriteError
// when V is negative and its magnitude needs more than the low four bits of
// the last byte.
void EncodeNumber(std::int64_t V, int N, std::uint8_t* AOut);
// The mirror of EncodeNumber for a signed field.
std::int64_t DecodeSigned(const std::uint8_t* AIn, int N);
// The plain little-endian value (unsigned fields).
std::uint64_t DecodeUnsigned(const std::uint8_t* AIn, int N);

// A date-time's (day number, milliseconds) and back.
void EncodeDate(TDateTime D, std::int32_t& ADay, std::int32_t& AMSecs);
TDateTime DecodeDate(std::int32_t ADay, std::int32_t AMSecs);

// UTF-8 text as the UTF-16 code units stored for it, cut to at most
// AMaxUnits on a character boundary (never between a surrogate pair).
std::u16string StoredUnits(const std::string& AText, std::size_t AMaxUnits);

}  // namespace Dai

// Appends to a file descriptor through a 1 MiB buffer. Every failed or short
// write throws TDaiWriteError.
class TDaiWriter {
public:
    explicit TDaiWriter(int AFileHandle) : FFileHandle(AFileHandle) {}
    bool Thumbnails = false;  // the header's flag: write thumbnail images

    void Bytes(const void* AData, std::size_t ACount);
    void Number(std::int64_t V, int N);
    void Flush();
    std::uint64_t Written() const { return FWritten + FBuf.size(); }

    // The field-table operations.
    void U1(const std::uint8_t& V) { Number(V, 1); }
    void U2(const std::uint16_t& V) { Number(V, 2); }
    void U4(const std::uint32_t& V) { Number(V, 4); }
    void S4(const std::int32_t& V) { Number(V, 4); }
    void S8(const std::int64_t& V) { Number(V, 8); }
    void Bool(const bool& V) { Number(V ? 1 : 0, 1); }
    template <typename E>
    void Enum(const E& V, E) { Number(static_cast<std::int64_t>(V), 1); }
    template <typename S>
    void Set1(const S& V, std::uint8_t) { Number(V.ToBits() & 0xFF, 1); }
    void Str1(const std::string& V) { Str(V, 1); }
    void Str2(const std::string& V) { Str(V, 2); }
    void Date(const TDateTime& V);
    void UUID(const TUUID& V) { Bytes(V.data(), V.size()); }
    void Int64s(const std::vector<std::int64_t>& V);
    void Integers(const std::vector<std::int32_t>& V);
    void Cardinals(const std::vector<std::uint32_t>& V);
    void ByteArray(const std::vector<std::uint8_t>& V);
    template <typename T, typename F>
    void Array(const std::vector<T>& V, F AFields)
    {
        Count(V.size());
        for (const T& e : V)
            AFields(*this, const_cast<T&>(e));
    }
    void Thumbnail(const TThumbnail& V);

private:
    void Str(const std::string& V, int K);
    void Count(std::size_t N);
    int FFileHandle;
    std::vector<std::uint8_t> FBuf;
    std::uint64_t FWritten = 0;
};

// Reads a file descriptor through a 1 MiB buffer (FBuf from file position
// FBufStart; FFileStart is the next byte handed out). The file size is
// asked on every refill, and positions are 64-bit throughout.
class TDaiReader {
public:
    explicit TDaiReader(int AFileHandle) : FFileHandle(AFileHandle) {}
    bool Thumbnails = false;
    // Called after every record element; false stops the read (cancel).
    std::function<bool()> OnYield;

    void Bytes(void* AData, std::size_t ACount);
    // Reads over ACount bytes (they must be in the file).
    void Skip(std::uint64_t ACount);
    std::uint64_t FileSize() const;
    std::uint64_t BytesLeft() const;
    std::uint64_t Position() const { return FFileStart; }
    void Marker(const std::uint8_t* AMarker, std::size_t ACount, const char* AWhat);

    std::int64_t Signed(int N);
    std::uint64_t Unsigned(int N);

    void U1(std::uint8_t& V) { V = static_cast<std::uint8_t>(Unsigned(1)); }
    void U2(std::uint16_t& V) { V = static_cast<std::uint16_t>(Unsigned(2)); }
    void U4(std::uint32_t& V) { V = static_cast<std::uint32_t>(Unsigned(4)); }
    void S4(std::int32_t& V) { V = static_cast<std::int32_t>(Signed(4)); }
    void S8(std::int64_t& V) { V = Signed(8); }
    void Bool(bool& V);
    template <typename E>
    void Enum(E& V, E ALast)
    {
        const std::uint64_t n = Unsigned(1);
        if (n > static_cast<std::uint64_t>(ALast))
            throw TDaiFormatError("an enumeration value is outside its type");
        V = static_cast<E>(n);
    }
    template <typename S>
    void Set1(S& V, std::uint8_t AValidBits)
    {
        const std::uint64_t n = Unsigned(1);
        if ((n & ~static_cast<std::uint64_t>(AValidBits)) != 0)
            throw TDaiFormatError("a set holds a member outside its type");
        V = S::FromBits(static_cast<typename S::bits_type>(n));
    }
    void Str1(std::string& V) { V = Str(1); }
    void Str2(std::string& V) { V = Str(2); }
    void Date(TDateTime& V);
    void UUID(TUUID& V) { Bytes(V.data(), V.size()); }
    void Int64s(std::vector<std::int64_t>& V);
    void Integers(std::vector<std::int32_t>& V);
    void Cardinals(std::vector<std::uint32_t>& V);
    void ByteArray(std::vector<std::uint8_t>& V);
    template <typename T, typename F>
    void Array(std::vector<T>& V, F AFields)
    {
        const std::size_t n = Count(MinSize<T>(AFields));
        V.clear();
        V.resize(n);
        for (T& e : V) {
            AFields(*this, e);
            Yield();
        }
    }
    void Thumbnail(TThumbnail& V);
    void Yield();

    // An element count, checked against the bytes left at AElementSize each.
    std::size_t Count(std::uint64_t AElementSize);

    template <typename T, typename F>
    static std::uint64_t MinSize(F AFields);

private:
    std::string Str(int K);
    bool Fill(std::size_t ACount);
    int FFileHandle;
    std::vector<std::uint8_t> FBuf;
    std::uint64_t FFileStart = 0;
    std::uint64_t FBufStart = 0;
    // The file size as last asked (on every refill of the buffer).
    mutable std::uint64_t FSize = 0;
    mutable bool FSizeKnown = false;
};

// Counts the smallest stored size of a record: every array and string empty.
class TDaiSizer {
public:
    bool Thumbnails = false;
    std::uint64_t Size = 0;
    void U1(std::uint8_t&) { Size += 1; }
    void U2(std::uint16_t&) { Size += 2; }
    void U4(std::uint32_t&) { Size += 4; }
    void S4(std::int32_t&) { Size += 4; }
    void S8(std::int64_t&) { Size += 8; }
    void Bool(bool&) { Size += 1; }
    template <typename E>
    void Enum(E&, E) { Size += 1; }
    template <typename S>
    void Set1(S&, std::uint8_t) { Size += 1; }
    void Str1(std::string&) { Size += 1; }
    void Str2(std::string&) { Size += 2; }
    void Date(TDateTime&) { Size += 8; }
    void UUID(TUUID&) { Size += 16; }
    void Int64s(std::vector<std::int64_t>&) { Size += 4; }
    void Integers(std::vector<std::int32_t>&) { Size += 4; }
    void Cardinals(std::vector<std::uint32_t>&) { Size += 4; }
    void ByteArray(std::vector<std::uint8_t>&) { Size += 4; }
    template <typename T, typename F>
    void Array(std::vector<T>&, F) { Size += 4; }
    void Thumbnail(TThumbnail&) { Size += Thumbnails ? 6 : 6; }
};

template <typename T, typename F>
std::uint64_t TDaiReader::MinSize(F AFields)
{
    TDaiSizer sizer;
    T value{};
    AFields(sizer, value);
    return sizer.Size;
}

// One saved drive: its number in the drive list when it was saved, and the
// record (ParentClusters and the Linux drive-string kind are not stored).
struct TDaiDrive {
    std::int32_t Number = 0;
    TDriveInfo Info;
};

// A whole saved analysis as read.
struct TDaiContent {
    bool Thumbnails = false;
    std::vector<TDaiDrive> Drives;
    TFileArray Files;
};

// The drive record and the file record, each through its field table.
void WriteDaiDrive(TDaiWriter& W, std::int32_t ANumber, const TDriveInfo& D);
void WriteDaiFile(TDaiWriter& W, const TFile& F);
void ReadDaiDrive(TDaiReader& R, TDaiDrive& D);
void ReadDaiFile(TDaiReader& R, TFile& F);
std::uint64_t DaiDriveMinSize();
std::uint64_t DaiFileMinSize(bool AThumbnails);

// The header (markers, version, thumbnails flag, reserved bytes).
void WriteDaiHeader(TDaiWriter& W, bool AThumbnails);
// Reads the header; throws TDaiFormatError (IncorrectVersion for a version
// other than 2, or a flag of 0 when AWithThumbnailsOnly).
bool ReadDaiHeader(TDaiReader& R, bool AWithThumbnailsOnly);

// Reads a whole file from an open descriptor: header, both sections and the
// end marker (which must be there). Throws TDaiFormatError; returns false
// when OnYield asked to stop.
bool ReadDaiContent(TDaiReader& R, bool AWithThumbnailsOnly, TDaiContent& AContent);
