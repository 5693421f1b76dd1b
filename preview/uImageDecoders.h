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

// A raw Group 3 (1-D, MH) fax page 1728 pixels wide, decoded by libtiff;
// rows end where the coded data ends. False when no row decodes.
bool DecodeRawFaxG3(const std::uint8_t* AData, std::size_t ASize, TRgbaImage& AResult);

// The size an icon file's directory claims (the end of its last image), or
// 0 when the directory does not hold together within ASize bytes.
std::int64_t GetIconFileSize(const std::uint8_t* AData, std::size_t ASize);
