// Picture formats that Qt has no reader for, decoded from bytes in memory
// into 8-bit RGBA: PCX, SGI, the composite image of PSD, the base image of
// a Photo CD (PCD), and a raw 1-D Group 3 fax page. Every offset, length and
// count is checked against the bytes; pictures above the pixel cap are
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TRgbaImage {
    int Width = 0;
    int Height = 0;
    bool HasAlpha = false;
    std::vector<std::uint8_t> Rgba;  // rows top first, 4 bytes a pixel
};

bool DecodePCX(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult, std::int64_t AMaxPixels);
bool DecodeSGI(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult, std::int64_t AMaxPixels);
bool DecodePSD(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult, std::int64_t AMaxPixels);
// Truevision TGA (colour-mapped, true-colour and grey, plain or RLE); it
// carries no signature, so the caller decides by the file's name.
bool DecodeTGA(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult, std::int64_t AMaxPixels);
bool DecodePCD(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult);
// The first of the four above whose signature the bytes carry.
bool DecodeOwnPicture(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult,
                      std::int64_t AMaxPixels);

// A Windows bitmap made whole before Qt's reader sees it: that reader
// leaves the rows a cut file lacks, and the pixels an RLE stream passes
// over, as the memory held before. A cut uncompressed bitmap gets its
// missing rows as zero bytes (one fill: palette entry 0 or black); an RLE
// bitmap is expanded into an uncompressed 8-bit one whose untouched
// pixels are palette entry 0. Other pictures pass unchanged.
enum class TBmpCompletion { bcUnchanged, bcCompleted, bcRefused };
// bcCompleted puts the whole bitmap into AWhole; bcRefused: a bitmap that
// holds not one row of its own, or claims more pixels than AMaxPixels.
TBmpCompletion CompleteBmpBytes(const std::uint8_t* AData, std::size_t ASize, std::vector<std::uint8_t>& AWhole,
                                std::int64_t AMaxPixels);

// False for a TIFF whose first directory, a value it points to, or one
// of its strips or tiles lies past ASize (a cut file: its colour map or
// rows would be read from nothing); true for every other input.
bool TiffHoldsItsData(const std::uint8_t* AData, std::size_t ASize);

// A raw Group 3 (1-D, MH) fax page 1728 pixels wide, decoded by libtiff;
// rows end where the coded data ends. False when no row decodes.
bool DecodeRawFaxG3(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult);

// The size an icon file's directory claims (the end of its last image), or
// 0 when the directory does not hold together within ASize bytes.
std::int64_t GetIconFileSize(const std::uint8_t* AData, std::size_t ASize);
