// RTF to formatted text: paragraphs of runs with bold, italic, underline,
// size and colour, as the text preview shows them. Characters come from
// \'hh in the code page of the document or of the run's font, \uN, and
// plain bytes; pictures, embedded objects, field instructions and every
// other optional or non-text destination are skipped, so nothing in the
// result refers to anything outside it. The input is untrusted: group
// depth, \bin lengths and numbers are bounded. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TRtfRun {
    std::u16string Text;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int HalfPoints = 24;          // \fs, the font size in half points
    bool HasColour = false;       // false: the default text colour
    std::uint32_t Colour = 0;     // 0xRRGGBB when HasColour
};

struct TRtfParagraph {
    std::vector<TRtfRun> Runs;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;
    // The text alone: paragraphs joined by line feeds.
    std::u16string PlainText() const;
};

// Reads ASize bytes of RTF. Text that does not begin with "{\rtf" is read
// the same way (whatever it holds as text); never fails.
TRtfDocument ReadRtf(const std::uint8_t* AData, std::size_t ASize);

// True when the bytes do not begin with "{\rtf" and number more than 4.
bool LacksRtfSignature(const std::uint8_t* AData, std::size_t ASize);
