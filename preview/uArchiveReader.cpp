/*
 * Lists archives and extracts single members through libarchive's callback interface, from either
 * a byte source or a block of memory. Each public call builds a client holding the input and its
 * read position, and one of the three WithClient functions runs a read handle over it inside a
 * UTF-8 thread locale. Full listing accepts every format and filter libarchive offers, while
 * reading a member and listing bare names accept zip alone. The callbacks record a stopped read, a
 * passed inflation limit or a wanted passphrase as flags in the client, and the loops read these
 * to tell such endings from real damage. A 7z with an encrypted header takes a second route after
 * libarchive has given up.
 */
#include "preview/uArchiveReader.h"
#include "preview/uSevenZipHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include "preview/uPreviewByteSource.h"

namespace {

// The unit for source reads and for the block that takes a member's data.
constexpr std::size_t kReadBlockBytes = 64 * 1024;
// A format that keeps answering "retry" on the same bytes is given up.
constexpr int kMaxRetries = 16;

// The bytes libarchive reads: a byte source or memory, with a position of
// our own (the source's cursor may serve someone else).
struct TArchiveClient {
    // One of the two inputs is used: Bytes when it is not null, otherwise Source.
    TPreviewByteSource* Source = nullptr;
    const std::uint8_t* Bytes = nullptr;
    std::int64_t SizeBytes = 0;
    std::int64_t Position = 0;
    // Holds the block last handed to libarchive, which goes on using that memory after the
    // callback returns, so it has to live here and not in ClientRead.
    std::vector<std::uint8_t> Buffer;
    // Negative means no limit. ListWithClient alone sets it, so member reads and name lists run
    // without this cap.
    std::int64_t MaxInflatedBytes = -1;
    bool Aborted = false;
    bool Capped = false;
    bool PassphraseAsked = false;
};

// Gives libarchive the next block of at most 64 KiB: a pointer straight into the memory input, or
// into Buffer after a source read. Zero means end of input and -1 an error, whose cause is left in
// Capped or Aborted.
la_ssize_t ClientRead(struct archive* A, void* AData, const void** ABuffer)
{
    auto& C = *static_cast<TArchiveClient*>(AData);
    *ABuffer = nullptr;
    // The filter count includes the bottom layer that wraps these callbacks, so more than 1 means
    // a real decompressor is at work. Filter 0 is the one nearest the format, and its byte count
    // is the inflated total so far.
    if (C.MaxInflatedBytes >= 0 && archive_filter_count(A) > 1 &&
        archive_filter_bytes(A, 0) > C.MaxInflatedBytes) {
        C.Capped = true;
        archive_set_error(A, -1, "The archive inflates beyond the listing limit");
        return -1;
    }
    // Also covers a position that ClientSeek has put past the end, so the subtraction below stays
    // positive.
    if (C.Position >= C.SizeBytes)
        return 0;
    const std::int64_t Wanted = std::min<std::int64_t>(kReadBlockBytes, C.SizeBytes - C.Position);
    if (C.Bytes) {
        *ABuffer = C.Bytes + C.Position;
        C.Position += Wanted;
        return static_cast<la_ssize_t>(Wanted);
    }
    // Allocates on the first source read only; later calls find the size already right.
    C.Buffer.resize(kReadBlockBytes);
    const std::int64_t N = C.Source->ReadAt(C.Position, C.Buffer.data(), Wanted);
    if (N < 0) {
        C.Aborted = true;
        archive_set_error(A, -1, "Reading was stopped");
        return -1;
    }
    // Advances by what was really read, so a short read continues at the right byte next time.
    C.Position += N;
    *ABuffer = C.Buffer.data();
    return static_cast<la_ssize_t>(N);
}

// Moves past bytes without reading them and returns how many were passed. With 1000 bytes,
// position 900 and a request of 300 it moves 100 and returns 100; at or past the end it returns 0.
la_int64_t ClientSkip(struct archive*, void* AData, la_int64_t ARequest)
{
    auto& C = *static_cast<TArchiveClient*>(AData);
    if (ARequest <= 0)
        return 0;
    const std::int64_t N = std::min<std::int64_t>(ARequest, C.SizeBytes - C.Position);
    if (N <= 0)
        return 0;
    C.Position += N;
    return N;
}

// Lets readers that need it jump about, such as zip going to its directory at the end. SEEK_END
// with offset -22 in 1000 bytes gives position 978.
la_int64_t ClientSeek(struct archive*, void* AData, la_int64_t AOffset, int AWhence)
{
    auto& C = *static_cast<TArchiveClient*>(AData);
    std::int64_t Base = 0;
    switch (AWhence) {
    case SEEK_SET: Base = 0; break;
    case SEEK_CUR: Base = C.Position; break;
    case SEEK_END: Base = C.SizeBytes; break;
    default: return ARCHIVE_FATAL;
    }
    // The overflow test comes first, because the sum in the second test is only defined when it
    // fits. A target before byte 0 is refused and the position stays as it was.
    if ((AOffset > 0 && Base > INT64_MAX - AOffset) || Base + AOffset < 0)
        return ARCHIVE_FATAL;
    // Past the end is allowed (as lseek), reads there give nothing.
    C.Position = Base + AOffset;
    return C.Position;
}

const char* ClientPassphrase(struct archive*, void* AData)
{
    // Called once the given passphrases are used up: none of them opened it.
    static_cast<TArchiveClient*>(AData)->PassphraseAsked = true;
    return nullptr;
}

// libarchive turns stored names (UTF-16 in 7z, code pages in zip) into
// the thread's locale; under "C" every non-ASCII name is lost. Each call
// runs its thread in a UTF-8 locale, and gives the old one back.
class TUtf8Locale {
public:
    TUtf8Locale()
    {
        // Only the character type category is replaced. If the system has no such locale, FLocale
        // stays null and the thread keeps the one it had.
        FLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (FLocale)
            FOld = uselocale(FLocale);
    }
    ~TUtf8Locale()
    {
        if (FLocale) {
            // The old locale must be back in force before the new one is freed, as a locale in use
            // may not be freed.
            uselocale(FOld);
            freelocale(FLocale);
        }
    }
    // A copy would restore and free the same locale twice.
    TUtf8Locale(const TUtf8Locale&) = delete;
    TUtf8Locale& operator=(const TUtf8Locale&) = delete;

private:
    locale_t FLocale = static_cast<locale_t>(0);
    locale_t FOld = static_cast<locale_t>(0);
};

// One libarchive read handle over a client, closed and freed on every way out.
class TArchiveHandle {
public:
    TArchiveHandle() : FArchive(archive_read_new()) {}
    ~TArchiveHandle()
    {
        if (FArchive)
            archive_read_free(FArchive);
    }
    // Two owners would free the same handle twice.
    TArchiveHandle(const TArchiveHandle&) = delete;
    TArchiveHandle& operator=(const TArchiveHandle&) = delete;

