/*
 * Finds files without a file system by matching known headers and footers at 512-byte positions of
 * a drive, and reads them back as one run of consecutive sectors. DoBeforeDeepAnalyse must come
 * first, as it builds the indexes over Signatures; blocks then go in ascending order to
 * DeepAnalyseSystem, and DoAfterDeepAnalyse files what is still open. DeepAnalyseInfo holds a
 * single candidate: a header opens it, later blocks may change its type or set its end, and
 * AddFoundFile files or drops it and resets the state. TSignaturePreTest marks per position which
 * exact tests can be skipped.
 */
#include "e_uAllFS.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/e_uAnalyse.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/e_uSectors.h"

namespace {

// Sector numbers in the scan count units of this size whatever the drive's own sector size is, so
// a file's length is a difference of numbers times 512. It must stay a multiple of 32, or a step
// of MarkFootersAvx2 would span two positions.
constexpr std::int64_t kPositionBytes = 512;  // one scan position
// A longer file is shortened to this size, not dropped.
constexpr std::int64_t kMaxFoundSize = 2147483648LL;  // found files are capped at 2 GiB
constexpr std::int64_t kReadChunkSectors = 128;  // GetFileData reads 64 KiB at a time
// Has to equal the size of the 64-bit Value and Mask words, which are filled and compared through
// memcpy of this many bytes.
constexpr std::size_t kHeadBytes = 8;  // header bytes held in the first-byte index

// The ICO file header: reserved word @0, type @2, image count @4, then
// 16-byte directory entries from @6.
constexpr std::int64_t kIcoCount = 4;
constexpr std::int64_t kIcoDirectory = 6;
constexpr std::int64_t kIcoEntrySize = 16;
// Directory entry: width @0, height @1, colours @2, reserved @3, planes @4,
// bits per pixel @6, image size @8, image offset from the file start @12.
constexpr std::int64_t kIcoEntryReserved = 3;
constexpr std::int64_t kIcoEntryPlanes = 4;
constexpr std::int64_t kIcoEntrySizeField = 8;
constexpr std::int64_t kIcoEntryOffsetField = 12;

// ZIP end-of-central-directory record: signature, then 18 bytes of fields
// (no comment) make 22 bytes.
constexpr std::uint8_t kZipEnd[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::int64_t kZipEndRecordSize = 22;
// CheckTruncate: a block whose last 16 bytes are zero ends the file.
constexpr std::int64_t kTruncateTailBytes = 16;

// Files of these types are closed by CheckZipEnd; BuildIndex stores the answer per entry so that
// the scan compares no strings for it.
bool IsOpenDocumentExt(const std::string& AExt)
{
    return AExt == ".odp" || AExt == ".ods" || AExt == ".odt";
}

// The first table entry of an extension, -1 when none.
std::int32_t FirstEntryOf(const std::string& AExt)
{
    // Several headers can share one extension. The lowest index stands for all of them, and
    // AddFoundFile uses it for the counter and the folder.
    for (std::size_t i = 0; i < Signatures.size(); ++i)
        if (Signatures[i].Ext == AExt)
            return static_cast<std::int32_t>(i);
    return -1;
}

// The bounds test to make before a signature number is used as an index; it also turns away the -1
// of FirstEntryOf.
bool ValidEntry(std::int64_t i) { return i >= 0 && static_cast<std::size_t>(i) < Signatures.size(); }

// Whether the exact bytes of AData (no free bytes) occur wholly inside the
// block.
bool BlockHolds(const std::uint8_t* block, const TSmallIntDynArray& AData)
{
    const std::size_t n = AData.size();
    if (n == 0 || n > static_cast<std::size_t>(kPositionBytes))
        return false;
    std::uint8_t pattern[kPositionBytes];
    for (std::size_t j = 0; j < n; ++j) {
        // A value outside 0 to 255 is a free byte, which memmem cannot express, so a pattern that
        // has one counts as not found.
        if (AData[j] < 0 || AData[j] > 255)
            return false;
        pattern[j] = static_cast<std::uint8_t>(AData[j]);
    }
    return ::memmem(block, static_cast<std::size_t>(kPositionBytes), pattern, n) != nullptr;
}

// The number is padded to at least five digits: 7 gives 00007, while 123456 keeps its six digits.
std::string NumberedName(std::int32_t ANumber, const std::string& AExt)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%05d", ANumber);
    return Lang_e_General[5] + " " + digits + AExt;
}

}  // namespace

// The pre-test of a scan's signatures over whole blocks, made from the
// table when the scan starts and read-only after: one word per 512-byte
// position. Bit 0: some header's fixed head bytes hold at the position's
// start. Bit 1 + k: footer k's first bytes (the first two when the second is
// fixed) begin somewhere in the position's 512 bytes. Bits 30 and 31: the
// position's last 16 bytes, its last two bytes, are zero. A bit is only ever
// clear where the exact test cannot hold, so the search on the scan's thread
// touches a position's bytes only where a bit sends it there.
class TSignaturePreTest {
public:
    static constexpr std::uint32_t kHeadFact = 1;
    static constexpr std::uint32_t kTailZeroFact = std::uint32_t{1} << 30;
    static constexpr std::uint32_t kLastTwoZeroFact = std::uint32_t{1} << 31;
    // Footer bits 1 to 29 lie between the head bit and the two zero-tail bits. One more footer
    // would run into bit 30.
    static constexpr std::size_t kMaxFooters = 29;

