#include "preview/uImageDecoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tiffio.h>

namespace {

std::uint32_t LE16(const std::uint8_t* P) { return P[0] | (P[1] << 8); }
std::uint32_t BE16(const std::uint8_t* P) { return (P[0] << 8) | P[1]; }
std::uint32_t BE32(const std::uint8_t* P)
{
    return (static_cast<std::uint32_t>(P[0]) << 24) | (P[1] << 16) | (P[2] << 8) | P[3];
}
std::uint32_t LE32(const std::uint8_t* P)
{
    return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

bool Allocate(TRgbaImage& AImage, std::int64_t AWidth, std::int64_t AHeight, std::int64_t AMaxPixels)
{
    if (AWidth <= 0 || AHeight <= 0 || AWidth > 65535 || AHeight > 65535 ||
        AWidth * AHeight > AMaxPixels)
        return false;
    try {
        AImage.Width = static_cast<int>(AWidth);
        AImage.Height = static_cast<int>(AHeight);
        AImage.Rgba.assign(static_cast<std::size_t>(AWidth * AHeight * 4), 255);
    } catch (...) {
        AImage = TRgbaImage();
        return false;
    }
    return true;
}

std::uint8_t* Pixel(TRgbaImage& AImage, int X, int Y)
{
    return AImage.Rgba.data() + (static_cast<std::size_t>(Y) * AImage.Width + X) * 4;
}

// ---- PCX ----
// Header (128 bytes): 0 manufacturer 0x0A, 1 version, 2 encoding (1 RLE),
// 3 bits per pixel and plane, 4..11 xmin ymin xmax ymax (LE16), 16 the
// 16-colour palette (48 bytes), 65 planes, 66 bytes per plane line (LE16).
// An 8-bit single-plane picture ends with 0x0C and a 768-byte palette.
constexpr std::size_t PcxHeaderBytes = 128;

}  // namespace

bool DecodePCX(const std::uint8_t* D, std::size_t N, TRgbaImage& R, std::int64_t AMaxPixels)
{
    R = TRgbaImage();
    if (!D || N < PcxHeaderBytes || D[0] != 0x0A || D[2] > 1)
        return false;
    const int Bits = D[3], Planes = D[65];
    const std::int64_t W = static_cast<std::int64_t>(LE16(D + 8)) - LE16(D + 4) + 1;
    const std::int64_t H = static_cast<std::int64_t>(LE16(D + 10)) - LE16(D + 6) + 1;
    const std::int64_t LineBytes = LE16(D + 66);
    const bool Supported = (Bits == 8 && (Planes == 1 || Planes == 3 || Planes == 4)) ||
                           (Bits == 1 && (Planes == 1 || Planes == 4)) ||
                           ((Bits == 2 || Bits == 4) && Planes == 1);
    if (!Supported || LineBytes <= 0 || LineBytes * 8 < W * Bits)
        return false;
    if (!Allocate(R, W, H, AMaxPixels))
        return false;
    // One scan line at a time, keeping of each plane's line only the bytes
    // the width needs: the header's bytes per line may claim far more
    // (up to 65 535), and the memory must follow the picture's width.
    const std::int64_t NeedBytes = (W * Bits + 7) / 8;
    const std::int64_t ScanBytes = LineBytes * Planes;
    std::vector<std::uint8_t> Line(static_cast<std::size_t>(NeedBytes * Planes), 0);
    std::size_t In = PcxHeaderBytes;
    std::uint8_t RunByte = 0;
    std::size_t RunLeft = 0;  // runs may cross line ends
    int Rows = 0;             // lines the file holds whole
    const std::uint8_t* Palette16 = D + 16;
    const std::uint8_t* Palette256 = nullptr;
    if (Bits == 8 && Planes == 1 && N >= PcxHeaderBytes + 769 && D[N - 769] == 0x0C)
        Palette256 = D + N - 768;
    bool MonoPaletteEmpty = true;
    for (int I = 0; I < 6; ++I)
        MonoPaletteEmpty = MonoPaletteEmpty && Palette16[I] == 0;
    R.HasAlpha = Bits == 8 && Planes == 4;
    for (int Y = 0; Y < R.Height; ++Y) {
        std::int64_t K = 0;
        while (K < ScanBytes) {
            if (RunLeft == 0) {
                if (In >= N)
                    break;
                std::uint8_t C = D[In++];
                RunLeft = 1;
                if (D[2] == 1 && (C & 0xC0) == 0xC0) {
                    RunLeft = C & 0x3F;
                    if (In >= N) {
                        RunLeft = 0;
                        break;
                    }
                    C = D[In++];
                }
                RunByte = C;
                if (RunLeft == 0)
                    continue;
            }
            // Bytes past what the width needs, in a long plane line, are
            // passed over a run at a time.
            const std::int64_t Plane = K / LineBytes, At = K % LineBytes;
            if (At >= NeedBytes) {
                const std::size_t Skip = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(RunLeft), LineBytes - At));
                RunLeft -= Skip;
                K += static_cast<std::int64_t>(Skip);
                continue;
            }
            Line[static_cast<std::size_t>(Plane * NeedBytes + At)] = RunByte;
            --RunLeft;
            ++K;
        }
        if (K < ScanBytes)
            break;  // the file ends inside this line: it and the rest keep the fill
        ++Rows;
        const std::uint8_t* L = Line.data();
        const std::int64_t PlaneBytes = NeedBytes;
        for (int X = 0; X < R.Width; ++X) {
            std::uint8_t* P = Pixel(R, X, Y);
            if (Bits == 8 && Planes >= 3) {
                P[0] = L[X];
                P[1] = L[PlaneBytes + X];
                P[2] = L[2 * PlaneBytes + X];
                P[3] = Planes == 4 ? L[3 * PlaneBytes + X] : 255;
                continue;
            }
            int Index = 0;
            if (Bits == 8) {
                Index = L[X];
            } else if (Planes == 4) {
                for (int Pl = 0; Pl < 4; ++Pl)
                    Index |= ((L[Pl * PlaneBytes + X / 8] >> (7 - X % 8)) & 1) << Pl;
            } else {
                const int PerByte = 8 / Bits;
                const int Shift = (PerByte - 1 - X % PerByte) * Bits;
                Index = (L[X / PerByte] >> Shift) & ((1 << Bits) - 1);
            }
            if (Bits == 8) {
                if (Palette256) {
                    std::memcpy(P, Palette256 + Index * 3, 3);
                } else {
                    P[0] = P[1] = P[2] = static_cast<std::uint8_t>(Index);
                }
            } else if (Bits == 1 && Planes == 1 && MonoPaletteEmpty) {
                P[0] = P[1] = P[2] = Index ? 255 : 0;
            } else {
                std::memcpy(P, Palette16 + (Index & 15) * 3, 3);
            }
        }
    }
    // A cut 8-bit picture lost its palette with its end (the rows end
    // early, or the palette's 0x0C mark follows them without its 768
    // bytes): its colours are not in the file, so it is not shown.
    const bool PaletteLost = Bits == 8 && Planes == 1 && !Palette256 &&
                             (Rows < R.Height || (In < N && D[In] == 0x0C));
    if (Rows == 0 || PaletteLost) {
        R = TRgbaImage();
        return false;
    }
    return true;
}

