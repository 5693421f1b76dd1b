// The engine side of the text preview: which encoding a plain text is in,
// and the text shown for it. Plain functions over bytes the caller read;
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "preview/ATxCodepages.h"

// Bytes read from the start of a plain-text file to detect its encoding.
constexpr std::size_t TextDetectionBytes = 4096;
// Bytes of a file a text preview decodes and shows at most (also the RTF cap).
constexpr std::size_t TextPreviewBytes = 0x80000;

// The byte-order test: FF FE gives UTF-16 LE, FE FF UTF-16 BE, anything
// else (also fewer than two bytes) UTF-8. A UTF-8 signature is not looked for.
TATEncoding DetectBom(const std::uint8_t* AData, std::size_t ASize);

// The encoding of a plain text from its first bytes: the byte-order test;
// a text that does not decode cleanly in it (U+FFFD) is ANSI; a clean one
// with " +A" or " +B" and "- " at its fifth character or later is UTF-7
// when UTF-7 decodes it to fewer characters. AIsPrefix says that the file
// goes on after ASize bytes: a UTF-8 sequence cut off by the end of the
// bytes is then left out of the test rather than counted as invalid.
TATEncoding DetectTextEncoding(const std::uint8_t* AData, std::size_t ASize, bool AIsPrefix);

// The length of AData without a last UTF-8 sequence that starts well but
// is cut off by the end (at most three bytes are dropped).
std::size_t WithoutCutUtf8Tail(const std::uint8_t* AData, std::size_t ASize);

// The text a plain-text preview shows: the first TextPreviewBytes of
// AData decoded in AEncoding (DecodeBytes).
std::u16string PreviewTextOf(TATEncoding AEncoding, const std::uint8_t* AData, std::size_t ASize);

// The encoding a user names: its display text ("Cyrillic (KOI8-R)"), its
// name ("KOI8-R", "UTF-16 Big Endian"), or its code page ("20866"); names
// compared without case. False when none matches.
bool EncodingFromUserText(const std::string& AText, TATEncoding& AEncoding);

// Text trimmed of spaces and control characters at both ends (the test for
// an empty thumbnail text).
std::u16string TrimTextControls(const std::u16string& AText);