    // A free byte has 0 in both words. Value must hold no bit outside Mask, or the comparison in
    // Run could not succeed.
    struct THead {
        std::uint64_t Value = 0, Mask = 0;
    };
    // Without a fixed second byte HasSecond is false and the first byte alone sets the mark.
    struct TFooter {
        std::uint8_t First = 0, Second = 0;
        bool HasSecond = false;
    };
    // Indexed by the first byte of a position, so only headers that can begin with that byte are
    // compared; a header with a free first byte stands in all 256 lists.
    std::array<std::vector<THead>, 256> ByFirstByte;
    // The order is part of the contract: the footer at index j owns bit 1 + j, and FFooterFact in
    // TAllFS stores that same bit.
    std::vector<TFooter> Footers;

    // Fills one word per position and changes nothing in the object. Without a block the words are
    // all zero; a position cut off by the end of the buffer gets its bits set where it cannot be
    // judged.
    void Run(const std::uint8_t* ABlock, std::size_t ALength, std::size_t ACount, std::uint32_t* AFacts) const
    {
        if (!AFacts || ACount == 0)
            return;
        std::fill(AFacts, AFacts + ACount, 0u);
        if (!ABlock)
            return;
        const auto step = static_cast<std::size_t>(kPositionBytes);
        for (std::size_t k = 0; k < ACount; ++k) {
            const std::size_t at = k * step;
            if (at + kHeadBytes > ALength) {
                AFacts[k] |= kHeadFact;  // the exact test decides
                continue;
            }
            std::uint64_t head = 0;
            std::memcpy(&head, ABlock + at, kHeadBytes);
            // One fitting header is enough, since the bit only says that some header may start
            // here. DeepAnalyseSystem finds out which one.
            for (const THead& h : ByFirstByte[ABlock[at]])
                if ((head & h.Mask) == h.Value) {
                    AFacts[k] |= kHeadFact;
                    break;
                }
            // The head could be read but the tail is cut off, so both tail bits are set to leave
            // the decision to the exact tests.
            if (at + step > ALength) {
                AFacts[k] |= kTailZeroFact | kLastTwoZeroFact;
                continue;
            }
            const std::uint8_t* const end = ABlock + at + step;
            if (end[-2] == 0 && end[-1] == 0)
                AFacts[k] |= kLastTwoZeroFact;
            // The last 16 bytes are taken as two words through memcpy, which needs no alignment;
            // their OR is zero only if all 16 bytes are.
            std::uint64_t tail[2];
            std::memcpy(tail, end - sizeof tail, sizeof tail);
            if ((tail[0] | tail[1]) == 0)
                AFacts[k] |= kTailZeroFact;
        }
        if (!Footers.empty())
            MarkFooters(ABlock, ALength, ACount, AFacts);
    }

private:
    // Marks every position in which a footer's first bytes begin, all
    // footers in one pass over the block.
    void MarkFooters(const std::uint8_t* b, std::size_t ALength, std::size_t ACount, std::uint32_t* AFacts) const
    {
        const auto step = static_cast<std::size_t>(kPositionBytes);
        // A footer has to begin below this limit, but its second byte may lie beyond it as long as
        // the buffer still holds it.
        const std::size_t limit = std::min(ALength, ACount * step);  // footers start below it
        std::size_t p = 0;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            p = MarkFootersAvx2(b, ALength, limit, AFacts);
#endif
        // Goes on where the vector loop stopped, or does the whole range if that loop did not run.
        for (; p < limit; ++p)
            for (std::size_t j = 0; j < Footers.size(); ++j) {
                const TFooter& f = Footers[j];
                // The mark goes to the position of the first byte, even when the second is the
                // first byte of the next position. With j = 0 the bit is 2, with j = 28 it is bit
                // 29.
                if (b[p] == f.First && (!f.HasSecond || (p + 1 < ALength && b[p + 1] == f.Second)))
                    AFacts[p / step] |= std::uint32_t{2} << j;
            }
    }

#if defined(__x86_64__)
    // Thirty-two starts at a time, all inside one position (32 divides a
    // position); returns where the rest is left to the plain loop.
    __attribute__((target("avx2"))) std::size_t MarkFootersAvx2(const std::uint8_t* b, std::size_t ALength,
                                                                std::size_t ALimit, std::uint32_t* AFacts) const
    {
        const auto step = static_cast<std::size_t>(kPositionBytes);
        const std::size_t n = Footers.size();
        // Sized by kMaxFooters, so Footers must never hold more; BuildIndex stops adding at that
        // number.
        __m256i first[kMaxFooters], second[kMaxFooters];
        for (std::size_t j = 0; j < n; ++j) {
            first[j] = _mm256_set1_epi8(static_cast<char>(Footers[j].First));
            // A free second byte compares a byte with itself.
            second[j] = _mm256_set1_epi8(static_cast<char>(Footers[j].Second));
        }
        std::size_t p = 0;
        // The second load is shifted by one byte and reads up to b[p + 32], hence the 33 bytes
        // asked of the buffer.
        for (; p + 32 <= ALimit && p + 33 <= ALength; p += 32) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p + 1));
            std::uint32_t facts = 0;
            for (std::size_t j = 0; j < n; ++j) {
                __m256i hit = _mm256_cmpeq_epi8(here, first[j]);
                if (Footers[j].HasSecond)
                    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(next, second[j]));
                // testz gives 1 when no byte of hit is set, so the bit is added only if at least
                // one of the 32 starts fits.
                facts |= _mm256_testz_si256(hit, hit) ? 0u : std::uint32_t{2} << j;
            }
            // One index serves all 32 starts because p is a multiple of 32: p = 480 covers bytes
            // 480 to 511, all in position 0.
            AFacts[p / step] |= facts;
        }
        return p;
    }