// ---- SGI ----
// Header (512 bytes, big-endian): 0 magic 474, 2 storage (0 verbatim,
// 1 RLE), 3 bytes per channel (1 or 2), 4 dimension, 6 xsize, 8 ysize,
// 10 zsize (channels). RLE: a table of ysize x zsize row offsets (BE32) at
// 512, then as many lengths. Rows are stored bottom first.
bool DecodeSGI(const std::uint8_t* D, std::size_t N, TRgbaImage& R, std::int64_t AMaxPixels)
{
    R = TRgbaImage();
    if (!D || N < 512 || BE16(D) != 474)
        return false;
    const int Storage = D[2], Bpc = D[3];
    const int Dimension = static_cast<int>(BE16(D + 4));
    const std::int64_t W = BE16(D + 6);
    std::int64_t H = BE16(D + 8), Z = BE16(D + 10);
    if (Storage > 1 || (Bpc != 1 && Bpc != 2) || Dimension < 1 || Dimension > 3)
        return false;
    if (Dimension == 1)
        H = 1;
    if (Dimension < 3)
        Z = 1;
    if (Z < 1)
        return false;
    if (!Allocate(R, W, H, AMaxPixels))
        return false;
    const std::int64_t UsedZ = std::min<std::int64_t>(Z, 4);
    R.HasAlpha = UsedZ == 2 || UsedZ == 4;
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(W));
    auto ReadRow = [&](std::int64_t AY, std::int64_t AZ) -> bool {
        std::fill(Row.begin(), Row.end(), 0);
        if (Storage == 0) {
            const std::uint64_t Start = 512 + static_cast<std::uint64_t>((AZ * H + AY) * W * Bpc);
            for (std::int64_t X = 0; X < W; ++X) {
                const std::uint64_t At = Start + static_cast<std::uint64_t>(X * Bpc);
                if (At + Bpc > N)
                    return false;
                Row[static_cast<std::size_t>(X)] = D[At];
            }
            return true;
        }
        const std::uint64_t TableEntry = static_cast<std::uint64_t>(AZ * H + AY);
        const std::uint64_t StartAt = 512 + TableEntry * 4;
        const std::uint64_t LengthAt = 512 + static_cast<std::uint64_t>(H * Z) * 4 + TableEntry * 4;
        if (LengthAt + 4 > N)
            return false;
        std::uint64_t In = BE32(D + StartAt);
        const std::uint64_t End = std::min<std::uint64_t>(N, In + BE32(D + LengthAt));
        std::int64_t X = 0;
        auto Get = [&](std::uint64_t& AAt, std::uint32_t& AValue) -> bool {
            if (AAt + Bpc > End)
                return false;
            AValue = Bpc == 1 ? D[AAt] : BE16(D + AAt);
            AAt += Bpc;
            return true;
        };
        while (X < W) {
            std::uint32_t Code = 0;
            if (!Get(In, Code))
                break;
            const std::uint32_t Count = Code & 0x7F;
            if (Count == 0)
                break;
            if (Code & 0x80) {
                for (std::uint32_t I = 0; I < Count && X < W; ++I) {
                    std::uint32_t V = 0;
                    if (!Get(In, V))
                        return false;
                    Row[static_cast<std::size_t>(X++)] = static_cast<std::uint8_t>(Bpc == 1 ? V : V >> 8);
                }
            } else {
                std::uint32_t V = 0;
                if (!Get(In, V))
                    break;
                for (std::uint32_t I = 0; I < Count && X < W; ++I)
                    Row[static_cast<std::size_t>(X++)] = static_cast<std::uint8_t>(Bpc == 1 ? V : V >> 8);
            }
        }
        return X == W;
    };
    // A row is drawn only when every channel holds it whole: the channels
    // are stored one after the other, so a cut file lacks the last
    // channel's rows; the rows it lacks keep the fill.
    std::vector<bool> Whole(static_cast<std::size_t>(H), true);
    for (std::int64_t Zi = 0; Zi < UsedZ; ++Zi) {
        for (std::int64_t Y = 0; Y < H; ++Y) {
            if (!ReadRow(Y, Zi))
                Whole[static_cast<std::size_t>(Y)] = false;
            const int OutY = static_cast<int>(H - 1 - Y);
            for (std::int64_t X = 0; X < W; ++X) {
                std::uint8_t* P = Pixel(R, static_cast<int>(X), OutY);
                const std::uint8_t V = Row[static_cast<std::size_t>(X)];
                if (UsedZ <= 2) {
                    if (Zi == 0)
                        P[0] = P[1] = P[2] = V;
                    else
                        P[3] = V;
                } else {
                    P[Zi] = V;
                }
            }
        }
    }
    bool Any = false;
    for (std::int64_t Y = 0; Y < H; ++Y) {
        if (Whole[static_cast<std::size_t>(Y)]) {
            Any = true;
            continue;
        }
        std::uint8_t* P = Pixel(R, 0, static_cast<int>(H - 1 - Y));
        std::fill(P, P + W * 4, 255);
    }
    if (!Any)
        R = TRgbaImage();
    return Any;
}

