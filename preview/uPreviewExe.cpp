/*
 * Turns the bytes of a Windows program into a TExeFacts without going through the resource
 * directory. ReadExeFacts drives the work: FindResourceSection gives the byte range, and a loop
 * compares positions in it with the version signature and the four icon patterns. A hit goes to
 * ReadVersionAt or TakeIcon, which fetch the whole item through the same TBlockReader. That
 * reader's single cached block is shared state, so the scan works on its own copies of the bytes.
 * Version blocks pass on to ReadVersionStrings, VerQueryValue and ParseNode, which keeps every
 * node inside its parent. The icon is chosen only after the loop, from the candidates gathered.
 */
#include "preview/uPreviewExe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "preview/uPreviewByteSource.h"

namespace PreviewExe {

namespace {

// ---- Layout ----
// DOS header: "MZ" at 0, e_lfanew (the PE header's offset) at 0x3C.
constexpr std::int64_t kLfanewOffset = 0x3C;
// PE header: "PE\0\0", then the file header: NumberOfSections at +6,
// SizeOfOptionalHeader at +20; the section table at +24 + that size.
constexpr std::int64_t kSectionCountOffset = 6;
constexpr std::int64_t kOptionalSizeOffset = 20;
constexpr std::int64_t kSectionTableOffset = 24;
// Section header (40 bytes): Name[8] at 0, SizeOfRawData at 16,
// PointerToRawData at 20.
constexpr std::int64_t kSectionHeaderBytes = 40;
constexpr std::int64_t kRawSizeOffset = 16;
constexpr std::int64_t kRawPointerOffset = 20;
// Version node: wLength, wValueLength, wType, szKey (UTF-16, zero
// terminated), padding to 4, value, padding to 4, children.
constexpr std::size_t kNodeHeaderBytes = 6;
// Keys of a query path at most (\StringFileInfo\table\key).
constexpr int kMaxQueryDepth = 8;

// The first 34 bytes of a version block after its length: value length
// 52, type 0, key "VS_VERSION_INFO".
const std::array<std::uint8_t, 34>& VersionSignature()
{
    // Built once, on the first call. The zero-filled array already supplies the type field and the
    // high byte of each UTF-16 unit, so only 0x34 and the 15 letters are written: the last letter
    // lands at 4 + 2 * 14 = 32, and byte 33 stays zero.
    static const std::array<std::uint8_t, 34> S = [] {
        std::array<std::uint8_t, 34> A{};
        A[0] = 0x34;
        const char* Key = "VS_VERSION_INFO";
        for (int I = 0; I < 15; ++I)
            A[4 + 2 * I] = static_cast<std::uint8_t>(Key[I]);
        return A;
    }();
    return S;
}

// Builds the value byte by byte, so P needs no alignment and the host's byte order does not
// matter. The caller must make sure that two bytes are there.
std::uint16_t Le16(const std::uint8_t* P)
{
    return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* P)
{
    return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
           (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

void Put16(std::uint8_t* P, std::uint16_t V)
{
    P[0] = static_cast<std::uint8_t>(V);
    P[1] = static_cast<std::uint8_t>(V >> 8);
}

void Put32(std::uint8_t* P, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        P[I] = static_cast<std::uint8_t>(V >> (8 * I));
}

// ---- The version block ----

struct TVersionNode {
    // All positions are byte offsets from the start of the whole block, not from the node, because
    // the padding to 4 is counted from there too.
    std::size_t Start = 0;
    std::size_t End = 0;  // Start + wLength, inside the parent
    std::size_t KeyStart = 0;
    std::size_t KeyUnits = 0;  // UTF-16 units without the zero
    std::size_t ValueStart = 0;
    std::size_t ValueBytes = 0;
    bool IsText = false;
    std::size_t ChildrenStart = 0;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
std::size_t Align4(std::size_t V)
{
    return (V + 3) & ~static_cast<std::size_t>(3);
}

// Reads the node at AAt, with ALimit as the end of its parent or of the block. False means that
// the header, the stated length or the key's terminating zero does not fit; N may then be partly
// filled and must not be used. For a root node with the key VS_VERSION_INFO the key starts at 6,
// its zero is at 36, the value starts at Align4(38) = 40, and a 52-byte value puts the children at
// 92.
bool ParseNode(const std::uint8_t* B, std::size_t ALimit, std::size_t AAt, TVersionNode& N)
{
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (AAt > ALimit || ALimit - AAt < kNodeHeaderBytes)
        return false;
    const std::size_t Length = Le16(B + AAt);
    // A length below the header size would also let a walk over siblings stand still.
    if (Length < kNodeHeaderBytes || Length > ALimit - AAt)
        return false;
    N.Start = AAt;
    N.End = AAt + Length;
    const std::size_t ValueLength = Le16(B + AAt + 2);
    N.IsText = Le16(B + AAt + 4) == 1;
    N.KeyStart = AAt + kNodeHeaderBytes;
    std::size_t P = N.KeyStart;
    while (P + 1 < N.End && Le16(B + P) != 0)
        P += 2;
    // The key ran to the node's end without a zero, so the start of the value cannot be known.
    if (P + 1 >= N.End)
        return false;
    N.KeyUnits = (P - N.KeyStart) / 2;
    // The padding may reach past the end of a node that has no value. Clipping to End keeps the
    // subtraction for ValueBytes from going below zero.
    N.ValueStart = std::min(Align4(P + 2), N.End);
    // Text values count UTF-16 units; some linkers wrote bytes. Either way
    // the value ends inside the node.
    const std::size_t Wanted = N.IsText ? ValueLength * 2 : ValueLength;
    N.ValueBytes = std::min(Wanted, N.End - N.ValueStart);
    N.ChildrenStart = std::min(Align4(N.ValueStart + N.ValueBytes), N.End);
    return true;
}

// Folds only A to Z, so the comparison does not depend on the locale; other units must match
// exactly.
char16_t FoldUnit(char16_t C)
{
    return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C - u'A' + u'a') : C;
}

// Compares the UTF-16 key with a narrow one unit by unit. Each byte of AKey is widened through
// unsigned char, so a byte above 0x7F does not turn into a negative number first.
bool KeyEquals(const std::uint8_t* B, const TVersionNode& N, std::string_view AKey)
{
    if (N.KeyUnits != AKey.size())
        return false;
    for (std::size_t I = 0; I < AKey.size(); ++I)
        if (FoldUnit(Le16(B + N.KeyStart + 2 * I)) !=
            FoldUnit(static_cast<char16_t>(static_cast<unsigned char>(AKey[I]))))
            return false;
    return true;
}

// Converts AUnits units without stopping at a zero; the caller has already cut the text there. A
// surrogate without its partner becomes U+FFFD, so the result is well-formed UTF-8.
std::string Utf16ToUtf8(const std::uint8_t* P, std::size_t AUnits)
{
    std::string R;
    for (std::size_t I = 0; I < AUnits; ++I) {
        std::uint32_t C = Le16(P + 2 * I);
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < AUnits) {
            const std::uint32_t L = Le16(P + 2 * (I + 1));
            if (L >= 0xDC00 && L <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600, written below as F0 9F 98 80. The second unit is used up by the extra
                // step of I.
                C = 0x10000 + ((C - 0xD800) << 10) + (L - 0xDC00);
                ++I;
            } else {
                // Only the high surrogate is replaced. The unit after it is not skipped and gets
                // its own turn in the loop.
                C = 0xFFFD;
            }
        } else if (C >= 0xD800 && C <= 0xDFFF) {
            C = 0xFFFD;
        }
        if (C < 0x80) {
            R += static_cast<char>(C);
        } else if (C < 0x800) {
            R += static_cast<char>(0xC0 | (C >> 6));
            R += static_cast<char>(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            R += static_cast<char>(0xE0 | (C >> 12));
            R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (C & 0x3F));
        } else {
            R += static_cast<char>(0xF0 | (C >> 18));
            R += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
            R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    return R;
}

// ---- The scan ----

bool MatchesAt(const std::vector<std::uint8_t>& ABuf, std::size_t AAt, const std::uint8_t* APattern, std::size_t AN)
{
    // The length test comes first, so memcmp does not read past the buffer.
    return AAt + AN <= ABuf.size() && std::memcmp(ABuf.data() + AAt, APattern, AN) == 0;
}

// Reads the two-byte length at the block's start, then the whole block, and fills the version
// texts. A block that is too short or cannot be read in full leaves AFacts as it was. VersionFound
// says that a block was read, not that it held any texts.
void ReadVersionAt(TBlockReader& AReader, std::int64_t ABlockStart, TExeFacts& AFacts)
{
    std::vector<std::uint8_t> Head;
    if (ABlockStart < 0 || !AReader.Read(ABlockStart, 2, Head) || Head.size() < 2)
        return;
    const std::int64_t Length = Le16(Head.data());
    std::vector<std::uint8_t> Block;
    // 40 is where the root's value begins: a 6-byte header, 32 bytes of key with its zero, and 2
    // bytes of padding.
    if (Length < 40 || !AReader.Read(ABlockStart, Length, Block) || static_cast<std::int64_t>(Block.size()) < Length)
        return;
    AFacts.VersionFound = true;
    AFacts.Version = ReadVersionStrings(Block.data(), Block.size());
}

// A candidate at file position APosition for pack APack; true when loaded.
bool TakeIcon(TBlockReader& AReader, std::int64_t APosition, int APack, const TScanOptions& AOptions,
              std::vector<TFoundIcon>& ACandidates)
{
    const TIconPack& Pack = IconPacks()[static_cast<std::size_t>(APack)];
    // Pack.Size counts the icon file, whose first 22 bytes are not in the section in this form.
    // For the 48x48 pack 9662 - 22 = 9640 bytes are read: 40 of header, 9216 of pixels and 384 of
    // mask.
    const std::int64_t ImageBytes = Pack.Size - 22;
    std::vector<std::uint8_t> Image;
    if (!AReader.Read(APosition, ImageBytes, Image) || static_cast<std::int64_t>(Image.size()) < ImageBytes)
        return false;
    TFoundIcon Icon;
    // The directory prepared in IconPacks goes in front of the raw image, and the two together
    // form a complete .ico file.
    Icon.IconFile.assign(Pack.Start.begin(), Pack.Start.end());
    Icon.IconFile.insert(Icon.IconFile.end(), Image.begin(), Image.end());
    Icon.Size = Pack.Dimensions;
    Icon.Depth = Pack.Depth;
    Icon.Pack = APack;
    if (AOptions.OnLoadIcon) {
        // A test that throws counts as a refusal, so one bad image does not end the whole scan.
        try {
            if (!AOptions.OnLoadIcon(Icon.IconFile))
                return false;
        } catch (...) {
            return false;
        }
    }
    ACandidates.push_back(std::move(Icon));
    return true;
}

}  // namespace

// ---- Block reads ----

TBlockReader TBlockReader::ForSource(TPreviewByteSource& ASource)
{
    // The returned reader keeps a reference to ASource, which must outlive it.
    return TBlockReader([&ASource](std::int64_t APosition, std::int64_t ACount, std::vector<std::uint8_t>& AOut) {
        AOut.clear();
        if (APosition < 0 || ACount <= 0)
            return true;
        // Clips the count to what the file still holds, so the buffer is not enlarged for bytes
        // beyond its end.
        const std::int64_t N = std::min(ACount, std::max<std::int64_t>(ASource.Size() - APosition, 0));
        AOut.resize(static_cast<std::size_t>(N));
        // Nothing left to read is an empty success, unless the source was aborted.
        if (N == 0)
            return !ASource.Aborted();
        const std::int64_t Got = ASource.ReadAt(APosition, AOut.data(), N);
        if (Got < 0) {
            AOut.clear();
            return false;
        }
        AOut.resize(static_cast<std::size_t>(Got));
        return true;
    });
}

// Serves the request from the cached block only if all of it lies inside; a partial overlap
// fetches anew from APosition. True does not promise ACount bytes, so callers must check the size
// of AOut. The header reads at 0 and 0x3C, for example, need just one fetch.
bool TBlockReader::Read(std::int64_t APosition, std::int64_t ACount, std::vector<std::uint8_t>& AOut)
{
    AOut.clear();
    if (APosition < 0 || ACount <= 0)
        return true;
    const auto Cached = static_cast<std::int64_t>(FBlock.size());
    if (FStart < 0 || APosition < FStart || APosition + ACount > FStart + Cached) {
        // The cache is marked invalid before the fetch overwrites FBlock, so a failed or throwing
        // fetch cannot leave new bytes under the old position.
        FStart = -1;
        if (!FFetch || !FFetch(APosition, std::max(ACount, kBlockBytes), FBlock)) {
            FBlock.clear();
            return false;
        }
        FStart = APosition;
    }
    const std::int64_t From = APosition - FStart;
    // The block may end early at the end of the file, so what it really holds limits the copy.
    const std::int64_t N = std::min(ACount, static_cast<std::int64_t>(FBlock.size()) - From);
    if (N > 0)
        AOut.assign(FBlock.begin() + From, FBlock.begin() + From + N);
    return true;
}

// ---- Headers ----

bool FindResourceSection(TBlockReader& AReader, TResourceSection& ASection)
{
    // 4D 5A any any any 00 00 00 04 00 any any FF FF any 00: "MZ", fewer
    // than 256 pages, no relocations, a 4-paragraph header, SP's high byte
    // 0xFF... as every linker of Windows programs writes them.
    static const int kPattern[16] = {0x4D, 0x5A, -1, -1, -1, 0x00, 0x00, 0x00,
                                     0x04, 0x00, -1, -1, 0xFF, 0xFF, -1, 0x00};
    std::vector<std::uint8_t> B;
    if (!AReader.Read(0, 16, B) || B.size() < 16)
        return false;
    for (int I = 0; I < 16; ++I)
        if (kPattern[I] >= 0 && B[static_cast<std::size_t>(I)] != kPattern[I])
            return false;
    if (!AReader.Read(kLfanewOffset, 4, B) || B.size() < 4)
        return false;
    const std::int64_t Pe = Le32(B.data());
    // The read starts after the 4-byte signature, while the offset constants count from Pe. Taking
    // 4 off puts the section count at buffer offset 2 and the optional header's size at 16.
    if (!AReader.Read(Pe + 4, 20, B) || B.size() < 20)
        return false;
    const std::int64_t Sections = Le16(B.data() + (kSectionCountOffset - 4));
    const std::int64_t Optional = Le16(B.data() + (kOptionalSizeOffset - 4));
    if (Sections == 0)
        return false;
    // The optional header varies in size, so the table's place must be computed: with Pe = 128 and
    // Optional = 224 it starts at 128 + 24 + 224 = 376.
    const std::int64_t Table = Pe + kSectionTableOffset + Optional;
    if (!AReader.Read(Table, Sections * kSectionHeaderBytes, B))
        return false;
    // All eight bytes are compared, zeros included, so a longer name that begins with .rsrc does
    // not match.
    static const std::uint8_t kName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    // The table may come back shorter than asked for, so the loop runs over the headers that were
    // read whole.
    for (std::int64_t I = 0; (I + 1) * kSectionHeaderBytes <= static_cast<std::int64_t>(B.size()); ++I) {
        const std::uint8_t* H = B.data() + I * kSectionHeaderBytes;
        if (std::memcmp(H, kName, 8) != 0)
            continue;
        // Both fields are unsigned 32-bit values held in 64 bits, so their sum in ReadExeFacts
        // cannot overflow.
        ASection.Length = Le32(H + kRawSizeOffset);
        ASection.Position = Le32(H + kRawPointerOffset);
        return true;
    }
    return false;
}

// Returns the table that turns each kind into its search pattern and file header. The index is
// what TFoundIcon::Pack stores, and the scan relies on entry 0 being the largest and deepest, so
// the order of the rows matters.
const std::array<TIconPack, 4>& IconPacks()
{
    static const std::array<TIconPack, 4> Packs = [] {
        struct TRow {
            int Dimensions, ColourCount, Depth, Size, BitCount;
        };
        const TRow Rows[4] = {{48, 0, 2, 9662, 32}, {32, 0, 2, 4286, 32}, {32, 0, 1, 2238, 8}, {32, 16, 0, 766, 4}};
        std::array<TIconPack, 4> A{};
        for (int I = 0; I < 4; ++I) {
            const TRow& R = Rows[I];
            TIconPack& P = A[static_cast<std::size_t>(I)];
            P.Dimensions = R.Dimensions;
            P.Depth = R.Depth;
            P.Size = R.Size;
            P.BitCount = R.BitCount;
            // ICONDIR: reserved 0, type 1, count 1; ICONDIRENTRY: width,
            // height, colour count, reserved, planes 1, bit count 0,
            // bytes in resource, image offset 22.
            std::uint8_t* S = P.Start.data();
            Put16(S + 0, 0);
            Put16(S + 2, 1);
            Put16(S + 4, 1);
            S[6] = static_cast<std::uint8_t>(R.Dimensions);
            S[7] = static_cast<std::uint8_t>(R.Dimensions);
            S[8] = static_cast<std::uint8_t>(R.ColourCount);
            S[9] = 0;
            Put16(S + 10, 1);
            Put16(S + 12, 0);
            // The directory entry counts the image alone, which follows directly after these 22
            // bytes.
            Put32(S + 14, static_cast<std::uint32_t>(R.Size - 22));
            Put32(S + 18, 22);
            // BITMAPINFOHEADER start: size 40, width, height (image and
            // mask), planes 1, bit count.
            std::uint8_t* D = P.Data.data();
            Put32(D + 0, 40);
            Put32(D + 4, static_cast<std::uint32_t>(R.Dimensions));
            // The stored height covers the colour image and the mask together, so a 48-pixel icon
            // is searched for with 96.
            Put32(D + 8, static_cast<std::uint32_t>(2 * R.Dimensions));
            Put16(D + 12, 1);
            // The three 32x32 kinds share the 14 bytes before this field; the bit count alone
            // tells them apart.
            Put16(D + 14, static_cast<std::uint16_t>(R.BitCount));
        }
        return A;
    }();
    return Packs;
}

// A text's index here is its index in TExeFacts::Version, and the strings are also the keys looked
// up in the block. A change of order moves both.
const std::array<const char*, 12> kVersionKeys = {
    "CompanyName",      "FileDescription", "FileVersion",    "InternalName",
    "LegalCopyright",   "LegalTrademarks", "OriginalFileName", "ProductName",
    "ProductVersion",   "Comments",        "PrivateBuild",   "SpecialBuild"};

std::string TExeFacts::IconText() const
{
    // The range test protects the table access, as Pack is -1 until an icon is found. Pack 2 gives
    // "32x32x8".
    if (!HasIcon || Icon.Pack < 0 || Icon.Pack > 3)
        return "shell";
    const TIconPack& P = IconPacks()[static_cast<std::size_t>(Icon.Pack)];
    return std::to_string(P.Dimensions) + "x" + std::to_string(P.Dimensions) + "x" + std::to_string(P.BitCount);
}

// ---- Version queries ----

bool VerQueryValue(const std::uint8_t* ABlock, std::size_t ABlockBytes, std::string_view ASubBlock,
                   const std::uint8_t*& AValue, std::size_t& AValueBytes, bool& AIsText)
{
    // The outputs are reset first, so a failed query leaves a null value of length 0. On success
    // AValue points into the caller's block and is valid only as long as that block.
    AValue = nullptr;
    AValueBytes = 0;
    AIsText = false;
    if (!ABlock)
        return false;
    TVersionNode Node;
    if (!ParseNode(ABlock, ABlockBytes, 0, Node))
        return false;
    int Depth = 0;
    std::size_t Pos = 0;
    while (Pos < ASubBlock.size()) {
        // Skipping runs of backslashes makes leading, doubled and trailing ones harmless. A path
        // of backslashes alone leaves Node at the root, whose value is then returned.
        while (Pos < ASubBlock.size() && ASubBlock[Pos] == '\\')
            ++Pos;
        if (Pos >= ASubBlock.size())
            break;
        const std::size_t Next = ASubBlock.find('\\', Pos);
        const std::string_view Key = ASubBlock.substr(Pos, Next == std::string_view::npos ? std::string_view::npos : Next - Pos);
        Pos = Next == std::string_view::npos ? ASubBlock.size() : Next;
        if (++Depth > kMaxQueryDepth)
            return false;
        // Children follow one another, each aligned to 4 bytes; every step
        // moves forward by a node's length of at least 6 bytes.
        bool Found = false;
        std::size_t At = Node.ChildrenStart;
        while (At + kNodeHeaderBytes <= Node.End) {
            TVersionNode Child;
            // The parent's end is the limit, so a child cannot reach into the parent's siblings. A
            // child that does not parse ends the search, since the place of the next one depends
            // on its length.
            if (!ParseNode(ABlock, Node.End, At, Child))
                break;
            if (KeyEquals(ABlock, Child, Key)) {
                // The match becomes the parent for the next key; the last match supplies the
                // value.
                Node = Child;
                Found = true;
                break;
            }
            At = Align4(Child.End);
        }
        if (!Found)
            return false;
    }
    AValue = ABlock + Node.ValueStart;
    AIsText = Node.IsText;
    AValueBytes = Node.ValueBytes;
    if (AIsText) {
        std::size_t Units = 0;
        // Counts whole units up to the first zero, or to the end of the value if there is none.
        while ((Units + 1) * 2 <= Node.ValueBytes && Le16(AValue + 2 * Units) != 0)
            ++Units;
        AValueBytes = Units * 2;
    }
    return true;
}

std::array<std::string, 12> ReadVersionStrings(const std::uint8_t* ABlock, std::size_t ABlockBytes)
{
    std::array<std::string, 12> Values;
    try {
        const std::uint8_t* V = nullptr;
        std::size_t N = 0;
        bool Text = false;
        // A translation entry is two 16-bit numbers, so fewer than 4 bytes cannot name a string
        // table.
        if (!VerQueryValue(ABlock, ABlockBytes, "\\VarFileInfo\\Translation\\", V, N, Text) || N < 4)
            return Values;
        char Table[16];
        // The bytes 09 04 B0 04 give "040904b0". Lower case is enough, because KeyEquals ignores
        // case.
        std::snprintf(Table, sizeof Table, "%.4x%.4x", Le16(V), Le16(V + 2));
        for (std::size_t I = 0; I < kVersionKeys.size(); ++I) {
            const std::string Path = std::string("\\StringFileInfo\\") + Table + "\\" + kVersionKeys[I];
            if (VerQueryValue(ABlock, ABlockBytes, Path, V, N, Text))
                Values[I] = Utf16ToUtf8(V, N / 2);
        }
    } catch (...) {
    }
    return Values;
}

// ---- The scan ----

TExeFacts ReadExeFacts(TBlockReader& AReader, const TScanOptions& AOptions)
{
    TExeFacts Facts;
    try {
        TResourceSection Section;
        if (!FindResourceSection(AReader, Section)) {
            Facts.ScanComplete = true;
            return Facts;
        }
        Facts.HasResources = true;
        // This return leaves ScanComplete false, with HasResources as the only fact set.
        if (AOptions.Thumbnail && Section.Length >= kThumbnailSectionLimitBytes)
            return Facts;
        const std::int64_t End = Section.Position + Section.Length;
        std::vector<TFoundIcon> Candidates;
        bool IconDone = false, VersionDone = false;
        const auto& Signature = VersionSignature();
        const auto& Packs = IconPacks();
        std::vector<std::uint8_t> Carry, Block, Buf;
        std::int64_t BlockPos = Section.Position;
        Facts.ScanComplete = true;
        while (BlockPos < End) {
            const std::int64_t Want = std::min(kBlockBytes, End - BlockPos);
            // The section claims more bytes than could be read, or the read was stopped; either
            // way the block is not scanned.
            if (!AReader.Read(BlockPos, Want, Block) || static_cast<std::int64_t>(Block.size()) < Want) {
                // Cut short: the candidates go, version texts read stay.
                Candidates.clear();
                Facts.ScanComplete = false;
                break;
            }
            Buf = Carry;
            Buf.insert(Buf.end(), Block.begin(), Block.end());
            // The file position of Buf's first byte, which lies before BlockPos by the length of
            // the carried bytes.
            const std::int64_t BufStart = BlockPos - static_cast<std::int64_t>(Carry.size());
            // Tests only positions with 49 bytes from there on, enough for both patterns (34 and
            // 16 bytes). The last 48 positions are left to the next round: a first block of 65536
            // bytes tests 0 to 65487, and the next buffer begins at 65488, so none is missed or
            // tested twice.
            for (std::size_t I = 0; I + 49 <= Buf.size(); ++I) {
                const std::int64_t At = BufStart + static_cast<std::int64_t>(I);
                if (!VersionDone && MatchesAt(Buf, I, Signature.data(), Signature.size())) {
                    // Set before the read and whatever its result, so only the first signature is
                    // followed.
                    VersionDone = true;
                    // The signature begins at the value length, two bytes into the block.
                    ReadVersionAt(AReader, At - 2, Facts);
                }
                if (!IconDone) {
                    for (int P = 0; P < 4; ++P) {
                        if (!MatchesAt(Buf, I, Packs[static_cast<std::size_t>(P)].Data.data(), 16))
                            continue;
                        // Only an accepted icon of pack 0 ends the search: nothing later could
                        // beat it, and a tie goes to the first found.
                        if (TakeIcon(AReader, At, P, AOptions, Candidates) && P == 0)
                            IconDone = true;
                        // The patterns differ from one another, so no other pack can match at this
                        // position, even if the icon was refused.
                        break;
                    }
                }
            }
            if (AOptions.OnProgress && Section.Length > 0)
                AOptions.OnProgress(static_cast<double>(BlockPos + Want - Section.Position) /
                                    static_cast<double>(Section.Length));
            if (IconDone && VersionDone)
                break;
            // Exactly the positions not yet tested go on to the next round.
            Carry.assign(Buf.end() - std::min<std::ptrdiff_t>(kOverlapBytes, static_cast<std::ptrdiff_t>(Buf.size())),
                         Buf.end());
            BlockPos += Want;
            // A rest of fewer than 48 bytes is not read, so the last progress report can stay just
            // below 1.
            if (BlockPos + kOverlapBytes > End)
                break;
        }
        // The largest, then the deepest colour, then the first found.
        for (auto& C : Candidates)
            if (!Facts.HasIcon || C.Size > Facts.Icon.Size || (C.Size == Facts.Icon.Size && C.Depth > Facts.Icon.Depth)) {
                // Strict comparisons let an earlier candidate win a tie. Size comes before depth,
                // so a 48x48 icon beats any 32x32 one.
                Facts.Icon = std::move(C);
                Facts.HasIcon = true;
            }
    } catch (...) {
        // The icon may be half moved at this point, so it is disowned; version texts already
        // stored remain.
        Facts.HasIcon = false;
    }
    return Facts;
}

TExeFacts ReadExeFacts(TPreviewByteSource& ASource, const TScanOptions& AOptions)
{
    TBlockReader Reader = TBlockReader::ForSource(ASource);
    return ReadExeFacts(Reader, AOptions);
}

}  // namespace PreviewExe
