/*
 * Lists the entries of a 7z archive whose header is itself encrypted, unpacking that header alone
 * and not the archived files. ListSevenZipEncryptedHeader finds the encoded header through the
 * start header, ReadStreamsInfo describes its coders and packed bytes, UnpackFolder runs those
 * bytes through decryption and decompression, and ReadSevenZipPlainHeader turns the result into
 * entries. The parsing goes through TReader, which remembers its first failure and then yields
 * zeros, so callers may read several values before they test Ok(). Counts and sizes from the
 * archive are compared with fixed caps or with the bytes left before they size a buffer.
 */
#include "preview/uSevenZipHeader.h"

#include <lzma.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

// Layout. The start header (32 bytes): signature 37 7A BC AF 27 1C, version
// (2), its CRC (4), the next header's offset from byte 32 (8), its size (8)
// and CRC (4). Numbers inside headers are 7z NUMBERs: the first byte's
// leading one bits count the bytes that follow (little-endian), its other
// bits are the value's top. An encoded header is 0x17 and a streams info:
// pack info (0x06: position, count, 0x09 sizes, 0x0A CRCs, 0x00), unpack
// info (0x07: 0x0B, folder count, external 0, the folders, 0x0C the coders'
// unpacked sizes, 0x0A CRCs, 0x00), 0x00. A folder: coder count, each coder
// a flag byte (low nibble: id length; 0x10: stream counts follow; 0x20:
// properties follow), its id, then the bind pairs (in, out). The plain
// header is 0x01, then archive properties (0x02), additional (0x03) and
// main (0x04) streams info with sub-streams (0x08: 0x0D counts, 0x09 sizes,
// 0x0A CRCs, 0x00), and the files info (0x05: file count, then properties,
// each a type and size: 0x0E empty streams, 0x0F empty files, 0x11 names
// in UTF-16LE, 0x15 attributes), 0x00.