#endif
};

// Both operation tables below read this pointer at each call, so they can be fetched while it is
// still null.
TAllFS* AllFS = nullptr;

// With no instance the facts function comes back empty and a block handed over is ignored.
const TSignatureBlockOps& SignatureBlockSearch()
{
    static const TSignatureBlockOps ops{
        [] { return AllFS ? AllFS->MakeFacts() : TSignatureFacts{}; },
        [](const std::uint8_t* buf, std::size_t ALength, std::int64_t AStart, std::int64_t ASectorNumber,
           std::uint32_t AFacts) {
            if (AllFS) AllFS->DeepAnalyseSystem(buf, ALength, AStart, ASectorNumber, AFacts);
        },
    };
    return ops;
}

// Without an instance a search does not start, the data of a file comes back empty and its size on
// disk is its plain size.
const TSignatureSearchOps& SignatureSearch()
{
    static const TSignatureSearchOps ops{
        [](std::int32_t ADriveNumber) { return AllFS && AllFS->DoBeforeDeepAnalyse(ADriveNumber); },
        [](const std::uint8_t* buf, std::size_t ALength, std::int64_t AStart, std::int64_t ASectorNumber) {
            if (AllFS) AllFS->DeepAnalyseSystem(buf, ALength, AStart, ASectorNumber);
        },
        [](std::int32_t ADriveNumber, std::int64_t ALastSectorNumber) {
            if (AllFS) AllFS->DoAfterDeepAnalyse(ADriveNumber, ALastSectorNumber);
        },
        [](TFileData& AResult, const TFile& AFile, const TDriveInfo* ADrive, std::int64_t AStart,
           std::int64_t ASize) {
            if (AllFS)
                AllFS->GetFileData(AResult, AFile, AStart, ASize, ADrive);
            else
                AResult.clear();
        },
        [](const TFile& AFile) { return AllFS ? AllFS->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; },
        [] { return AllFS != nullptr; },
    };
    return ops;
}

// ---- Icon files ------------------------------------------------------------

bool GetIconFileSize(const std::uint8_t* Buffer, std::size_t ALength, std::int64_t& Size, std::int64_t Offset)
{
    try {
        const auto length = static_cast<std::int64_t>(ALength);
        // The first entry's planes field ends 12 bytes after Offset, so this covers all reads up
        // to the loop.
        if (!Buffer || Offset < 0 || Offset + 12 > length)
            return false;
        const std::int64_t count = BufferToInt64(Buffer, ALength, true, Offset + kIcoCount, 2);
        if (count == 0)
            return false;
        const std::int64_t first = Offset + kIcoDirectory;
        const std::int64_t reserved = BufferToInt64(Buffer, ALength, true, first + kIcoEntryReserved, 1);
        if ((reserved != 0 && reserved != 255) || BufferToInt64(Buffer, ALength, true, first + kIcoEntryPlanes, 2) >= 2)
            return false;
        // The images follow the directory one after another.
        std::int64_t expected = kIcoDirectory + kIcoEntrySize * count;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t e = first + kIcoEntrySize * k;
            // Entries beyond the buffer cannot be checked; the test of the last entry after the
            // loop then rejects the icon.
            if (e + kIcoEntrySize > length)
                break;
            if (BufferToInt64(Buffer, ALength, true, e + kIcoEntryOffsetField, 4) != expected)
                return false;
            expected += BufferToInt64(Buffer, ALength, true, e + kIcoEntrySizeField, 4);
        }
        const std::int64_t last = first + kIcoEntrySize * (count - 1);
        if (last + kIcoEntrySize > length)
            return false;
        // The chain was checked, so the last image ends the file: its offset plus its size is the
        // whole length.
        Size = BufferToInt64(Buffer, ALength, true, last + kIcoEntryOffsetField, 4) +
               BufferToInt64(Buffer, ALength, true, last + kIcoEntrySizeField, 4);
        return true;
    } catch (...) {
        return false;
    }
}

bool GetIconFileSize(const TByteDynArray& Buffer, std::int64_t& Size, std::int64_t Offset)
{
    return GetIconFileSize(Buffer.data(), Buffer.size(), Size, Offset);
}

// ---- The scan ----------------------------------------------------------------