// ---- PSD ----
// Header (26 bytes, big-endian): "8BPS", 4 version 1, 12 channels,
// 14 height, 18 width (BE32), 22 depth, 24 colour mode; then three
// sections each led by its BE32 length (colour mode data, image resources,
// layers and masks); then the composite image: BE16 compression (0 raw,
// 1 PackBits with a BE16 byte count per row and channel), planar channels.
bool DecodePSD(const std::uint8_t* D, std::size_t N, TRgbaImage& R, std::int64_t AMaxPixels)
{
    R = TRgbaImage();
    if (!D || N < 26 || std::memcmp(D, "8BPS", 4) != 0 || BE16(D + 4) != 1)
        return false;
    const std::int64_t Channels = BE16(D + 12);
    const std::int64_t H = BE32(D + 14), W = BE32(D + 18);
    const int Depth = static_cast<int>(BE16(D + 22));
    const int Mode = static_cast<int>(BE16(D + 24));
    if (Channels < 1 || Channels > 56 || (Depth != 1 && Depth != 8 && Depth != 16))
        return false;
    if (Mode != 0 && Mode != 1 && Mode != 2 && Mode != 3 && Mode != 4 && Mode != 8)
        return false;
    std::uint64_t At = 26;
    const std::uint8_t* Palette = nullptr;
    for (int Section = 0; Section < 3; ++Section) {
        if (At + 4 > N)
            return false;
        const std::uint64_t Length = BE32(D + At);
        if (Section == 0 && Mode == 2 && Length >= 768 && At + 4 + 768 <= N)
            Palette = D + At + 4;
        At += 4 + Length;
        if (At > N)
            return false;
    }
    if (At + 2 > N)
        return false;
    const int Compression = static_cast<int>(BE16(D + At));
    At += 2;
    if (Compression > 1)
        return false;
    if (!Allocate(R, W, H, AMaxPixels))
        return false;
    const int UsedChannels = static_cast<int>(std::min<std::int64_t>(Channels, Mode == 4 ? 5 : 4));
    const std::int64_t RowBytes = Depth == 1 ? (W + 7) / 8 : W * (Depth / 8);
    std::vector<std::uint8_t> Planes;
    try {
        Planes.assign(static_cast<std::size_t>(UsedChannels * H * W), 0);
    } catch (...) {
        R = TRgbaImage();
        return false;
    }
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(RowBytes));
    std::uint64_t Data = At;
    const std::uint64_t Counts = At;
    if (Compression == 1)
        Data = At + static_cast<std::uint64_t>(Channels * H) * 2;
    // The channels are stored one after the other: a cut file lacks the
    // last channels' rows first. Only the rows every used channel holds
    // whole are drawn; the rest keep the fill.
    std::int64_t Rows = H;
    for (int C = 0; C < UsedChannels; ++C) {
        std::int64_t Whole = 0;
        for (std::int64_t Y = 0; Y < H; ++Y) {
            std::fill(Row.begin(), Row.end(), 0);
            if (Compression == 0) {
                const std::uint64_t Start = At + static_cast<std::uint64_t>((C * H + Y) * RowBytes);
                if (Start < N) {
                    const std::uint64_t Avail = std::min<std::uint64_t>(RowBytes, N - Start);
                    std::memcpy(Row.data(), D + Start, static_cast<std::size_t>(Avail));
                    if (Avail == static_cast<std::uint64_t>(RowBytes) && Whole == Y)
                        ++Whole;
                }
            } else {
                const std::uint64_t CountAt = Counts + static_cast<std::uint64_t>(C * H + Y) * 2;
                if (CountAt + 2 > N)
                    break;
                const std::uint64_t Length = BE16(D + CountAt);
                std::uint64_t In = Data;
                const std::uint64_t End = std::min<std::uint64_t>(N, Data + Length);
                std::int64_t X = 0;
                while (In < End && X < RowBytes) {
                    const int Code = static_cast<std::int8_t>(D[In++]);
                    if (Code >= 0) {
                        for (int I = 0; I <= Code && In < End && X < RowBytes; ++I)
                            Row[static_cast<std::size_t>(X++)] = D[In++];
                    } else if (Code != -128) {
                        if (In >= End)
                            break;
                        const std::uint8_t V = D[In++];
                        for (int I = 0; I < 1 - Code && X < RowBytes; ++I)
                            Row[static_cast<std::size_t>(X++)] = V;
                    }
                }
                if (X == RowBytes && Data + Length <= N && Whole == Y)
                    ++Whole;
                Data += Length;
            }
            std::uint8_t* Out = Planes.data() + static_cast<std::size_t>((C * H + Y) * W);
            for (std::int64_t X = 0; X < W; ++X) {
                if (Depth == 8)
                    Out[X] = Row[static_cast<std::size_t>(X)];
                else if (Depth == 16)
                    Out[X] = Row[static_cast<std::size_t>(X * 2)];
                else
                    Out[X] = (Row[static_cast<std::size_t>(X / 8)] >> (7 - X % 8)) & 1 ? 0 : 255;
            }
        }
        Rows = std::min(Rows, Whole);
    }
    if (Rows == 0) {
        R = TRgbaImage();
        return false;
    }
    auto Plane = [&](int C, std::int64_t Y, std::int64_t X) -> int {
        return C < UsedChannels ? Planes[static_cast<std::size_t>((C * H + Y) * W + X)] : 255;
    };
    const int ColourChannels = Mode == 3 ? 3 : Mode == 4 ? 4 : 1;
    R.HasAlpha = UsedChannels > ColourChannels;
    for (std::int64_t Y = 0; Y < Rows; ++Y)
        for (std::int64_t X = 0; X < W; ++X) {
            std::uint8_t* P = Pixel(R, static_cast<int>(X), static_cast<int>(Y));
            switch (Mode) {
            case 3:
                P[0] = static_cast<std::uint8_t>(Plane(0, Y, X));
                P[1] = static_cast<std::uint8_t>(Plane(1, Y, X));
                P[2] = static_cast<std::uint8_t>(Plane(2, Y, X));
                break;
            case 4: {
                // Stored inverted: 255 means no ink.
                const int K = Plane(3, Y, X);
                P[0] = static_cast<std::uint8_t>(Plane(0, Y, X) * K / 255);
                P[1] = static_cast<std::uint8_t>(Plane(1, Y, X) * K / 255);
                P[2] = static_cast<std::uint8_t>(Plane(2, Y, X) * K / 255);
                break;
            }
            case 2: {
                const int I = Plane(0, Y, X);
                if (Palette) {
                    P[0] = Palette[I];
                    P[1] = Palette[256 + I];
                    P[2] = Palette[512 + I];
                } else {
                    P[0] = P[1] = P[2] = static_cast<std::uint8_t>(I);
                }
                break;
            }
            default: P[0] = P[1] = P[2] = static_cast<std::uint8_t>(Plane(0, Y, X)); break;
            }
            P[3] = R.HasAlpha ? static_cast<std::uint8_t>(Plane(ColourChannels, Y, X)) : 255;
        }
    return true;
}