namespace {

// Applied in UnpackFolder to the output of each coder, before that output is allocated.
constexpr std::uint64_t MaxHeaderBytes = 64ull << 20;  // unpacked header
// Bounds both the encoded header itself and the packed stream it points to.
constexpr std::uint64_t MaxPackedHeaderBytes = 16ull << 20;
// MaxFolders also caps the number of pack streams; MaxFiles caps sub-streams per folder, their
// total, and the entries.
constexpr std::uint64_t MaxFolders = 1u << 20, MaxFiles = 1u << 20;
constexpr int MaxKeyCyclesPower = 22;  // 2^22 SHA-256 rounds at most (7-Zip writes 2^19)

// The reflected CRC-32 (the one zlib uses), a byte at a time through a table. Empty input gives 0,
// since the start value and the final XOR cancel out.
std::uint32_t Crc32(const std::uint8_t* AData, std::size_t ASize)
{
    // Built on the first call; the language guarantees a single initialisation even when several
    // threads arrive at once.
    static const auto Table = [] {
        std::array<std::uint32_t, 256> T{};
        for (std::uint32_t I = 0; I < 256; ++I) {
            std::uint32_t C = I;
            for (int K = 0; K < 8; ++K)
                C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            T[I] = C;
        }
        return T;
    }();
    std::uint32_t C = 0xFFFFFFFFu;
    for (std::size_t I = 0; I < ASize; ++I)
        C = Table[(C ^ AData[I]) & 0xFF] ^ (C >> 8);
    return C ^ 0xFFFFFFFFu;
}

// A bounds-checked cursor over bytes it does not own, so the buffer must outlive it. Failure is
// sticky: once FOk is false, Byte gives 0 and Left gives 0. Since 0x00 is also the end mark of the
// header's lists, loops over them run out by themselves after a fault, and one Ok() test
// afterwards is enough.
class TReader {
public:
    TReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    bool Ok() const { return FOk; }
    std::size_t Left() const { return FOk ? FSize - FPos : 0; }
    // Unchecked: compare the wanted length with Left() before using the pointer, then move on with
    // Skip.
    const std::uint8_t* Here() const { return FData + FPos; }
    std::uint8_t Byte()
    {
        if (!FOk || FPos >= FSize) {
            FOk = false;
            return 0;
        }
        return FData[FPos++];
    }
    // Each leading one bit of the first byte brings in one more low byte; at the first zero bit,
    // the bits below it become the top of the value. For 81 23 the first bit is set, so 0x23 is
    // read as the low byte; the next bit is clear, so the remaining 0x01 goes above it and the
    // result is 0x123. A first byte of FF takes eight full bytes.
    std::uint64_t Number()
    {
        const std::uint8_t First = Byte();
        std::uint64_t Value = 0;
        std::uint8_t Mask = 0x80;
        for (int I = 0; I < 8; ++I) {
            if ((First & Mask) == 0)
                return Value | (static_cast<std::uint64_t>(First & (Mask - 1)) << (8 * I));
            Value |= static_cast<std::uint64_t>(Byte()) << (8 * I);
            Mask >>= 1;
        }
        return Value;
    }
    std::uint32_t U32()
    {
        std::uint32_t V = 0;
        for (int I = 0; I < 4; ++I)
            V |= static_cast<std::uint32_t>(Byte()) << (8 * I);
        return V;
    }
    void Skip(std::uint64_t ABytes)
    {
        // Compares with what is left instead of adding to FPos, as a huge 64-bit count could wrap
        // the sum and pass.
        if (!FOk || ABytes > FSize - FPos)
            FOk = false;
        else
            FPos += static_cast<std::size_t>(ABytes);
    }
    // ACount bits, highest first (an all-defined byte before them when AAllFlag).
    std::vector<bool> Bits(std::uint64_t ACount, bool AAllFlag)
    {
        // Refuses a count far beyond what the remaining bytes can carry before the vector is
        // allocated; a smaller shortfall is caught by Byte.
        if (ACount > Left() * 8 + 8) {
            FOk = false;
            return {};
        }
        // A nonzero flag byte means every item is defined and no bitmap follows; zero means the
        // bitmap comes next.
        if (AAllFlag && Byte() != 0)
            return std::vector<bool>(static_cast<std::size_t>(ACount), true);
        std::vector<bool> Out(static_cast<std::size_t>(ACount));
        std::uint8_t B = 0;
        for (std::uint64_t I = 0; I < ACount; ++I) {
            if (I % 8 == 0)
                B = Byte();
            // With a count of 3, the byte A0 (1010 0000) gives true, false, true. The unused low
            // bits are dropped, and the next field starts on a whole byte.
            Out[static_cast<std::size_t>(I)] = B & (0x80 >> (I % 8));
        }
        return Out;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    bool FOk = true;
};

struct TCoder {
    std::vector<std::uint8_t> Id, Props;
};

// A chain of coders. As each coder has exactly one input and one output, stream numbers and coder
// numbers are the same, and Binds can be read as "coder in takes the output of coder out".
struct TFolder {
    std::vector<TCoder> Coders;                                // each with one in and one out stream
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Binds;  // (in, out)
    std::vector<std::uint64_t> UnpackSizes;                    // by out stream (= coder)
    bool HasCrc = false;
    std::uint32_t Crc = 0;
    // Stays 1 when the archive gives no sub-stream counts.
    std::uint64_t Streams = 1;  // files it holds (sub-streams)
    // The coder whose output nothing takes: the folder's result.
    std::size_t Final() const
    {
        for (std::size_t C = 0; C < Coders.size(); ++C)
            if (std::none_of(Binds.begin(), Binds.end(), [C](const auto& B) { return B.second == C; }))
                return C;
        return 0;
    }
    // The unpacked size of the whole chain, which is the size of its last coder's output; 0 when
    // no sizes were read.
    std::uint64_t Size() const { return Final() < UnpackSizes.size() ? UnpackSizes[Final()] : 0; }
};

struct TStreamsInfo {
    std::uint64_t PackPosition = 0;
    std::vector<std::uint64_t> PackSizes;
    std::vector<TFolder> Folders;
    // Filled only by a 0x08 section. When it stays empty, the file list falls back on one file per
    // folder.
    std::vector<std::uint64_t> SubSizes;  // every sub-stream's size, in order
};

// Reads one folder's coders and binds. The caps of 8 coders and 256 property bytes keep a folder
// small whatever the header claims.
bool ReadFolder(TReader& R, TFolder& AFolder)
{
    const std::uint64_t Coders = R.Number();
    if (Coders < 1 || Coders > 8)
        return false;
    for (std::uint64_t I = 0; I < Coders; ++I) {
        const std::uint8_t Flag = R.Byte();
        if (Flag & 0x80)
            return false;  // alternative methods: never written
        TCoder C;
        for (int K = 0; K < (Flag & 0x0F); ++K)
            C.Id.push_back(R.Byte());
        if (Flag & 0x10) {
            // Coders of several streams (BCJ2) are not unpacked here.
            if (R.Number() != 1 || R.Number() != 1)
                return false;
        }
        if (Flag & 0x20) {
            const std::uint64_t Size = R.Number();
            // Must come before the copy below, because Here() does not check how many bytes follow
            // it.
            if (Size > R.Left() || Size > 256)
                return false;
            C.Props.assign(R.Here(), R.Here() + Size);
            R.Skip(Size);
        }
        AFolder.Coders.push_back(std::move(C));
    }
    // N coders need N - 1 binds, which leaves one input for the packed bytes and one output as the
    // result. The range check keeps the indexes usable for Coders and UnpackSizes in UnpackFolder.
    for (std::uint64_t I = 0; I + 1 < Coders; ++I) {
        const std::uint64_t In = R.Number(), Out = R.Number();
        if (In >= Coders || Out >= Coders)
            return false;
        AFolder.Binds.emplace_back(In, Out);
    }
    return R.Ok();
}

// Reads sections until the 0x00 end mark and fails on an unknown one, since sections carry no
// length to skip by. The 0x08 section works on the folders already in AInfo, so it has to follow
// 0x07.
bool ReadStreamsInfo(TReader& R, TStreamsInfo& AInfo)
{
    for (;;) {
        const std::uint64_t Id = R.Number();
        if (!R.Ok())
            return false;
        if (Id == 0x00)
            return true;
        if (Id == 0x06) {
            AInfo.PackPosition = R.Number();
            const std::uint64_t Count = R.Number();
            // Each stored size takes at least one byte, so a count above the bytes left cannot be
            // genuine. The same holds for the folder count below.
            if (Count > MaxFolders || Count > R.Left())
                return false;
            for (std::uint64_t T = R.Number(); T != 0x00 && R.Ok(); T = R.Number()) {
                if (T == 0x09) {
                    for (std::uint64_t I = 0; I < Count; ++I)
                        AInfo.PackSizes.push_back(R.Number());
                } else if (T == 0x0A) {
                    // These CRCs are not kept, but they must be read to bring the cursor to the
                    // next property.
                    const std::vector<bool> Defined = R.Bits(Count, true);
                    for (bool D : Defined)
                        if (D)
                            R.U32();
                } else {
                    return false;
                }
            }
        } else if (Id == 0x07) {
            if (R.Number() != 0x0B)
                return false;
            const std::uint64_t Count = R.Number();
            if (Count > MaxFolders || Count > R.Left() || R.Byte() != 0)
                return false;
            AInfo.Folders.resize(static_cast<std::size_t>(Count));
            for (TFolder& F : AInfo.Folders)
                if (!ReadFolder(R, F))
                    return false;
            if (R.Number() != 0x0C)
                return false;
            // Sizes come after all the folders, grouped by folder, with one for each coder;
            // UnpackFolder relies on that when it indexes UnpackSizes by coder.
            for (TFolder& F : AInfo.Folders)
                for (std::size_t C = 0; C < F.Coders.size(); ++C)
                    F.UnpackSizes.push_back(R.Number());
            for (std::uint64_t T = R.Number(); T != 0x00 && R.Ok(); T = R.Number()) {
                if (T != 0x0A)
                    return false;
                const std::vector<bool> Defined = R.Bits(Count, true);
                for (std::size_t I = 0; I < Defined.size(); ++I)
                    if (Defined[I]) {
                        AInfo.Folders[I].HasCrc = true;
                        AInfo.Folders[I].Crc = R.U32();
                    }
            }
        } else if (Id == 0x08) {
            // T always holds the property id not yet handled, as each of the counts, sizes and
            // CRCs may be absent.
            std::uint64_t T = R.Number();
            if (T == 0x0D) {
                for (TFolder& F : AInfo.Folders) {
                    F.Streams = R.Number();
                    // Checked for each folder before summing: with at most 2^20 folders of at most
                    // 2^20 streams, the total cannot overflow.
                    if (F.Streams > MaxFiles)
                        return false;
                }
                T = R.Number();
            }
            std::uint64_t Total = 0;
            for (const TFolder& F : AInfo.Folders)
                Total += F.Streams;
            if (Total > MaxFiles)
                return false;
            // The last size of each folder is not stored but derived from the folder's size. A
            // folder of 100 bytes with 3 streams and stored sizes 30 and 50 gives 30, 50 and 100 -
            // 80 = 20. A folder of no streams adds nothing, and stored sizes that sum to more than
            // the folder give 0 for the last.
            for (const TFolder& F : AInfo.Folders) {
                std::uint64_t Sum = 0;
                for (std::uint64_t I = 0; I + 1 < F.Streams; ++I) {
                    const std::uint64_t S = T == 0x09 ? R.Number() : 0;
                    AInfo.SubSizes.push_back(S);
                    Sum += S;
                }
                if (F.Streams > 0)
                    AInfo.SubSizes.push_back(F.Size() >= Sum ? F.Size() - Sum : 0);
            }
            if (T == 0x09)
                T = R.Number();
            while (T != 0x00 && R.Ok()) {
                if (T != 0x0A)
                    return false;
                // CRCs of the streams whose folder holds more than one, or none.
                std::uint64_t Unknown = 0;
                // A folder with one stream and its own CRC adds 0 here, while one with three
                // streams adds 3. The count must be exact, or the bitmap and the CRCs after it
                // would be read at the wrong places.
                for (const TFolder& F : AInfo.Folders)
                    Unknown += F.Streams == 1 && F.HasCrc ? 0 : F.Streams;
                const std::vector<bool> Defined = R.Bits(Unknown, true);
                for (bool D : Defined)
                    if (D)
                        R.U32();
                T = R.Number();
            }
        } else {
            return false;
        }
    }
}

// Converts the password to the UTF-16 units that the key derivation hashes. The UTF-8 is not
// validated; a sequence cut off by the end of the string gives the code built so far.
std::u16string Utf16(const std::string& AUtf8)
{
    std::u16string Out;
    for (std::size_t I = 0; I < AUtf8.size();) {
        const unsigned char C = static_cast<unsigned char>(AUtf8[I]);
        std::uint32_t Code = C;
        int More = C >= 0xF0 ? 3 : C >= 0xE0 ? 2 : C >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 following
        // bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        if (More)
            Code = C & (0x3F >> More);
        ++I;
        for (; More > 0 && I < AUtf8.size(); --More, ++I)
            Code = Code << 6 | (static_cast<unsigned char>(AUtf8[I]) & 0x3F);
        // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose top
        // bits 0x3D and low bits 0x200 give D83D DE00.
        if (Code >= 0x10000) {
            Code -= 0x10000;
            Out += static_cast<char16_t>(0xD800 + (Code >> 10));
            Out += static_cast<char16_t>(0xDC00 + (Code & 0x3FF));
        } else {
            Out += static_cast<char16_t>(Code);
        }
    }
    return Out;
}

// Appends one code point in 1 to 4 bytes; 0x20AC falls in the third range and becomes E2 82 AC.
void AppendUtf8(std::string& AOut, std::uint32_t ACode)
{
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | ACode >> 6);
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | ACode >> 12);
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | ACode >> 18);
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// 7zAES: properties byte 0 = key rounds as a power of two (low 6 bits),
// 0x80 salt and 0x40 IV present; byte 1 = extra salt size (high nibble)
// and extra IV size (low nibble); then the salt and the IV.
bool AesDecode(const TCoder& ACoder, const std::string& APassword, const std::vector<std::uint8_t>& AIn,
               std::vector<std::uint8_t>& AOut)
{
    const std::vector<std::uint8_t>& P = ACoder.Props;
    if (P.size() < 1 || APassword.empty())
        return false;
    const int Power = P[0] & 0x3F;
    std::size_t SaltSize = 0, IvSize = 0;
    if (P[0] & 0xC0) {
        if (P.size() < 2)
            return false;
        // The flag bit counts as one byte and the nibble adds up to 15 more. Properties starting
        // 53 07 mean 2^19 rounds, no salt and an IV of 1 + 7 = 8 bytes.
        SaltSize = ((P[0] >> 7) & 1) + (P[1] >> 4);
        IvSize = ((P[0] >> 6) & 1) + (P[1] & 0x0F);
    }
    // Neither size can exceed 16, so the IV fits its buffer, and this test keeps both inside the
    // properties. It also bounds the hashing time, and refuses input that is not whole AES blocks.
    if (2 + SaltSize + IvSize > P.size() || (Power > MaxKeyCyclesPower && Power != 0x3F) || AIn.size() % 16)
        return false;
    const std::uint8_t* Salt = P.data() + 2;
    std::uint8_t Iv[16] = {};
    // A shorter IV is filled up with zeros.
    std::memcpy(Iv, P.data() + 2 + SaltSize, IvSize);
    const std::u16string Wide = Utf16(APassword);
    std::vector<std::uint8_t> Pass;
    // The low byte goes first, so the key does not depend on the byte order of the machine.
    for (char16_t C : Wide) {
        Pass.push_back(static_cast<std::uint8_t>(C & 0xFF));
        Pass.push_back(static_cast<std::uint8_t>(C >> 8));
    }
    std::uint8_t Key[32] = {};
    // This power means no hashing: the salt and password bytes are the key themselves, cut to 32
    // bytes or filled up with zeros.
    if (Power == 0x3F) {
        std::vector<std::uint8_t> Raw(Salt, Salt + SaltSize);
        Raw.insert(Raw.end(), Pass.begin(), Pass.end());
        std::memcpy(Key, Raw.data(), std::min<std::size_t>(Raw.size(), 32));
    } else {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!Md || EVP_DigestInit_ex(Md.get(), EVP_sha256(), nullptr) != 1)
            return false;
        // One SHA-256 runs over 2^Power repetitions of salt, password and an 8-byte little-endian
        // counter. Only the counter changes, so the block is built once and just its last 8 bytes
        // are rewritten in each pass.
        std::vector<std::uint8_t> Round(Salt, Salt + SaltSize);
        Round.insert(Round.end(), Pass.begin(), Pass.end());
        const std::size_t CounterAt = Round.size();
        Round.resize(CounterAt + 8);
        for (std::uint64_t I = 0; I < (1ull << Power); ++I) {
            for (int K = 0; K < 8; ++K)
                Round[CounterAt + static_cast<std::size_t>(K)] = static_cast<std::uint8_t>(I >> (8 * K));
            EVP_DigestUpdate(Md.get(), Round.data(), Round.size());
        }
        unsigned int Length = 0;
        if (EVP_DigestFinal_ex(Md.get(), Key, &Length) != 1 || Length != 32)
            return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    AOut.assign(AIn.size() + 16, 0);
    int Done = 0, Last = 0;
    // Padding is off because the stream is only filled up to whole blocks; with it on, OpenSSL
    // would check and strip PKCS padding and fail here. Decryption therefore succeeds with a wrong
    // key too, and the caller learns of that only from later steps.
    if (!Ctx || EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_cbc(), nullptr, Key, Iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(Ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(Ctx.get(), AOut.data(), &Done, AIn.data(), static_cast<int>(AIn.size())) != 1 ||
        EVP_DecryptFinal_ex(Ctx.get(), AOut.data() + Done, &Last) != 1)
        return false;
    AOut.resize(static_cast<std::size_t>(Done + Last));
    return true;
}

// LZMA (03 01 01, five property bytes) or LZMA2 (21, one) into exactly
// AOutBytes.
bool LzmaDecode(const TCoder& ACoder, bool ALzma2, const std::vector<std::uint8_t>& AIn, std::uint64_t AOutBytes,
                std::vector<std::uint8_t>& AOut)
{
    // liblzma takes a filter chain ended by LZMA_VLI_UNKNOWN, here with a single filter.
    lzma_filter Filters[2] = {{ALzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&Filters[0], nullptr, ACoder.Props.data(), ACoder.Props.size()) != LZMA_OK)
        return false;
    // lzma_properties_decode allocates the options with malloc when given no allocator, so they
    // are released with free.
    std::unique_ptr<void, void (*)(void*)> Options(Filters[0].options, free);
    // The dictionary never needs to be larger than what it unpacks.
    auto* Lzma = static_cast<lzma_options_lzma*>(Filters[0].options);
    // For an output of 1 MiB and a stated dictionary of 64 MiB, 1 MiB is used, which saves the
    // decoder a needless allocation.
    Lzma->dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(AOutBytes, LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(Lzma->dict_size, 1u << 30)));
    lzma_stream S = LZMA_STREAM_INIT;
    // The raw decoder is needed because 7z stores bare LZMA data with no container around it; the
    // settings come from the coder's properties and the length from the folder.
    if (lzma_raw_decoder(&S, Filters) != LZMA_OK)
        return false;
    AOut.assign(static_cast<std::size_t>(AOutBytes), 0);
    S.next_in = AIn.data();
    S.avail_in = AIn.size();
    S.next_out = AOut.data();
    S.avail_out = AOut.size();
    lzma_ret Ret = LZMA_OK;
    // Ends when the output is full or liblzma reports anything but LZMA_OK; with truncated input
    // it returns LZMA_BUF_ERROR once no progress is possible.
    while (Ret == LZMA_OK && S.avail_out > 0)
        Ret = lzma_code(&S, S.avail_in ? LZMA_RUN : LZMA_FINISH);
    // Success is judged by a full output buffer, since a raw LZMA stream need not carry an end
    // marker and may never report LZMA_STREAM_END.
    const bool Whole = S.avail_out == 0 && (Ret == LZMA_OK || Ret == LZMA_STREAM_END);
    lzma_end(&S);
    return Whole;
}