    struct archive* Get() const { return FArchive; }

    // Registers passphrases and callbacks, then starts reading. Filters and formats must be
    // enabled on Get() beforehand. The handle keeps AClient's address, so the client must stay in
    // place and outlive the handle.
    bool Open(TArchiveClient& AClient, const std::vector<std::string>& APassphrases)
    {
        if (!FArchive)
            return false;
        for (const auto& P : APassphrases)
            if (!P.empty())
                archive_read_add_passphrase(FArchive, P.c_str());
        archive_read_set_passphrase_callback(FArchive, &AClient, ClientPassphrase);
        archive_read_set_callback_data(FArchive, &AClient);
        archive_read_set_read_callback(FArchive, ClientRead);
        archive_read_set_skip_callback(FArchive, ClientSkip);
        archive_read_set_seek_callback(FArchive, ClientSeek);
        return archive_read_open1(FArchive) == ARCHIVE_OK;
    }

private:
    // Null when libarchive could not allocate it; Open and the callers that use Get() test for
    // that.
    struct archive* FArchive;
};

// Changes A to Z only, so the bytes of UTF-8 sequences pass through untouched and the result
// doesn't depend on the locale.
std::string LowerAscii(std::string_view S)
{
    std::string R(S);
    for (auto& Ch : R)
        if (Ch >= 'A' && Ch <= 'Z')
            Ch = static_cast<char>(Ch - 'A' + 'a');
    return R;
}

// The extension that names a lone compressed stream, or empty.
std::string SingleStreamExtension(const std::string& AFileName)
{
    const std::string Name = LowerAscii(AFileName);
    const auto Slash = Name.find_last_of("/\\");
    const std::string Base = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
    // The dot is sought in the last path part only. "a.d/logs.tar.GZ" gives "gz", while
    // "a.gz/readme" and ".gz" give nothing.
    const auto Dot = Base.rfind('.');
    if (Dot == std::string::npos || Dot == 0)
        return {};
    const std::string Ext = Base.substr(Dot + 1);
    static const char* const kStreams[] = {"gz", "bz2", "xz", "lzma", "z", "lz", "zst", "lz4", "lzo"};
    for (const char* S : kStreams)
        if (Ext == S)
            return Ext;
    return {};
}

// The name of a lone stream's inner file: the name stored in a gzip header,
// else the file's own name without its compression extension.
std::string SingleStreamInnerName(const std::string& AFileName, const std::uint8_t* AHead, std::size_t AHeadBytes)
{
    // gzip: 1F 8B 08 FLG MTIME(4) XFL OS [FEXTRA] [FNAME zero-terminated]
    if (AHeadBytes >= 10 && AHead[0] == 0x1F && AHead[1] == 0x8B && AHead[2] == 8 && (AHead[3] & 0x08)) {
        // The fixed gzip header is 10 bytes long, so the optional fields start here.
        std::size_t Pos = 10;
        if (AHead[3] & 0x04) {
            if (Pos + 2 <= AHeadBytes) {
                // The extra field's length is two bytes, low byte first. With 05 00 the name
                // starts at 10 + 2 + 5 = 17. A length that leads past the head leaves the loop
                // below nothing to read.
                const std::size_t XLen = AHead[Pos] | (std::size_t(AHead[Pos + 1]) << 8);
                Pos += 2 + XLen;
            } else {
                Pos = AHeadBytes;
            }
        }
        std::string Stored;
        while (Pos < AHeadBytes && AHead[Pos] != 0 && Stored.size() < 1024)
            Stored.push_back(static_cast<char>(AHead[Pos++]));
        // Pos still inside the head means the name ended at its zero or was cut at 1024 bytes. A
        // name that ran into the end of the head is dropped in favour of the file's own name.
        if (Pos < AHeadBytes && !Stored.empty()) {
            // A stored path is reduced to its last part; one that ends in a slash leaves nothing
            // and falls through to the file name.
            const auto Slash = Stored.find_last_of("/\\");
            if (Slash != std::string::npos)
                Stored = Stored.substr(Slash + 1);
            if (!Stored.empty())
                return Stored;
        }
    }
    std::string Name = AFileName;
    const auto Slash = Name.find_last_of("/\\");
    if (Slash != std::string::npos)
        Name = Name.substr(Slash + 1);
    const auto Dot = Name.rfind('.');
    // "docs/report.txt.gz" gives "report.txt". A name whose only dot comes first is kept whole.
    if (Dot != std::string::npos && Dot > 0)
        Name.resize(Dot);
    return Name;
}

// Bytes of the client at a position without moving its cursor: the count
// read, -1 on abort.
std::int64_t ClientReadAt(TArchiveClient& C, std::int64_t APosition, std::uint8_t* ABuffer, std::int64_t ACount)
{
    // Nothing to read is answered with 0, which also keeps the count below positive.
    if (APosition < 0 || ACount <= 0 || APosition >= C.SizeBytes)
        return 0;
    const std::int64_t N = std::min(ACount, C.SizeBytes - APosition);
    if (C.Bytes) {
        std::memcpy(ABuffer, C.Bytes + APosition, static_cast<std::size_t>(N));
        return N;
    }
    return C.Source->ReadAt(APosition, ABuffer, N);
}

// Assembles eight bytes, lowest first, whatever the machine's byte order: 20 01 followed by six
// zeros gives 0x120, or 288.
std::uint64_t Le64(const std::uint8_t* P)
{
    std::uint64_t V = 0;
    for (int I = 7; I >= 0; --I)
        V = (V << 8) | P[I];
    return V;
}

// A 7z whose header is itself AES-encrypted (7z -mhe=on): libarchive
// cannot read it and says only that the header is encrypted. The start
// header (32 bytes: signature, version, CRC, next-header offset and size)
// leads to an encoded header (0x17) whose coder list names 7zAES
// (06 F1 07 01).
bool SevenZipHeaderEncrypted(TArchiveClient& C)
{
    static const std::uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    std::uint8_t Start[32];
    if (ClientReadAt(C, 0, Start, sizeof Start) != static_cast<std::int64_t>(sizeof Start) ||
        std::memcmp(Start, kSignature, sizeof kSignature) != 0)
        return false;
    // The offset counts from the end of the 32-byte start header, so an offset of 1000 puts the
    // header at byte 1032.
    const std::uint64_t Offset = Le64(Start + 12);
    const std::uint64_t Size = Le64(Start + 20);
    constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
    // Five bytes are the least that can hold the 0x17 mark and the four-byte coder id; the upper
    // bound limits the allocation below. Testing Offset alone first keeps the sum after it from
    // wrapping round.
    if (Size < 5 || Size > kMaxHeaderBytes || Offset > static_cast<std::uint64_t>(C.SizeBytes) ||
        32 + Offset + Size > static_cast<std::uint64_t>(C.SizeBytes))
        return false;
    std::vector<std::uint8_t> Header(static_cast<std::size_t>(Size));
    if (ClientReadAt(C, static_cast<std::int64_t>(32 + Offset), Header.data(), static_cast<std::int64_t>(Size)) !=
        static_cast<std::int64_t>(Size))
        return false;
    static const std::uint8_t kAes[4] = {0x06, 0xF1, 0x07, 0x01};
    // The coder id is found by a plain byte search, without parsing the coder list.
    return Header[0] == 0x17 &&
           std::search(Header.begin(), Header.end(), std::begin(kAes), std::end(kAes)) != Header.end();
}

// Prefers the UTF-8 form. When that conversion fails the name comes as libarchive gives it for the
// current locale, and when there is none the path is empty.
std::string EntryPath(struct archive_entry* E)
{
    if (const char* U = archive_entry_pathname_utf8(E))
        return U;
    if (const char* P = archive_entry_pathname(E))
        return P;
    return {};
}

// libarchive returns null when no error was recorded, and a string can't be built from null.
std::string ArchiveError(struct archive* A)
{
    const char* S = archive_error_string(A);
    return S ? S : "";
}

// Walks all headers and collects one item each, then settles the flags of the listing. Items found
// before damage, a stop or a limit stay in the result, so a partial listing comes back together
// with the reason it ended.
TArchiveListing ListWithClient(TArchiveClient& AClient, const TArchiveListOptions& AOptions)
{
    // Declared before the handle, so the handle is freed while the UTF-8 locale is still in force.
    TUtf8Locale Utf8;
    TArchiveListing L;
    AClient.MaxInflatedBytes = AOptions.MaxInflatedBytes;
    const std::string StreamExt = SingleStreamExtension(AOptions.FileName);
    TArchiveHandle H;
    struct archive* A = H.Get();
    if (!A)
        return L;
    archive_read_support_filter_all(A);
    archive_read_support_format_all(A);
    // A lone compressed stream that holds no archive is one file.
    if (!StreamExt.empty())
        archive_read_support_format_raw(A);
    if (!H.Open(AClient, AOptions.Passphrases)) {
        L.Aborted = AClient.Aborted;
        L.Error = ArchiveError(A);
        return L;
    }
    int Retries = 0;
    for (;;) {
        // Tested before the next header is read, so a listing that reaches exactly MaxEntries is
        // also marked Capped.
        if (L.Items.size() >= AOptions.MaxEntries) {
            L.Capped = true;
            break;
        }
        struct archive_entry* E = nullptr;
        const int R = archive_read_next_header(A, &E);
        if (R == ARCHIVE_EOF)
            break;
        if (R == ARCHIVE_RETRY) {
            // Sixteen retries in a row are accepted and the seventeenth ends the listing. A header
            // that is read sets the count back to 0.
            if (++Retries > kMaxRetries) {
                L.Damaged = true;
                L.Error = ArchiveError(A);
                break;
            }
            continue;
        }
        if (R != ARCHIVE_OK && R != ARCHIVE_WARN) {
            L.Error = ArchiveError(A);
            // Errors raised by the callbacks themselves arrive here too, and a stopped read or a
            // passed limit says nothing about the archive's condition.
            L.Damaged = !AClient.Aborted && !AClient.Capped;
            break;
        }
        Retries = 0;
        // Skipping a member's data may inflate far within one read of the
        // source; the cap is also checked after every header.
        const bool OverInflated = AOptions.MaxInflatedBytes >= 0 && archive_filter_count(A) > 1 &&
                                  archive_filter_bytes(A, 0) > AOptions.MaxInflatedBytes;
        TArchiveItem Item;
        if (archive_format(A) == ARCHIVE_FORMAT_RAW) {
            // The raw reader takes any bytes; it counts only behind a real
            // decompression filter.
            if (archive_filter_count(A) <= 1 || archive_filter_code(A, 0) == ARCHIVE_FILTER_NONE)
                break;
            std::uint8_t Head[4096];
            // Reads the file's own first bytes, still compressed, where a gzip header keeps the
            // name. ClientReadAt leaves the position alone, so libarchive's reading isn't
            // disturbed. A failed read counts as an empty head and the name comes from the file
            // name.
            const std::int64_t N = ClientReadAt(AClient, 0, Head, sizeof Head);
            Item.Path = SingleStreamInnerName(AOptions.FileName, Head, N > 0 ? static_cast<std::size_t>(N) : 0);
            Item.HasType = true;
        } else {
            Item.Path = EntryPath(E);
            const auto Type = archive_entry_filetype(E);
            // Type 0 means the archive gave none, so IsFolder is then merely a default.
            Item.HasType = Type != 0;
            Item.IsFolder = Type == AE_IFDIR;
        }
        if (archive_entry_size_is_set(E)) {
            Item.HasSize = true;
            // A negative size is raised to 0.
            Item.SizeBytes = std::max<la_int64_t>(archive_entry_size(E), 0);
        }
        Item.Encrypted = archive_entry_is_encrypted(E) != 0;
        if (Item.Encrypted)
            L.Encrypted = true;
        // Running out of memory ends the listing with what it already holds, where the outer catch
        // in ListArchive would throw it all away.
        try {
            L.Items.push_back(std::move(Item));
        } catch (...) {
            L.Capped = true;
            break;
        }
        if (OverInflated) {
            L.Capped = true;
            break;
        }
    }
    // Raw as the format with no item means the bytes were in no archive and behind no
    // decompressor, which doesn't count as opened. An archive of a known format with no entries
    // does.
    const bool RawOnly = archive_format(A) == ARCHIVE_FORMAT_RAW && L.Items.empty();
    L.Opened = !RawOnly && (!L.Items.empty() || archive_format(A) != 0);
    if (const char* F = archive_format_name(A))
        L.FormatName = F;
    // Negative answers mean that libarchive can't tell or the format can't say, so only a positive
    // one counts.
    if (archive_read_has_encrypted_entries(A) > 0)
        L.Encrypted = true;
    L.PassphraseAsked = AClient.PassphraseAsked;
    // Tried only when libarchive listed nothing, since entries in hand show that the header was
    // readable.
    if (L.Items.empty() && !AClient.Aborted && SevenZipHeaderEncrypted(AClient)) {
        // libarchive cannot read an encrypted 7z header: it is decrypted
        // with each given passphrase in turn.
        L.PassphraseAsked = true;
        const TSevenZipReadAt ReadAt = [&AClient](std::int64_t APosition, std::uint8_t* ABuffer, std::int64_t ACount) {
            return ClientReadAt(AClient, APosition, ABuffer, ACount);
        };
        // Only a wrong password leads to the next passphrase; any other answer ends the loop.
        // Without a match PassphraseAsked stays true, which tells the caller to ask.
        for (const std::string& P : AOptions.Passphrases) {
            std::vector<TSevenZipEntry> Entries;
            const TSevenZipHeaderResult R = ListSevenZipEncryptedHeader(ReadAt, AClient.SizeBytes, P, Entries);
            if (R == TSevenZipHeaderResult::shWrongPassword)
                continue;
            if (R == TSevenZipHeaderResult::shListed) {
                // The header is open after all, so the request for a passphrase and the error
                // libarchive left are taken back.
                L.PassphraseAsked = false;
                L.Opened = true;
                L.Damaged = false;
                L.Error.clear();
                for (TSevenZipEntry& E : Entries) {
                    if (L.Items.size() >= AOptions.MaxEntries) {
                        L.Capped = true;
                        break;
                    }
                    TArchiveItem Item;
                    Item.Path = std::move(E.Path);
                    Item.HasType = true;
                    Item.IsFolder = E.IsFolder;
                    Item.HasSize = E.HasSize;
                    Item.SizeBytes = E.SizeBytes;
                    Item.Encrypted = true;
                    L.Items.push_back(std::move(Item));
                }
            }
            break;
        }
    }
    if (L.PassphraseAsked)
        L.Encrypted = true;
    L.Aborted = AClient.Aborted;
    L.Capped = L.Capped || AClient.Capped;
    return L;
}

// A format code holds the family in its high bits and the variant in the low ones, so the variant
// is masked off before comparing.
bool IsZipFormat(struct archive* A)
{
    return (archive_format(A) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// Opens a zip (and nothing else) over the client.
bool OpenZip(TArchiveHandle& H, TArchiveClient& AClient, const std::vector<std::string>& APassphrases)
{
    struct archive* A = H.Get();
    if (!A)
        return false;
    archive_read_support_filter_none(A);
    archive_read_support_format_zip(A);
    return H.Open(AClient, APassphrases);
}

// Searches the zip from the start and reads the first member whose name matches. AData holds the
// whole member only with the result Read; with the others it is empty.
TArchiveMemberResult ReadMemberWithClient(TArchiveClient& AClient, std::string_view AName,
                                          std::vector<std::uint8_t>& AData, std::int64_t ALimitBytes,
                                          const std::vector<std::string>& APassphrases)
{
    TUtf8Locale Utf8;
    AData.clear();
    TArchiveHandle H;
    if (!OpenZip(H, AClient, APassphrases))
        return AClient.Aborted ? TArchiveMemberResult::Aborted : TArchiveMemberResult::NotArchive;
    struct archive* A = H.Get();
    int Retries = 0;
    std::size_t Seen = 0;
    for (;;) {
        struct archive_entry* E = nullptr;
        const int R = archive_read_next_header(A, &E);
        if (R == ARCHIVE_EOF)
            return TArchiveMemberResult::NotFound;
        // The seventeenth retry in a row fails this test and falls into the error branch below.
        if (R == ARCHIVE_RETRY && ++Retries <= kMaxRetries)
            continue;
        if (R != ARCHIVE_OK && R != ARCHIVE_WARN) {
            if (AClient.Aborted)
                return TArchiveMemberResult::Aborted;
            // A first header that fails with no zip recognised means another kind of file; later
            // failures mean a damaged zip.
            return Seen == 0 && !IsZipFormat(A) ? TArchiveMemberResult::NotArchive : TArchiveMemberResult::Damaged;
        }
        Retries = 0;
        ++Seen;
        if (!SameArchiveMemberName(EntryPath(E), AName))
            continue;
        // A folder has no data to give, so a match on one counts as not found.
        if (archive_entry_filetype(E) == AE_IFDIR)
            return TArchiveMemberResult::NotFound;
        // Refuses by the declared size before anything is unpacked. The loop below checks again,
        // since the size may be absent or too small.
        if (archive_entry_size_is_set(E) && archive_entry_size(E) > ALimitBytes)
            return TArchiveMemberResult::TooLarge;
        try {
            // The test above keeps this within ALimitBytes, so a huge declared size can't cause a
            // huge allocation.
            if (archive_entry_size_is_set(E))
                AData.reserve(static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(E), 0)));
            std::uint8_t Block[kReadBlockBytes];
            for (;;) {
                const la_ssize_t N = archive_read_data(A, Block, sizeof Block);
                if (N == 0)
                    return TArchiveMemberResult::Read;
                // The order matters: a stopped read also shows up as an error, so it is ruled out
                // first, then a passphrase that is lacking or wrong, and what remains is damage.
                if (N < 0) {
                    AData.clear();
                    if (AClient.Aborted)
                        return TArchiveMemberResult::Aborted;
                    if (AClient.PassphraseAsked || archive_entry_is_encrypted(E))
                        return TArchiveMemberResult::NeedsPassword;
                    return TArchiveMemberResult::Damaged;
                }
                // Tested before the block is appended. With a limit of 100000, blocks of 65536 and
                // 34464 bytes fit exactly, and one byte more gives TooLarge.
                if (static_cast<std::int64_t>(AData.size()) + N > ALimitBytes) {
                    AData.clear();
                    // Clearing alone would keep the memory allocated.
                    AData.shrink_to_fit();
                    return TArchiveMemberResult::TooLarge;
                }
                AData.insert(AData.end(), Block, Block + N);
            }
        } catch (...) {
            AData.clear();
            return TArchiveMemberResult::TooLarge;
        }
    }
}

// Collects up to AMaxEntries stored paths, folders included, and returns whether the input is a
// zip. Reaching the limit is a normal end and still gives true.
bool ListNamesWithClient(TArchiveClient& AClient, std::vector<std::string>& ANames, std::size_t AMaxEntries)
{
    TUtf8Locale Utf8;
    ANames.clear();
    TArchiveHandle H;
    if (!OpenZip(H, AClient, {}))
        return false;
    struct archive* A = H.Get();
    int Retries = 0;
    while (ANames.size() < AMaxEntries) {
        struct archive_entry* E = nullptr;
        const int R = archive_read_next_header(A, &E);
        if (R == ARCHIVE_EOF)
            break;
        if (R == ARCHIVE_RETRY && ++Retries <= kMaxRetries)
            continue;
        // Damage after at least one name, or in a recognised zip, still gives true with the names
        // so far. A stopped read gives false, though ANames may already hold some.
        if (R != ARCHIVE_OK && R != ARCHIVE_WARN)
            return !AClient.Aborted && (!ANames.empty() || IsZipFormat(A));
        Retries = 0;
        ANames.push_back(EntryPath(E));
    }
    return true;
}

// The size is taken once, and the callbacks and range checks work with that figure from then on.
TArchiveClient SourceClient(TPreviewByteSource& ASource)
{
    TArchiveClient C;
    C.Source = &ASource;
    C.SizeBytes = ASource.Size();
    return C;
}

TArchiveClient MemoryClient(const std::uint8_t* ABytes, std::size_t ASizeBytes)
{
    TArchiveClient C;
    // Null input becomes a pointer to this byte with size 0, so Bytes still marks a memory client;
    // with no size the byte is never read.
    static const std::uint8_t kNothing = 0;
    C.Bytes = ABytes ? ABytes : &kNothing;
    C.SizeBytes = ABytes ? static_cast<std::int64_t>(ASizeBytes) : 0;
    return C;
}

}  // namespace