void TAllFS::BuildIndex()
{
    for (auto& list : FByFirstByte)
        list.clear();
    FEndsAtZipEnd.assign(Signatures.size(), false);
    FFooterFact.assign(Signatures.size(), 0u);
    FOpenSteps.assign(Signatures.size(), 0u);
    auto preTest = std::make_shared<TSignaturePreTest>();
    for (std::size_t i = 0; i < Signatures.size(); ++i) {
        const TSignature& sig = Signatures[i];
        FEndsAtZipEnd[i] = IsOpenDocumentExt(sig.Ext);
        // Gathers once what the type can need while it is open, so a block costs a single lookup
        // instead of a test of each list.
        FOpenSteps[i] = (sig.SameSignatures.empty() ? 0u : kStepSame) |
                        (sig.DuplicateBeginData.empty() ? 0u : kStepHalf) | (sig.EndData.empty() ? 0u : kStepEnd) |
                        (sig.CanTruncate ? kStepTruncate : 0u) | (FEndsAtZipEnd[i] ? kStepZipEnd : 0u);
        // A footer with a fixed first byte gets a fact bit (one per distinct
        // first bytes); one with a free first byte is always looked for.
        const TSmallIntDynArray& footer = Signatures[i].EndData;
        if (!footer.empty() && footer[0] >= 0 && footer[0] <= 255) {
            TSignaturePreTest::TFooter f;
            f.First = static_cast<std::uint8_t>(footer[0]);
            f.HasSecond = footer.size() >= 2 && footer[1] >= 0 && footer[1] <= 255;
            f.Second = f.HasSecond ? static_cast<std::uint8_t>(footer[1]) : 0;
            std::size_t j = 0;
            // Footers with the same first bytes share one bit. The pre-test then marks for both,
            // and CheckEndData compares the full footer of the open type.
            while (j < preTest->Footers.size() &&
                   (preTest->Footers[j].First != f.First || preTest->Footers[j].HasSecond != f.HasSecond ||
                    preTest->Footers[j].Second != f.Second))
                ++j;
            // When all 29 places are taken a new pair gets no bit. Its FFooterFact stays 0, which
            // makes DeepAnalyseSystem look for that footer in each block while the type is open.
            if (j == preTest->Footers.size() && j < TSignaturePreTest::kMaxFooters)
                preTest->Footers.push_back(f);
            if (j < preTest->Footers.size())
                FFooterFact[i] = std::uint32_t{2} << j;
        }
        const TSmallIntDynArray& data = Signatures[i].Data;
        if (data.empty())
            continue;
        // Byte j of the head sits where memcpy of the block's bytes puts it.
        std::uint8_t value[kHeadBytes] = {};
        std::uint8_t mask[kHeadBytes] = {};
        // Bytes past the eighth and free bytes stay out of the mask, so a hit in the index only
        // preselects. For a header of 0x42, a free byte and 0x10 the mask starts FF 00 FF and is
        // zero after that.
        for (std::size_t j = 0; j < std::min(data.size(), kHeadBytes); ++j)
            if (data[j] >= 0 && data[j] <= 255) {
                value[j] = static_cast<std::uint8_t>(data[j]);
                mask[j] = 0xFF;
            }
        THeadIndex head;
        head.Entry = static_cast<std::int32_t>(i);
        std::memcpy(&head.Value, value, kHeadBytes);
        std::memcpy(&head.Mask, mask, kHeadBytes);
        const TSignaturePreTest::THead preHead{head.Value, head.Mask};
        // A free first byte can be any value, so the entry goes into every list. As i only rises,
        // each list keeps the table's order, which decides between several matching headers.
        if (data[0] < 0 || data[0] > 255) {
            for (auto& list : FByFirstByte)
                list.push_back(head);
            for (auto& list : preTest->ByFirstByte)
                list.push_back(preHead);
        } else {
            FByFirstByte[static_cast<std::size_t>(data[0])].push_back(head);
            preTest->ByFirstByte[static_cast<std::size_t>(data[0])].push_back(preHead);
        }
    }
    // Lets DeepAnalyseSystem notice that the table has grown or shrunk since, when stored numbers
    // could point to other entries.
    FIndexedCount = Signatures.size();
    // The old object is replaced, not altered: a function from MakeFacts may still be using it and
    // holds its own share.
    FPreTest = std::move(preTest);
}

// Gives 0 when nothing is open. The size of FFooterFact is tested too, because DeepAnalyseSystem
// indexes it by the same number without a further check.
std::uint32_t TAllFS::OpenCandidateSteps() const
{
    const std::int32_t i = DeepAnalyseInfo.PredNumberSignature;
    if (!DeepAnalyseInfo.CandidateOpen || !ValidEntry(i) || static_cast<std::size_t>(i) >= FOpenSteps.size() ||
        static_cast<std::size_t>(i) >= FFooterFact.size())
        return 0;
    return FOpenSteps[static_cast<std::size_t>(i)];
}

TSignatureFacts TAllFS::MakeFacts() const
{
    if (!FPreTest)
        return {};
    // The function owns a share of the pre-test and refers to nothing else of this object, so it
    // goes on working after a later BuildIndex.
    return [preTest = FPreTest](const std::uint8_t* ABlock, std::size_t ALength, std::size_t ACount,
                                std::uint32_t* AFacts) { preTest->Run(ABlock, ALength, ACount, AFacts); };
}