// Compares the length first, so an id that merely begins with AId does not match and std::equal
// stays within C.Id.
bool IdIs(const TCoder& C, std::initializer_list<std::uint8_t> AId)
{
    return C.Id.size() == AId.size() && std::equal(AId.begin(), AId.end(), C.Id.begin());
}

// AES-CBC cannot tell a wrong key by itself, so once a decryption step has run, a failing
// decompression or CRC is reported as upWrongPassword; without one it is upUnsupported.
enum class TUnpack { upOk, upWrongPassword, upUnsupported };

// A folder of one-stream coders over its packed bytes, from the coder fed
// by the pack stream to the one whose output is the result.
TUnpack UnpackFolder(const TFolder& F, std::vector<std::uint8_t> AData, const std::string& APassword,
                     std::vector<std::uint8_t>& AOut)
{
    // The start is the coder whose input no bind feeds. With two coders and the bind (0, 1), input
    // 0 takes output 1, so coder 1 runs first on the packed bytes and coder 0 gives the result. If
    // every input is bound, C stays out of range and the loop below is skipped.
    std::size_t C = F.Coders.size();
    for (std::size_t K = 0; K < F.Coders.size(); ++K)
        if (std::none_of(F.Binds.begin(), F.Binds.end(), [K](const auto& B) { return B.first == K; }))
            C = K;
    bool Decrypted = false;
    // Limiting the steps to the number of coders ends the walk even when the binds form a circle.
    for (std::size_t Step = 0; Step < F.Coders.size() && C < F.Coders.size(); ++Step) {
        const TCoder& Coder = F.Coders[C];
        const std::uint64_t Size = F.UnpackSizes[C];
        if (Size > MaxHeaderBytes)
            return TUnpack::upUnsupported;
        std::vector<std::uint8_t> Next;
        if (IdIs(Coder, {0x06, 0xF1, 0x07, 0x01})) {
            if (!AesDecode(Coder, APassword, AData, Next) || Next.size() < Size)
                return TUnpack::upWrongPassword;
            // Drops the filling of the last AES block: 100 bytes of content arrive as 112, and the
            // next coder must see only the 100.
            Next.resize(static_cast<std::size_t>(Size));
            Decrypted = true;
        } else if (IdIs(Coder, {0x03, 0x01, 0x01}) || IdIs(Coder, {0x21})) {
            if (!LzmaDecode(Coder, Coder.Id.size() == 1, AData, Size, Next))
                return Decrypted ? TUnpack::upWrongPassword : TUnpack::upUnsupported;
        } else if (IdIs(Coder, {0x00})) {
            if (AData.size() < Size)
                return TUnpack::upUnsupported;
            Next.assign(AData.begin(), AData.begin() + static_cast<long>(Size));
        } else {
            return TUnpack::upUnsupported;
        }
        AData = std::move(Next);
        const auto Bind = std::find_if(F.Binds.begin(), F.Binds.end(), [C](const auto& B) { return B.second == C; });
        if (Bind == F.Binds.end()) {
            // The folder's CRC covers the final output only, so it is tested once nothing takes
            // this coder's output.
            if (F.HasCrc && Crc32(AData.data(), AData.size()) != F.Crc)
                return Decrypted ? TUnpack::upWrongPassword : TUnpack::upUnsupported;
            AOut = std::move(AData);
            return TUnpack::upOk;
        }
        C = static_cast<std::size_t>(Bind->first);
    }
    return TUnpack::upUnsupported;
}

}  // namespace