// Compares names regardless of leading slashes, slash direction and ASCII case, so
// "/Word\Document.XML" equals "word/document.xml". Bytes outside ASCII must match exactly, and a
// leading "./" is not removed.
bool SameArchiveMemberName(std::string_view A, std::string_view B)
{
    auto Trim = [](std::string_view S) {
        while (!S.empty() && (S.front() == '/' || S.front() == '\\'))
            S.remove_prefix(1);
        return S;
    };
    A = Trim(A);
    B = Trim(B);
    // Compared after trimming; equal lengths also let one index serve both names below.
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X == '\\')
            X = '/';
        if (Y == '\\')
            Y = '/';
        if (X >= 'A' && X <= 'Z')
            X = static_cast<char>(X - 'A' + 'a');
        if (Y >= 'A' && Y <= 'Z')
            Y = static_cast<char>(Y - 'A' + 'a');
        if (X != Y)
            return false;
    }
    return true;
}

// The public calls let no exception out, and here one turns into a fresh listing marked Damaged.
// The client is local to the call, so the source's size is taken anew each time.
TArchiveListing ListArchive(TPreviewByteSource& ASource, const TArchiveListOptions& AOptions)
{
    try {
        auto C = SourceClient(ASource);
        return ListWithClient(C, AOptions);
    } catch (...) {
        TArchiveListing L;
        L.Damaged = true;
        return L;
    }
}