// Prepares the state for one drive; a false result means there is nothing to scan with or on. The
// drive is marked as partly analysed before its sector count is tested, so the mark stays even if
// that test fails.
bool TAllFS::DoBeforeDeepAnalyse(std::int32_t aDriveNumber)
{
    try {
        if (Signatures.empty() || !Drives)
            return false;
        TDriveInfo* drive = Drives->Get(aDriveNumber);
        if (!drive)
            return false;
        drive->DeepAnalysed = TAnalyseInformation::aiPartial;
        if (!IsPartRecAnalyse() && Files)
            Files->AddDeepAnalyseDir(aDriveNumber, false);
        // Looked up again because the pointer dates from before the call that adds to the file
        // list.
        drive = Drives->Get(aDriveNumber);
        if (!drive || drive->SectorsCount <= 0)
            return false;
        BuildIndex();
        FDriveNumber = aDriveNumber;
        DeepAnalyseInfo.PredNumberSignature = 0;
        DeepAnalyseInfo.FileTypes.assign(Signatures.size(), 0);
        DeepAnalyseInfo.CheckedForHalfFile = false;
        DeepAnalyseInfo.LastByteIsNil = false;
        TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, aDriveNumber);
        ResetCandidate();
        return true;
    } catch (...) {
        return false;
    }
}

void TAllFS::DeepAnalyseSystem(const TByteDynArray& buf, std::int64_t iStart, std::int64_t SectorNumber)
{
    DeepAnalyseSystem(buf.data(), buf.size(), iStart, SectorNumber);
}

void TAllFS::DeepAnalyseSystem(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart,
                               std::int64_t S)
{
    // With all bits set no test is skipped, which suits a caller that has no facts from the
    // pre-test.
    DeepAnalyseSystem(buf, ALength, iStart, S, ~std::uint32_t{0});
}

// Handles one 512-byte position. The header loop comes first, so it still sees CheckedForHalfFile
// and LastByteIsNil as the previous block left them; the steps after it then renew both for the
// next call. Blocks that are skipped or out of order would break these two rules and the sizes
// computed from S.
void TAllFS::DeepAnalyseSystem(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart,
                               std::int64_t S, std::uint32_t AFacts)
{
    try {
        if (!buf || iStart < 0 || iStart + kPositionBytes > static_cast<std::int64_t>(ALength))
            return;
        if (FIndexedCount != Signatures.size() || DeepAnalyseInfo.FileTypes.size() != Signatures.size())
            return;  // the table changed since DoBeforeDeepAnalyse: nothing sound to do
        TDeepAnalyseInfo& d = DeepAnalyseInfo;
        const std::uint8_t* block = buf + iStart;
        const bool mayStart = (AFacts & TSignaturePreTest::kHeadFact) != 0;
        std::uint64_t head = 0;
        if (mayStart)
            std::memcpy(&head, block, kHeadBytes);
        for (const THeadIndex& entry : mayStart ? FByFirstByte[block[0]] : FNoHeads) {
            // The index only skips entries whose fixed head bytes differ.
            if ((head & entry.Mask) != entry.Value)
                continue;
            const std::int32_t i = entry.Entry;
            const TSignature& sig = Signatures[static_cast<std::size_t>(i)];
            if (!TFileSignatures::SignatureMatches(sig.Data, buf, ALength, iStart))
                continue;
            // An accepted icon is filed at once with the size from its directory, and a rejected
            // one leaves the open file untouched. In both cases the other entries for this
            // position are still tried.
            if (sig.Ext == ".ico") {
                CheckIcon(buf, ALength, iStart, S, i);
                continue;
            }
            // An MP3 frame header inside an MP3 stream does not split it.
            if (ValidEntry(d.PredNumberSignature) &&
                sig.Ext == Signatures[static_cast<std::size_t>(d.PredNumberSignature)].Ext &&
                sig.CanSplitIfLastByteNotNil && !d.LastByteIsNil)
                continue;
            // A header right after a duplicate-begin pattern belongs to the open file.
            if (d.CandidateOpen && d.EOFSize == 0 && d.CheckedForHalfFile)
                continue;
            // A header that gets this far ends the open file at S, even if its own type is not
            // searched for. In that case nothing is opened and the loop goes on; otherwise the
            // first such entry in table order wins.
            CloseCandidate(S);
            if (sig.CanDeepSearch) {
                d.CandidateOpen = true;
                d.aFileInfo.FirstCluster = S;
                d.PredNumberSignature = i;
                break;
            }
        }
        // The open candidate's type decides which steps can act; a step
        // that may change the candidate makes the later ones ask again.
        std::uint32_t steps = OpenCandidateSteps();
        if ((steps & kStepSame) != 0) {
            CheckSameSignatures(block);
            // The type may be another one now, with a footer or a truncation rule of its own.
            steps = OpenCandidateSteps();
        }
        if ((steps & kStepHalf) != 0)
            CheckHalfFile(block);
        else
            d.CheckedForHalfFile = false;
        // Where the open type's footer cannot begin, it is not looked for.
        if ((steps & kStepEnd) != 0) {
            // Asked for the type after a possible change, as PredNumberSignature may have moved. A
            // fact of 0 means that the footer has no bit, not that it is absent.
            const std::uint32_t footerFact = FFooterFact[static_cast<std::size_t>(d.PredNumberSignature)];
            if (footerFact == 0 || (AFacts & footerFact) != 0)
                CheckEndData(buf, ALength, iStart, S);
        }
        if ((steps & kStepTruncate) != 0 && (AFacts & TSignaturePreTest::kTailZeroFact) != 0) {
            CheckTruncate(block, S);
            // If the tail of zeros closed the file, no step is left and the search for a ZIP end
            // is skipped.
            steps = OpenCandidateSteps();
        }
        if ((steps & kStepZipEnd) != 0)
            CheckZipEnd(block, S);
        if ((AFacts & TSignaturePreTest::kLastTwoZeroFact) != 0)
            CheckLastBytes(block);
        else
            d.LastByteIsNil = false;
    } catch (...) {
    }
}