// ---- TGA ----
// Header (18 bytes, little-endian): 0 ID length, 1 colour-map type, 2 image
// type (1 mapped, 2 true colour, 3 grey; +8 RLE), 3 map first entry, 5 map
// length, 7 map entry bits, 12 width, 14 height, 16 bits per pixel,
// 17 descriptor (low 4 bits alpha bits, bit 5 top-left origin, bit 4
// right-to-left). Then the ID, the colour map and the pixels (BGR(A)).
bool DecodeTGA(const std::uint8_t* D, std::size_t N, TRgbaImage& R, std::int64_t AMaxPixels)
{
    R = TRgbaImage();
    if (!D || N < 18)
        return false;
    const int Type = D[2] & 7;
    const bool Rle = (D[2] & 8) != 0;
    const int MapType = D[1];
    const std::uint32_t MapFirst = LE16(D + 3), MapLength = LE16(D + 5);
    const int MapBits = D[7];
    const std::int64_t W = LE16(D + 12), H = LE16(D + 14);
    const int Bits = D[16];
    const int Descriptor = D[17];
    if ((D[2] & ~0x0B) != 0 || Type < 1 || Type > 3 || MapType > 1)
        return false;
    if (Type == 1 && (MapType != 1 || (Bits != 8 && Bits != 16)))
        return false;
    if (Type == 2 && Bits != 15 && Bits != 16 && Bits != 24 && Bits != 32)
        return false;
    if (Type == 3 && Bits != 8 && Bits != 16)
        return false;
    if (MapType == 1 && MapBits != 15 && MapBits != 16 && MapBits != 24 && MapBits != 32)
        return false;
    std::uint64_t At = 18 + D[0];
    const int MapBytes = (MapBits + 7) / 8;
    const std::uint8_t* Map = D + At;
    if (MapType == 1)
        At += static_cast<std::uint64_t>(MapLength) * MapBytes;
    if (At > N || !Allocate(R, W, H, AMaxPixels))
        return false;
    const int PixelBytes = (Bits + 7) / 8;
    const bool AlphaBits = (Descriptor & 0x0F) != 0;
    auto Colour = [&](const std::uint8_t* P, int ABits, std::uint8_t* Out) {
        switch (ABits) {
        case 8: Out[0] = Out[1] = Out[2] = P[0]; Out[3] = 255; break;
        case 15:
        case 16: {
            const std::uint32_t V = LE16(P);
            Out[0] = static_cast<std::uint8_t>(((V >> 10) & 31) * 255 / 31);
            Out[1] = static_cast<std::uint8_t>(((V >> 5) & 31) * 255 / 31);
            Out[2] = static_cast<std::uint8_t>((V & 31) * 255 / 31);
            Out[3] = 255;
            break;
        }
        default:
            Out[0] = P[2];
            Out[1] = P[1];
            Out[2] = P[0];
            Out[3] = ABits == 32 && AlphaBits ? P[3] : 255;
        }
    };
    auto Decode = [&](const std::uint8_t* P, std::uint8_t* Out) {
        if (Type == 1) {
            const std::uint32_t Index = Bits == 8 ? P[0] : LE16(P);
            if (Index < MapFirst || Index - MapFirst >= MapLength) {
                Out[0] = Out[1] = Out[2] = 0;
                Out[3] = 255;
                return;
            }
            Colour(Map + (Index - MapFirst) * MapBytes, MapBits, Out);
        } else if (Type == 3 && Bits == 16) {
            Out[0] = Out[1] = Out[2] = P[0];
            Out[3] = P[1];
        } else {
            Colour(P, Type == 3 ? 8 : Bits, Out);
        }
    };
    R.HasAlpha = (Type == 2 && Bits == 32 && AlphaBits) || (Type == 3 && Bits == 16);
    const std::int64_t Total = W * H;
    std::int64_t Done = 0;
    std::uint8_t Px[4];
    auto Put = [&](std::int64_t AIndex, const std::uint8_t* AColour) {
        std::int64_t X = AIndex % W, Y = AIndex / W;
        if (!(Descriptor & 0x20))
            Y = H - 1 - Y;
        if (Descriptor & 0x10)
            X = W - 1 - X;
        std::memcpy(Pixel(R, static_cast<int>(X), static_cast<int>(Y)), AColour, 4);
    };
    while (Done < Total && At < N) {
        if (!Rle) {
            if (At + PixelBytes > N)
                break;
            Decode(D + At, Px);
            At += PixelBytes;
            Put(Done++, Px);
            continue;
        }
        const int Header = D[At++];
        const int Count = (Header & 0x7F) + 1;
        if (Header & 0x80) {
            if (At + PixelBytes > N)
                break;
            Decode(D + At, Px);
            At += PixelBytes;
            for (int I = 0; I < Count && Done < Total; ++I)
                Put(Done++, Px);
        } else {
            for (int I = 0; I < Count && Done < Total; ++I) {
                if (At + PixelBytes > N)
                    break;
                Decode(D + At, Px);
                At += PixelBytes;
                Put(Done++, Px);
            }
        }
    }
    if (Done == 0) {
        R = TRgbaImage();
        return false;
    }
    return true;
}