TArchiveMemberResult ReadArchiveMember(TPreviewByteSource& ASource, std::string_view AName,
                                       std::vector<std::uint8_t>& AData, std::int64_t ALimitBytes,
                                       const std::vector<std::string>& APassphrases)
{
    try {
        auto C = SourceClient(ASource);
        return ReadMemberWithClient(C, AName, AData, ALimitBytes, APassphrases);
    } catch (...) {
        // The exception may have come after data was gathered, so it is dropped to match the
        // result.
        AData.clear();
        return TArchiveMemberResult::Damaged;
    }
}

// The memory is used in place without a copy, so it must stay valid and unchanged until the call
// returns.
TArchiveMemberResult ReadArchiveMember(const std::uint8_t* ABytes, std::size_t ASizeBytes, std::string_view AName,
                                       std::vector<std::uint8_t>& AData, std::int64_t ALimitBytes,
                                       const std::vector<std::string>& APassphrases)
{
    try {
        auto C = MemoryClient(ABytes, ASizeBytes);
        return ReadMemberWithClient(C, AName, AData, ALimitBytes, APassphrases);
    } catch (...) {
        AData.clear();
        return TArchiveMemberResult::Damaged;
    }
}

// On false ANames isn't necessarily empty, so its content counts only when the call returns true.
bool ListArchiveMemberNames(TPreviewByteSource& ASource, std::vector<std::string>& ANames, std::size_t AMaxEntries)
{
    try {
        auto C = SourceClient(ASource);
        return ListNamesWithClient(C, ANames, AMaxEntries);
    } catch (...) {
        return false;
    }
}

bool ListArchiveMemberNames(const std::uint8_t* ABytes, std::size_t ASizeBytes, std::vector<std::string>& ANames,
                            std::size_t AMaxEntries)
{
    try {
        auto C = MemoryClient(ABytes, ASizeBytes);
        return ListNamesWithClient(C, ANames, AMaxEntries);
    } catch (...) {
        return false;
    }
}