void TAllFS::CheckIcon(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart, std::int64_t S,
                       std::int32_t i)
{
    std::int64_t size = 0;
    if (!GetIconFileSize(buf, ALength, size, iStart))
        return;
    // Whatever was open ends where the icon starts. This must come before the fields are
    // overwritten with the icon's own.
    CloseCandidate(S);
    DeepAnalyseInfo.CandidateOpen = true;
    DeepAnalyseInfo.aFileInfo.FirstCluster = S;
    DeepAnalyseInfo.PredNumberSignature = i;
    // A footer position left here would replace the size from the directory in AddFoundFile.
    DeepAnalyseInfo.EOFSize = 0;
    DeepAnalyseInfo.aFileInfo.aSize = size;
    AddFoundFile(i);
}

// The file takes all positions before S: opened at 100 and closed at 108 it has 8 * 512 = 4096
// bytes. AddFoundFile puts the end of a footer in place of this size if one was seen.
void TAllFS::CloseCandidate(std::int64_t S)
{
    if (!DeepAnalyseInfo.CandidateOpen)
        return;
    DeepAnalyseInfo.aFileInfo.aSize = (S - DeepAnalyseInfo.aFileInfo.FirstCluster) * kPositionBytes;
    AddFoundFile(DeepAnalyseInfo.PredNumberSignature);
}

// Tells apart types that share a header by a pattern further inside the file. The first pattern
// found in the block switches the candidate to the type of its extension; if the table lacks that
// extension the type stays, but the candidate still counts as confirmed.
void TAllFS::CheckSameSignatures(const std::uint8_t* block)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    if (!d.CandidateOpen || !ValidEntry(d.PredNumberSignature))
        return;
    const TSignature& sig = Signatures[static_cast<std::size_t>(d.PredNumberSignature)];
    if (sig.SameSignatures.empty())
        return;
    ProcessMessages();
    for (const TSameSignature& same : sig.SameSignatures) {
        // An entry without data is no pattern but the fallback that ConfirmSameSignature uses at
        // the end.
        if (same.Data.empty() || !BlockHolds(block, same.Data))
            continue;
        d.SameSignaturesFound = true;
        const std::int32_t entry = FirstEntryOf(same.Ext);
        if (entry >= 0)
            d.PredNumberSignature = entry;
        return;
    }
}

// Sets the flag when the block ends in one of the type's patterns. The next block's header loop
// then takes a header there as part of the open file, unless a footer was already seen.
void TAllFS::CheckHalfFile(const std::uint8_t* block)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    d.CheckedForHalfFile = false;
    if (!d.CandidateOpen || !ValidEntry(d.PredNumberSignature))
        return;
    for (const TSmallIntDynArray& pattern : Signatures[static_cast<std::size_t>(d.PredNumberSignature)].DuplicateBeginData) {
        const auto n = static_cast<std::int64_t>(pattern.size());
        if (n == 0 || n > kPositionBytes)
            continue;
        // The pattern has to fill the very end of the block: one of 4 bytes is compared at offset
        // 508 only.
        if (TFileSignatures::SignatureMatches(pattern, block, static_cast<std::size_t>(kPositionBytes),
                                              kPositionBytes - n)) {
            d.CheckedForHalfFile = true;
            return;
        }
    }
}

// Notes the end of the file but leaves it open, so a footer in a later block overrides an earlier
// one. Within a block the search runs from the top down and takes the last footer. It may begin in
// this block and end in the following bytes, if buf holds them.
void TAllFS::CheckEndData(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart, std::int64_t S)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    if (!d.CandidateOpen || !ValidEntry(d.PredNumberSignature))
        return;
    const TSmallIntDynArray& footer = Signatures[static_cast<std::size_t>(d.PredNumberSignature)].EndData;
    if (footer.empty())
        return;
    const auto n = static_cast<std::int64_t>(footer.size());
    const auto length = static_cast<std::int64_t>(ALength);
    // A negative value is a free byte. There is nothing for memrchr to look for then, and each
    // offset is compared in turn.
    const int firstByte = footer[0];
    // Offsets from the block's top down; the footer must end inside buf.
    std::int64_t top = std::min<std::int64_t>(kPositionBytes - 1, length - n - iStart);
    // As p never exceeds top, the whole footer lies inside buf, and so does the second byte that
    // is read ahead of the comparison.
    while (top >= 0) {
        std::int64_t p = top;
        if (firstByte >= 0) {
            // The footer's first byte, found from the top by memrchr.
            const void* hit = ::memrchr(buf + iStart, firstByte, static_cast<std::size_t>(top + 1));
            if (!hit)
                return;
            p = static_cast<const std::uint8_t*>(hit) - (buf + iStart);
        }
        // A fixed second byte that differs rules p out before the whole comparison.
        const bool secondDiffers = n >= 2 && footer[1] >= 0 && footer[1] <= 255 &&
                                   buf[iStart + p + 1] != static_cast<std::uint8_t>(footer[1]);
        if (!secondDiffers && TFileSignatures::SignatureMatches(footer, buf, ALength, iStart + p)) {
            // Counted from the start of the file and including the footer: opened at 100, found at
            // S = 102 with p = 10 and n = 2, it gives 1024 + 10 + 2 = 1036.
            d.EOFSize = (S - d.aFileInfo.FirstCluster) * kPositionBytes + p + n;
            return;
        }
        top = p - 1;
    }
}