// ---- Photo CD ----
// "PCD_IPI" at 0x800 marks the image pack; the base image (768 x 512) is at
// 0x30000 in PhotoYCC 4:2:0: for each pair of rows, two luma rows of 768
// bytes, then one row each of C1 and C2 of 384 bytes. The low two bits at
// 0xE02 give the rotation.
bool DecodePCD(const std::uint8_t* D, std::size_t N, TRgbaImage& R)
{
    R = TRgbaImage();
    constexpr std::size_t BaseAt = 0x30000;
    constexpr int BW = 768, BH = 512;
    constexpr std::size_t PairBytes = BW * 2 + BW;  // two luma rows, two half chroma rows
    if (!D || N < 0x808 || std::memcmp(D + 0x800, "PCD_IPI", 7) != 0)
        return false;
    if (N < BaseAt + PairBytes)
        return false;
    TRgbaImage Base;
    if (!Allocate(Base, BW, BH, BW * BH))
        return false;
    auto Clamp = [](double V) -> std::uint8_t {
        return static_cast<std::uint8_t>(std::clamp(std::lround(V), 0L, 255L));
    };
    for (int Pair = 0; Pair < BH / 2; ++Pair) {
        const std::size_t At = BaseAt + static_cast<std::size_t>(Pair) * PairBytes;
        if (At + PairBytes > N)
            break;
        const std::uint8_t* Y1 = D + At;
        const std::uint8_t* Y2 = Y1 + BW;
        const std::uint8_t* C1 = Y2 + BW;
        const std::uint8_t* C2 = C1 + BW / 2;
        for (int Row = 0; Row < 2; ++Row)
            for (int X = 0; X < BW; ++X) {
                // Kodak PhotoYCC to RGB.
                const double L = 1.3584 * (Row ? Y2[X] : Y1[X]);
                const double Cb = 2.2179 * (C1[X / 2] - 156.0);
                const double Cr = 1.8215 * (C2[X / 2] - 137.0);
                std::uint8_t* P = Pixel(Base, X, Pair * 2 + Row);
                P[0] = Clamp(L + Cr);
                P[1] = Clamp(L - 0.194 * Cb - 0.509 * Cr);
                P[2] = Clamp(L + Cb);
                P[3] = 255;
            }
    }
    const int Rotation = D[0xE02] & 3;
    if (Rotation == 0) {
        R = std::move(Base);
        return true;
    }
    const bool Swap = Rotation == 1 || Rotation == 3;
    if (!Allocate(R, Swap ? BH : BW, Swap ? BW : BH, BW * BH))
        return false;
    for (int Y = 0; Y < BH; ++Y)
        for (int X = 0; X < BW; ++X) {
            int TX = X, TY = Y;
            switch (Rotation) {
            case 1: TX = Y; TY = BW - 1 - X; break;  // 90 counter-clockwise
            case 2: TX = BW - 1 - X; TY = BH - 1 - Y; break;
            case 3: TX = BH - 1 - Y; TY = X; break;  // 90 clockwise
            }
            std::memcpy(Pixel(R, TX, TY), Pixel(Base, X, Y), 4);
        }
    return true;
}

bool DecodeOwnPicture(const std::uint8_t* D, std::size_t N, TRgbaImage& R, std::int64_t AMaxPixels)
{
    if (!D || N < 4)
        return false;
    if (std::memcmp(D, "8BPS", 4) == 0)
        return DecodePSD(D, N, R, AMaxPixels);
    if (BE16(D) == 474)
        return DecodeSGI(D, N, R, AMaxPixels);
    if (N >= 0x808 && std::memcmp(D + 0x800, "PCD_IPI", 7) == 0)
        return DecodePCD(D, N, R);
    if (D[0] == 0x0A && D[1] <= 5 && D[2] <= 1)
        return DecodePCX(D, N, R, AMaxPixels);
    return false;
}