// Reads an unpacked header in two stages: it first collects streams and file properties into
// separate arrays, then joins them by position. AEntries is filled only after the whole header was
// read, so a false return leaves it empty.
bool ReadSevenZipPlainHeader(const std::uint8_t* AData, std::size_t ASize, std::vector<TSevenZipEntry>& AEntries)
{
    AEntries.clear();
    TReader R(AData, ASize);
    if (R.Number() != 0x01)
        return false;
    TStreamsInfo Main;
    std::uint64_t Files = 0;
    std::vector<bool> EmptyStream, EmptyFile, Folder;
    std::vector<std::string> Names;
    for (std::uint64_t Id = R.Number(); Id != 0x00; Id = R.Number()) {
        // A number cut off by the end of the data can still be nonzero, so the loop condition
        // alone does not catch every failure.
        if (!R.Ok())
            return false;
        if (Id == 0x02) {
            for (std::uint64_t T = R.Number(); T != 0 && R.Ok(); T = R.Number())
                R.Skip(R.Number());
        } else if (Id == 0x03) {
            // Parsed only to move past it; its sizes must not mix with those of the main streams.
            TStreamsInfo Additional;
            if (!ReadStreamsInfo(R, Additional))
                return false;
        } else if (Id == 0x04) {
            if (!ReadStreamsInfo(R, Main))
                return false;
        } else if (Id == 0x05) {
            Files = R.Number();
            if (Files > MaxFiles || Files > R.Left())
                return false;
            for (std::uint64_t T = R.Number(); T != 0x00 && R.Ok(); T = R.Number()) {
                const std::uint64_t Size = R.Number();
                if (Size > R.Left())
                    return false;
                // Each property gets its own reader over just its bytes, and R moves on at once.
                // Types not handled below are thus skipped, and a short property cannot read into
                // the next.
                TReader P(R.Here(), static_cast<std::size_t>(Size));
                R.Skip(Size);
                if (T == 0x0E) {
                    EmptyStream = P.Bits(Files, false);
                } else if (T == 0x0F) {
                    // This bitmap has one bit for each file without a stream, not for each file,
                    // so its length depends on EmptyStream having been read before.
                    EmptyFile = P.Bits(std::count(EmptyStream.begin(), EmptyStream.end(), true), false);
                } else if (T == 0x11) {
                    if (P.Byte() != 0)
                        return false;
                    std::string Name;
                    // Names end with a zero unit; one that is not terminated is not added.
                    while (P.Left() >= 2 && Names.size() < Files) {
                        const std::uint32_t Lo = P.Byte(), Hi = P.Byte();
                        std::uint32_t U = Lo | Hi << 8;
                        if (U == 0) {
                            Names.push_back(std::move(Name));
                            Name.clear();
                            continue;
                        }
                        if (U >= 0xD800 && U < 0xDC00 && P.Left() >= 2) {
                            const std::uint32_t L2 = P.Byte(), H2 = P.Byte();
                            const std::uint32_t V = L2 | H2 << 8;
                            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) +
                            // 0x200 = 0x1F600.
                            U = V >= 0xDC00 && V < 0xE000 ? 0x10000 + ((U - 0xD800) << 10) + (V - 0xDC00) : 0xFFFD;
                        } else if (U >= 0xD800 && U < 0xE000) {
                            U = 0xFFFD;
                        }
                        AppendUtf8(Name, U);
                    }
                } else if (T == 0x15) {
                    const std::vector<bool> Defined = P.Bits(Files, true);
                    if (P.Byte() != 0)
                        return false;
                    Folder.assign(static_cast<std::size_t>(Files), false);
                    for (std::size_t I = 0; I < Defined.size(); ++I)
                        if (Defined[I])
                            Folder[I] = (P.U32() & 0x10) != 0;
                }
            }
        } else {
            return false;
        }
    }
    if (!R.Ok())
        return false;
    // Files with data take the sub-stream sizes in order; the others are
    // empty files, or folders.
    std::size_t Stream = 0, Empty = 0;
    for (std::uint64_t I = 0; I < Files; ++I) {
        TSevenZipEntry E;
        E.Path = I < Names.size() ? Names[static_cast<std::size_t>(I)] : std::string();
        const bool NoStream = I < EmptyStream.size() && EmptyStream[static_cast<std::size_t>(I)];
        if (NoStream) {
            const bool IsEmptyFile = Empty < EmptyFile.size() && EmptyFile[Empty];
            ++Empty;
            E.IsFolder = (I < Folder.size() && Folder[static_cast<std::size_t>(I)]) || !IsEmptyFile;
            if (!E.IsFolder) {
                E.HasSize = true;
                E.SizeBytes = 0;
            }
        } else {
            if (Stream < Main.SubSizes.size()) {
                E.HasSize = true;
                // Sizes are unsigned 64-bit in the archive but signed in the entry, so larger ones
                // are capped instead of turning negative.
                E.SizeBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(Main.SubSizes[Stream], INT64_MAX));
            } else if (Main.SubSizes.empty() && Stream < Main.Folders.size()) {
                E.HasSize = true;
                E.SizeBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(Main.Folders[Stream].Size(), INT64_MAX));
            }
            ++Stream;
        }
        AEntries.push_back(std::move(E));
    }
    return true;
}