void TAllFS::CheckTruncate(const std::uint8_t* block, std::int64_t S)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    if (!d.CandidateOpen || !ValidEntry(d.PredNumberSignature) ||
        !Signatures[static_cast<std::size_t>(d.PredNumberSignature)].CanTruncate)
        return;
    for (std::int64_t k = kPositionBytes - kTruncateTailBytes; k < kPositionBytes; ++k)
        if (block[k] != 0)
            return;
    // Starts at the first of the 16 bytes just found to be zero and goes down to the last byte
    // that is not. In a block of zeros n ends at -1.
    std::int64_t n = kPositionBytes - kTruncateTailBytes;
    while (n >= 0 && block[n] == 0)
        --n;
    // Opened two positions before S with its last nonzero byte at 99, the file has 1024 + 100 =
    // 1124 bytes. A block of zeros adds nothing.
    d.aFileInfo.aSize = (S - d.aFileInfo.FirstCluster) * kPositionBytes + n + 1;
    AddFoundFile(d.PredNumberSignature);
}

void TAllFS::CheckZipEnd(const std::uint8_t* block, std::int64_t S)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    if (!d.CandidateOpen || !ValidEntry(d.PredNumberSignature) ||
        static_cast<std::size_t>(d.PredNumberSignature) >= FEndsAtZipEnd.size() ||
        !FEndsAtZipEnd[static_cast<std::size_t>(d.PredNumberSignature)])
        return;
    // 508 is the last offset at which the four bytes fit into the block; the topmost signature is
    // used.
    for (std::int64_t p = kPositionBytes - 4; p >= 0; --p)
        if (std::memcmp(block + p, kZipEnd, sizeof kZipEnd) == 0) {
            // Three positions after the start and with p = 100 the size is 1536 + 100 + 22 = 1658.
            d.aFileInfo.aSize = (S - d.aFileInfo.FirstCluster) * kPositionBytes + p + kZipEndRecordSize;
            AddFoundFile(d.PredNumberSignature);
            return;
        }
}

void TAllFS::CheckLastBytes(const std::uint8_t* block)
{
    DeepAnalyseInfo.LastByteIsNil = block[kPositionBytes - 2] == 0 && block[kPositionBytes - 1] == 0;
}

// Settles the type when the file is closed. A type with patterns of which none was found passes
// only through an entry without data, and i then becomes that entry's type; otherwise the file is
// dropped. The caller must have checked i, as it is used as an index at once.
bool TAllFS::ConfirmSameSignature(std::int32_t& i) const
{
    const TSignature& sig = Signatures[static_cast<std::size_t>(i)];
    if (sig.SameSignatures.empty() || DeepAnalyseInfo.SameSignaturesFound)
        return true;
    for (const TSameSignature& same : sig.SameSignatures)
        if (same.Data.empty()) {
            const std::int32_t entry = FirstEntryOf(same.Ext);
            if (entry < 0)
                return false;
            i = entry;
            return true;
        }
    return false;
}

// The one way out for a candidate. The checks run in a lambda so that each early return, like an
// exception, still reaches ResetCandidate; a refused file therefore never stays open.
void TAllFS::AddFoundFile(std::int32_t i)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    try {
        [&] {
            if (!ValidEntry(i) || !ConfirmSameSignature(i))
                return;
            TFileInfo& f = d.aFileInfo;
            if (OnCanFileBeAdded) {
                bool take = true;
                try {
                    take = OnCanFileBeAdded(Signatures[static_cast<std::size_t>(i)].Ext);
                } catch (...) {
                    // An exception from the callback counts as a refusal.
                    take = false;
                }
                if (!take)
                    return;
            }
            // A footer gives the exact end and goes before the size the caller computed. It has to
            // be applied before the minimum is tested.
            if (d.EOFSize != 0)
                f.aSize = d.EOFSize;
            const std::int64_t minSize = Signatures[static_cast<std::size_t>(i)].MinSize;
            if (minSize > 0 && f.aSize < minSize)
                return;
            f.aSize = std::min(f.aSize, kMaxFoundSize);
            f.DefaultSize = f.aSize;
            // Every entry of one extension shares one type, counter and folder.
            const std::string ext = Signatures[static_cast<std::size_t>(i)].Ext;
            // From here on i is the first entry of the extension, so files found through different
            // headers are numbered together.
            i = FirstEntryOf(ext);
            if (i < 0 || static_cast<std::size_t>(i) >= d.FileTypes.size())
                return;
            f.blnFolder = false;
            f.aDeepAnalyse = true;
            f.aDriveNumber = FDriveNumber;
            const std::int32_t counter = d.FileTypes[static_cast<std::size_t>(i)];
            f.strName = NumberedName(counter + 1, ext);
            if (f.aSize < 1 || !Analysing || !Files)
                return;
            Files->Add(f, FileMarkers::FileTypeFolder(i), true);
            // The folder appears only with the first file of its type, so types without a find
            // leave no empty folder.
            if (counter == 0) {
                // The same record, made the type's folder (added after its first file).
                TFileInfo folder = f;
                folder.blnFolder = true;
                folder.blnDeleted = false;
                folder.aDeepAnalyse = true;
                std::string name = RemoveInvalidNameChars(Files->GetType(ext));
                const std::string generic = Lang_e_General[5] + " \"";
                // The extension is added unless the type's name already starts with the generic
                // text: a type named Foo with .abc becomes Foo (.abc).
                if (name.compare(0, generic.size(), generic) != 0)
                    name = name + " (" + ext + ")";
                folder.strName = name;
                // The same value is passed as the second argument when the files are added, which
                // ties them to this folder.
                folder.FirstCluster = FileMarkers::FileTypeFolder(i);
                Files->Add(folder, FileMarkers::SignatureResults, true);
            }
            // Raised only after the records were added; an exception before this leaves the number
            // to the next file.
            ++d.FileTypes[static_cast<std::size_t>(i)];
        }();
    } catch (...) {
    }
    ResetCandidate();
}