// ---- Windows bitmap ----
// File header (14 bytes): 0 "BM", 10 pixel data offset (LE32). Then the
// info header: 0 its size (12 for OS/2 1.x, else 40 and up), then width
// and height (LE16 each in the 12-byte one, LE32 signed after), planes,
// bits per pixel; in the longer ones 16 compression (0 none, 1 RLE8, 2 RLE4,
// 3 and 6 bit fields), 20 image bytes, 32 colours used. Rows are stored
// bottom first (a negative height: top first), each padded to 4 bytes.
namespace {
constexpr std::size_t BmpFileHeaderBytes = 14;
void PutLE32(std::uint8_t* P, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        P[I] = static_cast<std::uint8_t>(V >> (8 * I));
}

// The RLE stream from AData[AFrom] into rows of AStride bytes (bottom row
// first, as stored), one byte an index; bytes the stream leaves are 0.
// The number of rows the stream reaches (0: it draws nothing).
std::int64_t ExpandBmpRle(const std::uint8_t* D, std::size_t N, std::size_t AFrom, bool AFourBits, std::int64_t W,
                          std::int64_t H, std::int64_t AStride, std::vector<std::uint8_t>& APixels)
{
    std::size_t In = AFrom;
    std::int64_t X = 0, Y = 0, Reached = 0;
    auto Put = [&](std::uint8_t AIndex) {
        if (X < W && Y < H) {
            APixels[static_cast<std::size_t>(Y * AStride + X)] = AIndex;
            Reached = std::max(Reached, Y + 1);
        }
        ++X;
    };
    while (Y < H && In + 1 < N) {
        const std::uint8_t Count = D[In], Value = D[In + 1];
        In += 2;
        if (Count > 0) {
            for (int I = 0; I < Count; ++I)
                Put(AFourBits ? static_cast<std::uint8_t>(I % 2 ? Value & 15 : Value >> 4) : Value);
            continue;
        }
        if (Value == 0) {  // end of line
            X = 0;
            ++Y;
        } else if (Value == 1) {  // end of bitmap
            break;
        } else if (Value == 2) {  // move right and up
            if (In + 1 >= N)
                break;
            X += D[In];
            Y += D[In + 1];
            In += 2;
        } else {  // a literal run, padded to 2 bytes
            const std::size_t Bytes = AFourBits ? (Value + 1) / 2 : Value;
            for (int I = 0; I < Value && In + (AFourBits ? I / 2 : I) < N; ++I) {
                const std::uint8_t B = D[In + (AFourBits ? I / 2 : I)];
                Put(AFourBits ? static_cast<std::uint8_t>(I % 2 ? B & 15 : B >> 4) : B);
            }
            In += Bytes + (Bytes & 1);
        }
    }
    return Reached;
}
}  // namespace

TBmpCompletion CompleteBmpBytes(const std::uint8_t* D, std::size_t N, std::vector<std::uint8_t>& AWhole,
                                std::int64_t AMaxPixels)
{
    if (!D || N < BmpFileHeaderBytes + 16 || D[0] != 'B' || D[1] != 'M')
        return TBmpCompletion::bcUnchanged;
    const std::uint8_t* Info = D + BmpFileHeaderBytes;
    const std::uint32_t InfoBytes = LE32(Info);
    const std::uint64_t Offset = LE32(D + 10);
    std::int64_t W = 0, H = 0;
    std::uint32_t Bits = 0, Compression = 0, ColoursUsed = 0;
    if (InfoBytes == 12) {
        W = LE16(Info + 4);
        H = LE16(Info + 6);
        Bits = LE16(Info + 10);
    } else if (InfoBytes >= 40 && N >= BmpFileHeaderBytes + 40) {
        W = static_cast<std::int32_t>(LE32(Info + 4));
        H = static_cast<std::int32_t>(LE32(Info + 8));
        Bits = LE16(Info + 14);
        Compression = LE32(Info + 16);
        ColoursUsed = LE32(Info + 32);
    } else {
        return TBmpCompletion::bcUnchanged;  // not one the reader takes either
    }
    const std::int64_t Rows = H < 0 ? -H : H;
    if (W <= 0 || Rows <= 0 || W > 65535 || Rows > 65535 || W * Rows > AMaxPixels)
        return TBmpCompletion::bcRefused;
    const bool Rle = (Compression == 1 && Bits == 8) || (Compression == 2 && Bits == 4);
    if (Compression != 0 && Compression != 3 && Compression != 6 && !Rle)
        return TBmpCompletion::bcUnchanged;  // JPEG or PNG inside: their own readers end them
    if (Offset >= N)
        return TBmpCompletion::bcRefused;
    try {
        if (!Rle) {
            if (Bits != 1 && Bits != 4 && Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32)
                return TBmpCompletion::bcUnchanged;
            const std::int64_t Stride = ((W * Bits + 31) / 32) * 4;
            const std::uint64_t Need = Offset + static_cast<std::uint64_t>(Stride * Rows);
            if (N >= Need)
                return TBmpCompletion::bcUnchanged;
            if (N - Offset < static_cast<std::uint64_t>(Stride))
                return TBmpCompletion::bcRefused;  // not one whole row
            // The part row the file ends in is cut off too: every row shown
            // is the file's own or the fill.
            const std::uint64_t Held = Offset + (N - Offset) / Stride * Stride;
            AWhole.assign(D, D + Held);
            AWhole.resize(static_cast<std::size_t>(Need), 0);
            return TBmpCompletion::bcCompleted;
        }
        if (InfoBytes < 40 || H < 0)
            return TBmpCompletion::bcUnchanged;
        const std::uint32_t Palette = ColoursUsed > 0 && ColoursUsed <= (1u << Bits) ? ColoursUsed : 1u << Bits;
        const std::uint64_t PaletteAt = BmpFileHeaderBytes + static_cast<std::uint64_t>(InfoBytes);
        if (PaletteAt + Palette * 4ull > Offset)
            return TBmpCompletion::bcRefused;
        const std::int64_t Stride = (W + 3) / 4 * 4;
        std::vector<std::uint8_t> Pixels(static_cast<std::size_t>(Stride * Rows), 0);
        if (ExpandBmpRle(D, N, static_cast<std::size_t>(Offset), Bits == 4, W, Rows, Stride, Pixels) == 0)
            return TBmpCompletion::bcRefused;
        const std::uint64_t NewOffset = PaletteAt + Palette * 4ull;
        AWhole.assign(D, D + PaletteAt + Palette * 4ull);
        AWhole.insert(AWhole.end(), Pixels.begin(), Pixels.end());
        PutLE32(AWhole.data() + 2, static_cast<std::uint32_t>(AWhole.size()));
        PutLE32(AWhole.data() + 10, static_cast<std::uint32_t>(NewOffset));
        std::uint8_t* NewInfo = AWhole.data() + BmpFileHeaderBytes;
        NewInfo[14] = 8;
        NewInfo[15] = 0;
        PutLE32(NewInfo + 16, 0);
        PutLE32(NewInfo + 20, static_cast<std::uint32_t>(Pixels.size()));
        PutLE32(NewInfo + 32, Palette);
        return TBmpCompletion::bcCompleted;
    } catch (...) {
        return TBmpCompletion::bcRefused;
    }
}