// Checks outward in: start header, encoded header, then the packed header behind it.
// shNotEncrypted also covers data that is no 7z archive, a header that cannot be fetched, and one
// that is plain or merely compressed. AEntries holds something only with shListed.
TSevenZipHeaderResult ListSevenZipEncryptedHeader(const TSevenZipReadAt& AReadAt, std::int64_t ASizeBytes,
                                                  const std::string& APassword,
                                                  std::vector<TSevenZipEntry>& AEntries)
{
    AEntries.clear();
    try {
        static const std::uint8_t Signature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
        std::uint8_t Start[32];
        if (ASizeBytes < 32 || AReadAt(0, Start, 32) != 32 || std::memcmp(Start, Signature, 6) != 0)
            return TSevenZipHeaderResult::shNotEncrypted;
        // Covers bytes 12 to 31. Offset and size are fixed 8-byte little-endian fields here, not
        // the variable-length numbers used inside headers.
        TReader S(Start + 12, 20);
        std::uint64_t Offset = 0, Size = 0;
        for (int I = 0; I < 8; ++I)
            Offset |= static_cast<std::uint64_t>(S.Byte()) << (8 * I);
        for (int I = 0; I < 8; ++I)
            Size |= static_cast<std::uint64_t>(S.Byte()) << (8 * I);
        const std::uint64_t FileBytes = static_cast<std::uint64_t>(ASizeBytes);
        // Offset is compared alone first: with it no larger than the file and Size capped, the sum
        // cannot wrap around.
        if (Size < 2 || Size > MaxPackedHeaderBytes || Offset > FileBytes || 32 + Offset + Size > FileBytes)
            return TSevenZipHeaderResult::shNotEncrypted;
        std::vector<std::uint8_t> Next(static_cast<std::size_t>(Size));
        if (AReadAt(static_cast<std::int64_t>(32 + Offset), Next.data(), static_cast<std::int64_t>(Size)) !=
            static_cast<std::int64_t>(Size))
            return TSevenZipHeaderResult::shNotEncrypted;
        TReader R(Next.data(), Next.size());
        if (R.Number() != 0x17)
            return TSevenZipHeaderResult::shNotEncrypted;
        TStreamsInfo Info;
        // UnpackFolder takes a single run of packed bytes, so exactly one folder and one pack
        // stream are accepted.
        if (!ReadStreamsInfo(R, Info) || Info.Folders.size() != 1 || Info.PackSizes.size() != 1)
            return TSevenZipHeaderResult::shDamaged;
        const TFolder& F = Info.Folders[0];
        if (std::none_of(F.Coders.begin(), F.Coders.end(),
                         [](const TCoder& C) { return IdIs(C, {0x06, 0xF1, 0x07, 0x01}); }))
            return TSevenZipHeaderResult::shNotEncrypted;
        // Answered before the packed bytes are read, so a call with no password is a cheap way to
        // learn that one is needed.
        if (APassword.empty())
            return TSevenZipHeaderResult::shWrongPassword;
        // Pack positions, like the header offset, count from the end of the 32-byte start header.
        const std::uint64_t PackAt = 32 + Info.PackPosition, PackBytes = Info.PackSizes[0];
        if (Info.PackPosition > FileBytes || PackBytes > MaxPackedHeaderBytes || PackAt + PackBytes > FileBytes)
            return TSevenZipHeaderResult::shDamaged;
        std::vector<std::uint8_t> Packed(static_cast<std::size_t>(PackBytes));
        if (AReadAt(static_cast<std::int64_t>(PackAt), Packed.data(), static_cast<std::int64_t>(PackBytes)) !=
            static_cast<std::int64_t>(PackBytes))
            return TSevenZipHeaderResult::shDamaged;
        std::vector<std::uint8_t> Plain;
        switch (UnpackFolder(F, std::move(Packed), APassword, Plain)) {
        case TUnpack::upWrongPassword: return TSevenZipHeaderResult::shWrongPassword;
        case TUnpack::upUnsupported: return TSevenZipHeaderResult::shDamaged;
        case TUnpack::upOk: break;
        }
        if (!ReadSevenZipPlainHeader(Plain.data(), Plain.size(), AEntries)) {
            AEntries.clear();
            // Without a CRC a wrong password may still unpack: garbage.
            return F.HasCrc ? TSevenZipHeaderResult::shDamaged : TSevenZipHeaderResult::shWrongPassword;
        }
        return TSevenZipHeaderResult::shListed;
    } catch (...) {
        // Reached by a failed allocation or an exception from AReadAt, for example; entries added
        // so far are dropped.
        AEntries.clear();
        return TSevenZipHeaderResult::shDamaged;
    }
}