// PredNumberSignature is kept, so the header loop still knows the type last opened. The size is
// left too, as it is set anew before a file is added.
void TAllFS::ResetCandidate()
{
    DeepAnalyseInfo.CandidateOpen = false;
    DeepAnalyseInfo.aFileInfo.FirstCluster = 0;
    DeepAnalyseInfo.SameSignaturesFound = false;
    DeepAnalyseInfo.EOFSize = 0;
}

void TAllFS::DoAfterDeepAnalyse(std::int32_t aDriveNumber, std::int64_t LastSectorNumber)
{
    try {
        if (DeepAnalyseInfo.CandidateOpen) {
            // The last sector belongs to the file, hence the 1: from 100 to 109 there are 10
            // positions, 5120 bytes.
            DeepAnalyseInfo.aFileInfo.aSize =
                (LastSectorNumber - DeepAnalyseInfo.aFileInfo.FirstCluster + 1) * kPositionBytes;
            AddFoundFile(DeepAnalyseInfo.PredNumberSignature);
        }
    } catch (...) {
    }
    // Done even after an exception, so nothing of this drive is carried into the next scan.
    TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, aDriveNumber);
    ResetCandidate();
}

// ---- Reading found files back ---------------------------------------------------

void TAllFS::GetFileData(TByteDynArray& AResult, const TFile& AFile, std::int64_t AStart, std::int64_t ASize,
                         const TDriveInfo* ADrive)
{
    try {
        AResult.clear();
        const TFileInfo& f = AFile.FileInfo;
        if (f.aSize <= 0 || ASize <= 0 || AStart < 0 || AStart >= f.aSize || (!ADrive && !Drives))
            return;
        const TDriveInfo* drive = ADrive ? ADrive : Drives->Get(f.aDriveNumber);
        if (!drive || f.FirstCluster < 0)
            return;
        // Never more than the file holds from AStart.
        const std::int64_t want = std::min(ASize, f.aSize - AStart);
        const std::int64_t fileSectors = (f.aSize + kPositionBytes - 1) / kPositionBytes;
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kReadChunkSectors * kPositionBytes));
        // Starts at the chunk that holds AStart: for 70000 that is position 136, so chunk 1, which
        // begins at byte 65536.
        for (std::int64_t g = (AStart / kPositionBytes) / kReadChunkSectors; g * kReadChunkSectors < fileSectors; ++g) {
            // The last chunk is usually shorter: a file of 100000 bytes has 196 positions, which
            // leaves 68 for chunk 1.
            const std::int64_t r = std::min(kReadChunkSectors, fileSectors - g * kReadChunkSectors);
            const std::int64_t chunkStart = g * kReadChunkSectors * kPositionBytes;
            const std::uint32_t got = ReadSectors(drive, FirstSector512(*drive) + f.FirstCluster + g * kReadChunkSectors, r,
                                                  chunk.data(), static_cast<std::int32_t>(kPositionBytes));
            // A failed or short read ends the data there: never bytes of an earlier chunk.
            const std::int64_t valid = std::min<std::int64_t>(got, r * kPositionBytes);
            // Only the first chunk has bytes to skip, 70000 - 65536 = 4464 in the example; later
            // chunks are taken from their start.
            const std::int64_t from = std::max<std::int64_t>(0, AStart - chunkStart);
            if (from < valid)
                AResult.insert(AResult.end(), chunk.begin() + from, chunk.begin() + valid);
            if (static_cast<std::int64_t>(AResult.size()) >= want) {
                // Chunks are added whole, so the surplus behind the wanted range is cut off here.
                AResult.resize(static_cast<std::size_t>(want));
                return;
            }
            if (valid < r * kPositionBytes)
                return;
            if (!ADrive) {
                // The window's events may change the list: ask it again.
                ProcessMessages();
                drive = Drives->Get(f.aDriveNumber);
                if (!drive)
                    return;
            }
        }
    } catch (...) {
    }
}

// Rounds up to whole sectors of the file's drive: 1000 bytes take 1024 with sectors of 512 and
// 4096 with sectors of 4096. A negative size counts as 0, and an unknown drive gives 0.
std::int64_t TAllFS::GetSizeOnDisk(const TFile& AFile) const
{
    try {
        const TDriveInfo* drive = DriveOfFile(AFile);
        if (!drive || drive->BytesPerSector <= 0)
            return 0;
        const std::int64_t bps = drive->BytesPerSector;
        const std::int64_t size = std::max<std::int64_t>(AFile.FileInfo.aSize, 0);
        return (size + bps - 1) / bps * bps;
    } catch (...) {
        return 0;
    }
}