// ---- TIFF directory check ----
// Header: "II" or "MM", 42, the first directory's offset (32-bit). A
// directory: entry count (16-bit), 12-byte entries (tag, type, count,
// value or its offset when longer than 4 bytes), the next offset.
bool TiffHoldsItsData(const std::uint8_t* D, std::size_t N)
{
    if (!D || N < 8)
        return true;
    const bool Little = D[0] == 'I' && D[1] == 'I';
    if (!(Little || (D[0] == 'M' && D[1] == 'M')))
        return true;
    const auto U16 = [&](std::uint64_t At) -> std::uint32_t { return Little ? LE16(D + At) : BE16(D + At); };
    const auto U32 = [&](std::uint64_t At) -> std::uint32_t { return Little ? LE32(D + At) : BE32(D + At); };
    if (U16(2) != 42)
        return true;  // BigTIFF and others: libtiff checks them itself
    const std::uint64_t Ifd = U32(4);
    if (Ifd + 2 > N)
        return false;
    const std::uint32_t Entries = U16(Ifd);
    if (Ifd + 2 + Entries * 12ull > N)
        return false;
    static const int TypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    // Each strip or tile: its offset (273 or 324) and its byte count (279 or 325).
    std::vector<std::uint64_t> Offsets, Counts;
    for (std::uint32_t E = 0; E < Entries; ++E) {
        const std::uint64_t At = Ifd + 2 + E * 12ull;
        const std::uint32_t Tag = U16(At), Type = U16(At + 2), Count = U32(At + 4);
        const std::uint64_t Bytes = Type < 13 ? static_cast<std::uint64_t>(TypeBytes[Type]) * Count : 0;
        const std::uint64_t Value = Bytes > 4 ? U32(At + 8) : At + 8;
        if (Bytes > 4 && Value + Bytes > N)
            return false;
        if ((Tag == 273 || Tag == 324 || Tag == 279 || Tag == 325) && (Type == 3 || Type == 4) &&
            Count <= (N - Value) / (Type == 3 ? 2 : 4)) {
            std::vector<std::uint64_t>& List = Tag == 273 || Tag == 324 ? Offsets : Counts;
            for (std::uint32_t I = 0; I < Count; ++I)
                List.push_back(Type == 3 ? U16(Value + 2ull * I) : U32(Value + 4ull * I));
        }
    }
    for (std::size_t I = 0; I < Offsets.size() && I < Counts.size(); ++I)
        if (Offsets[I] + Counts[I] > N)
            return false;
    return true;
}

