/*
 * Reads and writes integers in byte buffers behind one range check, and converts OEM text to UTF-8
 * or single characters to CP1252. A read outside the buffer gives 0 and such a write does nothing.
 * The current code page is a set of tables finished before it is published under a mutex, so a
 * running conversion keeps its page while another thread selects a new one. Until a selection
 * succeeds, CP437 is built on first use.
 */
#include "e_uBuffer.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

namespace {

// True when Size bytes at Offset lie wholly inside a buffer of DataSize
// bytes; written so that no sum can overflow.
bool RangeInside(std::size_t DataSize, std::int64_t Offset, std::int64_t Size)
{
    if (Offset < 0 || Size <= 0)
        return false;
    const auto offset = static_cast<std::uint64_t>(Offset);
    const auto size = static_cast<std::uint64_t>(Size);
    // The first test must hold before the subtraction, or DataSize - size would wrap. With 10
    // bytes and Size 4, Offset 6 just fits and Offset 8 fails.
    return size <= DataSize && offset <= DataSize - size;
}

} // namespace

std::int64_t BufferToInt64(const std::uint8_t* Data, std::size_t DataSize, bool LittleEndian,
                           std::int64_t Offset, std::int64_t Size)
{
    // A refused read returns 0, which the caller cannot tell from a stored 0. Size is capped at 8
    // because the result has 64 bits.
    if (Data == nullptr || Size > 8 || !RangeInside(DataSize, Offset, Size))
        return 0;
    const std::uint8_t* p = Data + Offset;
    std::uint64_t value = 0;
    for (std::int64_t i = 0; i < Size; ++i) {
        // The most significant byte enters value first, so little-endian data is walked from its
        // end: bytes 34 12 give 0x12, then 0x1234.
        const std::uint8_t b = LittleEndian ? p[Size - 1 - i] : p[i];
        value = (value << 8) | b;
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t BufferToInt64(const std::vector<std::uint8_t>& Buf, bool LittleEndian,
                           std::int64_t Offset, std::int64_t Size)
{
    return BufferToInt64(Buf.data(), Buf.size(), LittleEndian, Offset, Size);
}

std::int64_t BufferToSignedInt64(const std::uint8_t* Data, std::size_t DataSize,
                                 std::int64_t Offset, std::int64_t Size)
{
    if (Data == nullptr || Size > 8 || !RangeInside(DataSize, Offset, Size))
        return 0;
    auto value = static_cast<std::uint64_t>(BufferToInt64(Data, DataSize, true, Offset, Size));
    const unsigned bits = static_cast<unsigned>(Size) * 8;
    // Byte 0xFE at Size 1 has bit 7 set, so bits 8 and up are filled and the result is -2. Size 8
    // already has its sign bit in place, and a shift by 64 would be undefined.
    if (bits < 64 && (value >> (bits - 1)) & 1)
        value |= ~std::uint64_t{0} << bits;  // sign extension
    return static_cast<std::int64_t>(value);
}

std::int64_t BufferToSignedInt64(const std::vector<std::uint8_t>& Buf, std::int64_t Offset,
                                 std::int64_t Size)
{
    return BufferToSignedInt64(Buf.data(), Buf.size(), Offset, Size);
}

void Int64ToBuffer(std::uint8_t* Data, std::size_t DataSize, std::int64_t Offset,
                   std::int64_t Size, std::int64_t Value)
{
    if (Data == nullptr || !RangeInside(DataSize, Offset, Size))
        return;
    auto value = static_cast<std::uint64_t>(Value);
    for (std::int64_t i = 0; i < Size; ++i) {
        // Sizes above 8 are accepted here, unlike in the reads, and the bytes past the eighth
        // become 0. A smaller Size keeps only the low bytes of Value.
        Data[Offset + i] = i < 8 ? static_cast<std::uint8_t>(value & 0xFF) : 0;
        value = i < 8 ? value >> 8 : 0;
    }
}

void Int64ToBuffer(std::vector<std::uint8_t>& Buf, std::int64_t Offset, std::int64_t Size,
                   std::int64_t Value)
{
    Int64ToBuffer(Buf.data(), Buf.size(), Offset, Size, Value);
}

std::uint16_t BytesToWord(std::uint8_t Lo, std::uint8_t Hi)
{
    return static_cast<std::uint16_t>(Hi * 256 + Lo);
}

std::uint32_t BytesToLongWord(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2, std::uint8_t B3)
{
    return static_cast<std::uint32_t>(B0) | static_cast<std::uint32_t>(B1) << 8 |
           static_cast<std::uint32_t>(B2) << 16 | static_cast<std::uint32_t>(B3) << 24;
}

// Two 12-bit entries share three bytes. For Lo 0x34 and Hi 0x12, an even entry takes Lo and the
// low half of Hi, 0x234; an odd one takes Hi and the high half of Lo, 0x123.
std::uint16_t DecodeFAT12Entry(std::uint8_t Lo, std::uint8_t Hi, bool Even)
{
    if (Even)
        return static_cast<std::uint16_t>((Hi * 256 + Lo) & 0xFFF);
    return static_cast<std::uint16_t>((Hi * 16 + Lo / 16) & 0xFFF);
}

std::int32_t ChangeBit(std::int32_t Value, std::uint8_t Bit, bool State)
{
    // Bit wraps at 32, so 33 addresses bit 1 and the shift stays defined; unsigned arithmetic lets
    // bit 31 change without signed overflow.
    const std::uint32_t mask = std::uint32_t{1} << (Bit % 32);
    auto value = static_cast<std::uint32_t>(Value);
    value = State ? (value | mask) : (value & ~mask);
    return static_cast<std::int32_t>(value);
}

bool IsBitSet(std::int32_t Value, std::uint8_t Bit)
{
    return (static_cast<std::uint32_t>(Value) >> (Bit % 32)) & 1;
}

// ---------------------------------------------------------------------------
// OEM code page

namespace {

constexpr const char* kDefaultOemCodePage = "CP437";
constexpr const char* kAnsiCodePage = "CP1252";
constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// The facts of one code page, built once when it is chosen and then only
// read. Single-byte code pages (all the usual OEM ones) convert through the
// tables; others go through iconv on the whole string.
struct TOemCodePage {
    std::string Name;
    bool SingleByte = true;
    std::array<std::string, 256> Utf8;  // per byte; empty: does not decode
    std::array<char, 256> Ansi{};
};

class TIconv {
public:
    TIconv(const char* To, const char* From) : Handle(iconv_open(To, From)) {}
    ~TIconv()
    {
        if (Valid())
            iconv_close(Handle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    // iconv_open reports failure as -1 cast to the handle type, not as null, and such a handle
    // must not reach iconv_close.
    bool Valid() const { return Handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle;
};

// Converts In through Cd. Undecodable bytes become U+FFFD (output must be
// UTF-8 for that) or stop the conversion. Returns false on an incomplete
// trailing sequence or an undecodable byte when Replace is false.
bool Convert(iconv_t Cd, const char* In, std::size_t InSize, std::string& Out, bool Replace,
             bool* Incomplete = nullptr)
{
    // Returns the descriptor to its initial state, since BuildCodePage reuses one for many
    // separate conversions and a failed one must not affect the next.
    iconv(Cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(In);
    std::size_t inLeft = InSize;
    std::array<char, 256> chunk;
    while (inLeft > 0) {
        char* out = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t r = iconv(Cd, &in, &inLeft, &out, &outLeft);
        // Appended before the result is checked: iconv may have converted part of the input when
        // it stops, and in and inLeft already stand past that part.
        Out.append(chunk.data(), chunk.size() - outLeft);
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL && Incomplete != nullptr)
            *Incomplete = true;
        if (!Replace)
            return false;
        Out += kReplacementUtf8;  // EILSEQ, or an incomplete sequence at the end
        // Skipping exactly one byte keeps the loop advancing and lets the bytes after it decode.
        ++in;
        --inLeft;
    }
    return true;
}

std::shared_ptr<const TOemCodePage> BuildCodePage(const std::string& Name)
{
    TIconv toUtf8("UTF-8", Name.c_str());
    TIconv toAnsi(kAnsiCodePage, "UTF-8");
    if (!toUtf8.Valid() || !toAnsi.Valid())
        return nullptr;
    auto page = std::make_shared<TOemCodePage>();
    page->Name = Name;
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        std::string utf8;
        bool incomplete = false;
        if (Convert(toUtf8.Handle, &in, 1, utf8, false, &incomplete))
            page->Utf8[b] = utf8;
        if (incomplete)
            page->SingleByte = false;  // a lead byte of a multi-byte code page
        // The route to CP1252 goes through UTF-8: CP437 byte 0x82 is U+00E9, stored as C3 A9, and
        // becomes 0xE9. A byte without a one-byte result becomes '?'.
        std::string ansi;
        if (b < 0x80)
            page->Ansi[b] = in;
        else if (!page->Utf8[b].empty() &&
                 Convert(toAnsi.Handle, page->Utf8[b].data(), page->Utf8[b].size(), ansi, false) &&
                 ansi.size() == 1)
            page->Ansi[b] = ansi[0];
        else
            page->Ansi[b] = '?';
    }
    return page;
}

std::mutex OemMutex;
std::shared_ptr<const TOemCodePage> OemPage;  // guarded by OemMutex

std::shared_ptr<const TOemCodePage> CurrentCodePage()
{
    std::lock_guard lock(OemMutex);
    // A default that could not be built leaves OemPage null, so the next call tries again.
    if (!OemPage)
        OemPage = BuildCodePage(kDefaultOemCodePage);
    return OemPage;
}

} // namespace

bool SetOemCodePage(const std::string& CodePage)
{
    try {
        // Built before the lock is taken, so other threads do not wait for the 256 conversions; on
        // failure the earlier page stays selected.
        auto page = BuildCodePage(CodePage);
        if (!page)
            return false;
        std::lock_guard lock(OemMutex);
        OemPage = std::move(page);
        return true;
    } catch (...) {
        return false;
    }
}

std::string GetOemCodePage()
{
    try {
        auto page = CurrentCodePage();
        return page ? page->Name : std::string();
    } catch (...) {
        return {};
    }
}

char OemCharToAnsi(char C)
{
    const auto b = static_cast<std::uint8_t>(C);
    // ASCII needs neither the lock nor a usable code page.
    if (b < 0x80)
        return C;
    try {
        auto page = CurrentCodePage();
        return page ? page->Ansi[b] : '?';
    } catch (...) {
        return '?';
    }
}

std::string OemToUtf8(const std::uint8_t* Data, std::size_t Size)
{
    if (Data == nullptr || Size == 0)
        return {};
    try {
        auto page = CurrentCodePage();
        std::string out;
        if (page && page->SingleByte) {
            out.reserve(Size);
            for (std::size_t i = 0; i < Size; ++i) {
                const std::string& u = page->Utf8[Data[i]];
                out += u.empty() ? std::string(kReplacementUtf8) : u;
            }
            return out;
        }
        if (page) {
            // A descriptor carries conversion state, so each call opens its own instead of sharing
            // one through the page.
            TIconv cd("UTF-8", page->Name.c_str());
            if (cd.Valid() &&
                Convert(cd.Handle, reinterpret_cast<const char*>(Data), Size, out, true))
                return out;
        }
        // No usable code page: keep ASCII, mark the rest.
        out.clear();
        for (std::size_t i = 0; i < Size; ++i)
            out += Data[i] < 0x80 ? std::string(1, static_cast<char>(Data[i]))
                                  : std::string(kReplacementUtf8);
        return out;
    } catch (...) {
        return {};
    }
}

std::string OemToUtf8(const std::string& Oem)
{
    // Passing the length keeps embedded zero bytes in the conversion.
    return OemToUtf8(reinterpret_cast<const std::uint8_t*>(Oem.data()), Oem.size());
}