// ---- Raw Group 3 through libtiff ----
namespace {

struct TMemTiff {
    std::vector<std::uint8_t> Bytes;
    toff_t Position = 0;
};

tsize_t MemRead(thandle_t H, tdata_t B, tsize_t N)
{
    auto* M = static_cast<TMemTiff*>(H);
    if (M->Position >= M->Bytes.size() || N <= 0)
        return 0;
    const tsize_t Count = static_cast<tsize_t>(std::min<std::uint64_t>(N, M->Bytes.size() - M->Position));
    std::memcpy(B, M->Bytes.data() + M->Position, static_cast<std::size_t>(Count));
    M->Position += Count;
    return Count;
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t MemSeek(thandle_t H, toff_t Offset, int Whence)
{
    auto* M = static_cast<TMemTiff*>(H);
    std::int64_t Base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? static_cast<std::int64_t>(M->Position)
                                                                   : static_cast<std::int64_t>(M->Bytes.size());
    const std::int64_t To = Base + static_cast<std::int64_t>(Offset);
    if (To < 0)
        return static_cast<toff_t>(-1);
    M->Position = static_cast<toff_t>(To);
    return M->Position;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t H) { return static_cast<TMemTiff*>(H)->Bytes.size(); }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

void PutLE16(std::vector<std::uint8_t>& B, std::uint32_t V)
{
    B.push_back(V & 0xFF);
    B.push_back((V >> 8) & 0xFF);
}
void PutLE32(std::vector<std::uint8_t>& B, std::uint32_t V)
{
    PutLE16(B, V & 0xFFFF);
    PutLE16(B, V >> 16);
}

// A one-strip TIFF around the coded bytes: libtiff decodes G3 only inside
// a TIFF. Rows: an upper bound; reading stops where the data ends.
std::vector<std::uint8_t> WrapFaxInTiff(const std::uint8_t* D, std::size_t N, std::uint32_t ARows,
                                        int AFillOrder)
{
    std::vector<std::uint8_t> T = {'I', 'I', 42, 0};
    PutLE32(T, 8);
    struct Entry {
        std::uint16_t Tag, Type;
        std::uint32_t Value;
    };
    const std::uint32_t DataAt = 8 + 2 + 11 * 12 + 4;
    const Entry Entries[] = {
        {256, 4, 1728}, {257, 4, ARows}, {258, 3, 1}, {259, 3, 3}, {262, 3, 0},
        {266, 3, static_cast<std::uint32_t>(AFillOrder)}, {273, 4, DataAt}, {277, 3, 1},
        {278, 4, ARows}, {279, 4, static_cast<std::uint32_t>(N)}, {292, 4, 0},
    };
    PutLE16(T, 11);
    for (const Entry& E : Entries) {
        PutLE16(T, E.Tag);
        PutLE16(T, E.Type);
        PutLE32(T, 1);
        if (E.Type == 3) {
            PutLE16(T, E.Value);
            PutLE16(T, 0);
        } else {
            PutLE32(T, E.Value);
        }
    }
    PutLE32(T, 0);
    T.insert(T.end(), D, D + N);
    return T;
}

int DecodeFaxRows(const std::uint8_t* D, std::size_t N, int AFillOrder, std::vector<std::uint8_t>& ARows)
{
    ARows.clear();
    // At least 13 bits a row (an end-of-line code and one run code).
    const std::uint64_t MaxRows = std::min<std::uint64_t>(65535, N * 8 / 13 + 1);
    TMemTiff M;
    M.Bytes = WrapFaxInTiff(D, N, static_cast<std::uint32_t>(MaxRows), AFillOrder);
    TIFF* Tif = TIFFClientOpen("fax", "rm", &M, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!Tif)
        return 0;
    const tsize_t LineBytes = TIFFScanlineSize(Tif);
    int Rows = 0;
    if (LineBytes == 1728 / 8) {
        std::vector<std::uint8_t> Line(static_cast<std::size_t>(LineBytes));
        for (std::uint32_t Y = 0; Y < MaxRows; ++Y) {
            if (TIFFReadScanline(Tif, Line.data(), Y, 0) != 1)
                break;
            ARows.insert(ARows.end(), Line.begin(), Line.end());
            ++Rows;
        }
    }
    TIFFClose(Tif);
    return Rows;
}

}  // namespace

namespace {

// A fax page starts with an end-of-line code: at least eleven zero bits and
// a one, in either bit order; random bytes rarely do.
bool StartsWithEol(const std::uint8_t* D, std::size_t N, bool AMsbFirst)
{
    int Zeros = 0;
    for (std::size_t I = 0; I < std::min<std::size_t>(N, 8); ++I)
        for (int B = 0; B < 8; ++B) {
            const int Bit = AMsbFirst ? (D[I] >> (7 - B)) & 1 : (D[I] >> B) & 1;
            if (!Bit) {
                ++Zeros;
                continue;
            }
            return Zeros >= 11;
        }
    return false;
}

// The byte where the page's end (six end-of-line codes in a row, the
// return-to-control) begins; ASize when there is none.
std::size_t PageEndByte(const std::uint8_t* D, std::size_t N, bool AMsbFirst)
{
    int Zeros = 0, Eols = 0;
    std::size_t RunStart = 0;
    for (std::size_t I = 0; I < N; ++I)
        for (int B = 0; B < 8; ++B) {
            const int Bit = AMsbFirst ? (D[I] >> (7 - B)) & 1 : (D[I] >> B) & 1;
            if (!Bit) {
                ++Zeros;
                continue;
            }
            // An end-of-line code: eleven zeros and a one, no more zeros
            // inside a return-to-control.
            if (Zeros == 11 || (Eols == 0 && Zeros >= 11)) {
                if (Eols == 0)
                    RunStart = I;
                if (++Eols == 6)
                    return RunStart;
            } else {
                Eols = 0;
            }
            Zeros = 0;
        }
    return N;
}

}  // namespace

bool DecodeRawFaxG3(const std::uint8_t* D, std::size_t N, TRgbaImage& R)
{
    R = TRgbaImage();
    if (!D || N < 2 || (!StartsWithEol(D, N, true) && !StartsWithEol(D, N, false)))
        return false;
    const TIFFErrorHandler OldError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler OldWarning = TIFFSetWarningHandler(nullptr);
    std::vector<std::uint8_t> Msb, Lsb;
    const int MsbRows = DecodeFaxRows(D, PageEndByte(D, N, true), 1, Msb);
    const int LsbRows = DecodeFaxRows(D, PageEndByte(D, N, false), 2, Lsb);
    TIFFSetErrorHandler(OldError);
    TIFFSetWarningHandler(OldWarning);
    const bool UseMsb = MsbRows >= LsbRows;
    const int Rows = UseMsb ? MsbRows : LsbRows;
    const std::vector<std::uint8_t>& Bits = UseMsb ? Msb : Lsb;
    // A page's last rows may be the return-to-control codes, decoded as
    // nothing; a page needs some rows to be a page.
    if (Rows < 2 || !Allocate(R, 1728, Rows, 1728LL * 65535))
        return false;
    for (int Y = 0; Y < Rows; ++Y)
        for (int X = 0; X < 1728; ++X) {
            // Photometric white-is-zero: a set bit is black.
            const bool Black = (Bits[static_cast<std::size_t>(Y) * 216 + X / 8] >> (7 - X % 8)) & 1;
            std::uint8_t* P = Pixel(R, X, Y);
            P[0] = P[1] = P[2] = Black ? 0 : 255;
        }
    return true;
}

// ---- Icon directory ----
// 0 reserved 0, 2 type 1 (icon) or 2 (cursor), 4 count; then 16-byte
// entries: 8 size of the image (LE32), 12 its offset (LE32).
std::int64_t GetIconFileSize(const std::uint8_t* D, std::size_t N)
{
    if (!D || N < 6 || LE16(D) != 0 || (LE16(D + 2) != 1 && LE16(D + 2) != 2))
        return 0;
    const std::uint32_t Count = LE16(D + 4);
    if (Count == 0 || 6 + static_cast<std::uint64_t>(Count) * 16 > N)
        return 0;
    std::uint64_t End = 6 + static_cast<std::uint64_t>(Count) * 16;
    for (std::uint32_t I = 0; I < Count; ++I) {
        const std::uint8_t* E = D + 6 + I * 16;
        const std::uint64_t Size = LE32(E + 8), Offset = LE32(E + 12);
        if (Size == 0 || Offset < 6 + static_cast<std::uint64_t>(Count) * 16 || Offset + Size > N)
            return 0;
        End = std::max(End, Offset + Size);
    }
    return static_cast<std::int64_t>(End);
}
