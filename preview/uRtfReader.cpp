/*
 * Turns RTF bytes into paragraphs of formatted runs in a single forward pass. The parser's main
 * loop sends braces to a stack of group states, backslashes to the control word code and other
 * bytes to the character code; what is to be shown ends in Emit, which appends it to the last run
 * or starts a new one. Font and colour tables met on the way fill maps that later characters look
 * up, so a table takes effect only for text after it. ReadRtf wraps the parser and turns an
 * exception into an empty document.
 */
#include "preview/uRtfReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "preview/ATxCodepages.h"

std::u16string TRtfDocument::PlainText() const
{
    std::u16string out;
    for (std::size_t p = 0; p < Paragraphs.size(); ++p) {
        if (p > 0)
            out.push_back(u'\n');
        for (const TRtfRun& r : Paragraphs[p].Runs)
            out += r.Text;
    }
    return out;
}

// The size test comes first because the comparison reads five bytes. Four bytes or fewer give
// false, whatever they hold, and a null pointer with a larger size gives true.
bool LacksRtfSignature(const std::uint8_t* AData, std::size_t ASize)
{
    return ASize > 4 && (AData == nullptr || std::memcmp(AData, "{\\rtf", 5) != 0);
}

namespace {

constexpr int MaxGroupDepth = 256;     // deeper groups share the deepest state (flattened)
// Limit for the numbers of control words: 2^30 fits an int with either sign, so Word can clamp to
// it and negate without overflow.
constexpr std::int64_t MaxNumber = 1 << 30;

// The formatting and destination flags of one group. A new group starts with a copy of its
// parent's state and closing it drops the copy, so a change made inside a group ends with it.
struct TState {
    bool Bold = false, Italic = false, Underline = false;
    int HalfPoints = 24;
    int ColourIndex = 0;
    int Font = -1;
    int SkipAfterUnicode = 1;  // \uc
    bool Skip = false;         // inside a destination that shows nothing
    bool FontTable = false;
    bool ColourTable = false;
};

// Windows character sets of \fcharset to their code pages.
int CharsetCodePage(int ACharset)
{
    switch (ACharset) {
    case 0: return 1252;
    case 77: return 10000;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

// Takes the first listed encoding with this code page number, passing over those in groups 0 and
// 14. On false AEncoding is left as it was, so callers keep the encoding they had.
bool EncodingOfCodePage(int ACodePage, TATEncoding& AEncoding)
{
    if (ACodePage <= 0)
        return false;
    for (const TATEncoding e : ATEncodings())
        if (CodepageNumber(e) == ACodePage && CodepageGroup(e) != 0 && CodepageGroup(e) != 14) {
            AEncoding = e;
            return true;
        }
    return false;
}

// Destinations whose text is never shown.
bool IsSkippedDestination(std::string_view AWord)
{
    static const char* const names[] = {
        "pict", "object", "objdata", "fldinst", "stylesheet", "info", "header", "headerl", "headerr",
        "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "xmlnstbl", "listtable",
        "listoverridetable", "rsidtbl", "generator", "themedata", "colorschememapping", "datastore",
        "latentstyles", "pntext", "pntxta", "pntxtb", "bkmkstart", "bkmkend", "filetbl", "revtbl",
        "nonshppict", "shppict", "shpinst", "sp", "sn", "sv", "private", "userprops", "template",
        "comment", "annotation", "atnid", "atnauthor", "objclass", "objname", "result", "mmathPr",
        "pgdsctbl", "protusertbl", "xe", "tc", "txe", "field_inst",
    };
    for (const char* n : names)
        if (AWord == n)
            return true;
    return false;
}

// Holds the whole state of one read and is used once, since Run moves the document out. Two rules
// keep the back() calls valid: FStack has at least one state while Run works, and FDoc has at
// least one paragraph.
class TRtfParser {
public:
    // A null pointer counts as zero bytes, so Run then returns a document with one empty
    // paragraph. That first paragraph must exist before any character arrives, because Emit writes
    // to the last one.
    TRtfParser(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(AData ? ASize : 0)
    {
        FDoc.Paragraphs.emplace_back();
    }

    TRtfDocument Run()
    {
        FStack.push_back(TState());
        while (FPos < FSize) {
            const std::uint8_t c = FData[FPos++];
            switch (c) {
            case '{':
                OpenGroup();
                break;
            case '}':
                CloseGroup();
                break;
            case '\\':
                ControlWord();
                break;
            // Raw line breaks in the source are only layout: they show nothing and don't use up a
            // fallback character. A backslash before one makes it a paragraph break, in Symbol.
            case '\r':
            case '\n':
                break;
            default:
                Char(c);
                break;
            }
        }
        // Drop a last empty paragraph left by a final \par.
        if (FDoc.Paragraphs.size() > 1 && FDoc.Paragraphs.back().Runs.empty())
            FDoc.Paragraphs.pop_back();
        return std::move(FDoc);
    }

private:
    TState& State() { return FStack.back(); }

    void OpenGroup()
    {
        ++FDepth;
        if (FDepth > MaxGroupDepth) {
            // Past the cap the groups are flattened: their text shows with
            // the deepest state, and a byte a level keeps what closing the
            // group must give back (a destination's skip, the style flags).
            const TState& t = State();
            // One bit a flag: a bold group inside a skipped destination is stored as 1 + 8 = 9.
            // The bit order must match the masks in CloseGroup.
            FOverflowFlags.push_back(static_cast<std::uint8_t>(t.Bold | t.Italic << 1 | t.Underline << 2 |
                                                               t.Skip << 3 | t.FontTable << 4 | t.ColourTable << 5));
            FPendingStar = false;
            FGroupStart = true;
            return;
        }
        FStack.push_back(State());
        FPendingStar = false;
        FGroupStart = true;
        // Forgets the font number of the entry before, so a character set that comes ahead of this
        // entry's own \f isn't given to the previous font.
        if (State().FontTable)
            FFontEntry = -1;
    }

    void CloseGroup()
    {
        // A closing brace without an open group is ignored, which keeps the base state on the
        // stack.
        if (FDepth == 0)
            return;
        --FDepth;
        // Flags are present only while the depth is past the cap, so the innermost groups are the
        // flattened ones and must be undone before a real state is popped.
        if (!FOverflowFlags.empty()) {
            const std::uint8_t f = FOverflowFlags.back();
            FOverflowFlags.pop_back();
            TState& t = State();
            t.Bold = f & 1;
            t.Italic = f & 2;
            t.Underline = f & 4;
            t.Skip = f & 8;
            t.FontTable = f & 16;
            t.ColourTable = f & 32;
            FGroupStart = false;
            return;
        }
        if (FStack.size() > 1)
            FStack.pop_back();
        FGroupStart = false;
    }

    // True where text must not show. The colour table needs no test of its own, since \colortbl
    // sets Skip as well.
    bool Skipped() const { return FStack.back().Skip || FStack.back().FontTable; }

    void EnterDestination(bool AShow)
    {
        if (!AShow)
            State().Skip = true;
    }

    // A control word or symbol after the backslash.
    void ControlWord()
    {
        if (FPos >= FSize)
            return;
        const std::uint8_t c = FData[FPos];
        if (!IsLetter(c)) {
            ++FPos;
            Symbol(c);
            FGroupStart = false;
            return;
        }
        const std::size_t start = FPos;
        while (FPos < FSize && IsLetter(FData[FPos]) && FPos - start < 32)
            ++FPos;
        const std::string word(reinterpret_cast<const char*>(FData + start), FPos - start);
        bool hasNumber = false;
        std::int64_t number = 0;
        bool negative = false;
        // The minus sign belongs to the word only when a digit follows; otherwise it stays in the
        // input and is read as text.
        if (FPos < FSize && FData[FPos] == '-' && FPos + 1 < FSize && IsDigit(FData[FPos + 1])) {
            negative = true;
            ++FPos;
        }
        std::size_t digits = 0;
        while (FPos < FSize && IsDigit(FData[FPos])) {
            // Past the limit digits are still consumed but no longer added, so the 64-bit value
            // can't overflow and the rest of a long number doesn't show as text. For 99999999999
            // it stops at 9999999999, which Word clamps to 1073741824.
            if (number < MaxNumber)
                number = number * 10 + (FData[FPos] - '0');
            ++FPos;
            ++digits;
            hasNumber = true;
        }
        (void)digits;
        if (negative)
            number = -number;
        // One space after a control word only ends it and is swallowed. A second space is text:
        // "\b  x" shows " x".
        if (FPos < FSize && FData[FPos] == ' ')
            ++FPos;
        // FGroupStart is taken and cleared before Word runs, so only the first control word of a
        // group is treated as its possible destination name.
        const bool groupStart = FGroupStart;
        FGroupStart = false;
        Word(word, hasNumber, number, groupStart);
    }

    void Symbol(std::uint8_t AChar)
    {
        switch (AChar) {
        case '\\':
        case '{':
        case '}':
            Char(AChar);
            break;
        case '~':
            Emit(u'\xA0');
            break;
        case '_':
            Emit(u'\x2011');
            break;
        case '-':
            break;
        case '*':
            FPendingStar = true;
            // An optional destination this reader does not know: skipped.
            State().Skip = true;
            break;
        case '\'':
            Hex();
            break;
        case '\r':
        case '\n':
            NewParagraph();
            break;
        default:
            break;
        }
    }

    // Reads up to two hex digits: \'e9 gives 14 * 16 + 9 = 233, which is then decoded in the
    // current font's encoding. The digits are consumed before the skip tests, as they would
    // otherwise be read next as plain text. Without a digit nothing is shown and no fallback
    // character is counted.
    void Hex()
    {
        int value = 0;
        int got = 0;
        while (got < 2 && FPos < FSize) {
            const int d = HexDigit(FData[FPos]);
            if (d < 0)
                break;
            value = value * 16 + d;
            ++FPos;
            ++got;
        }
        if (got == 0)
            return;
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        if (Skipped())
            return;
        const char16_t ch = DecodeSingleByte(CurrentEncoding(), static_cast<std::uint8_t>(value));
        if (ch != 0)
            Emit(ch);
    }

    // The font's own encoding goes first; a font that is unset, or that has no entry in the map,
    // falls back to that of the document.
    TATEncoding CurrentEncoding() const
    {
        const int font = FStack.back().Font;
        if (font >= 0) {
            const auto it = FFontEncodings.find(font);
            if (it != FFontEncodings.end())
                return it->second;
        }
        return FDocEncoding;
    }

    void Word(const std::string& AWord, bool AHasNumber, std::int64_t ANumber, bool AGroupStart)
    {
        TState& s = State();
        const bool star = FPendingStar;
        FPendingStar = false;
        const int n = static_cast<int>(std::clamp<std::int64_t>(ANumber, -MaxNumber, MaxNumber));
        // Handled ahead of everything else, even in a skipped group, because braces and
        // backslashes in the binary bytes would otherwise be parsed and upset the group depth.
        // FPos never exceeds FSize, so the subtraction can't wrap.
        if (AWord == "bin") {
            // Binary data: skipped whole, at most what remains.
            const std::size_t count = AHasNumber && n > 0 ? static_cast<std::size_t>(n) : 0;
            FPos += std::min(count, FSize - FPos);
            return;
        }
        if (AWord == "u" && AHasNumber) {
            int value = n;
            if (value < 0)
                value += 65536;
            if (!Skipped() && value > 0 && value <= 0xFFFF)
                Emit(static_cast<char16_t>(value));
            FSkipChars = s.SkipAfterUnicode;
            return;
        }
        // A control word inside the \uN fallback counts as one character.
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        if (AWord == "uc") {
            s.SkipAfterUnicode = std::clamp(n, 0, 8);
            return;
        }
        if (AWord == "ansicpg") {
            TATEncoding e;
            if (EncodingOfCodePage(n, e))
                FDocEncoding = e;
            return;
        }
        if (AWord == "mac") {
            FDocEncoding = TATEncoding::vEncMacRoman;
            return;
        }
        if (AWord == "pc") {
            FDocEncoding = TATEncoding::vEncCP437;
            return;
        }
        if (AWord == "pca") {
            FDocEncoding = TATEncoding::vEncCP850;
            return;
        }
        if (AWord == "fonttbl") {
            s.FontTable = true;
            return;
        }
        // A new table replaces the old one. Skip hides text in the group, while ColourTable makes
        // Char look for the semicolons that end entries.
        if (AWord == "colortbl") {
            s.ColourTable = true;
            s.Skip = true;
            FColours.clear();
            FColourOpen = false;
            return;
        }
        if (s.FontTable) {
            if (AWord == "f" && AHasNumber)
                FFontEntry = n;
            else if (AWord == "fcharset" && FFontEntry >= 0) {
                TATEncoding e;
                if (EncodingOfCodePage(CharsetCodePage(n), e))
                    FFontEncodings[FFontEntry] = e;
            } else if (AWord == "cpg" && FFontEntry >= 0) {
                TATEncoding e;
                if (EncodingOfCodePage(n, e))
                    FFontEncodings[FFontEntry] = e;
            }
            return;
        }
        if (s.ColourTable) {
            if (AWord == "red" || AWord == "green" || AWord == "blue") {
                // The first component of an entry adds it as black, and later ones replace only
                // their own 8 bits. In "\colortbl;\red255\green128\blue0;" the first semicolon
                // adds an automatic colour at index 0, and the components build 0xFF8000 at index
                // 1.
                if (!FColourOpen) {
                    FColours.push_back(0);
                    FColourOpen = true;
                }
                const std::uint32_t v = static_cast<std::uint32_t>(std::clamp(n, 0, 255));
                const int shift = AWord == "red" ? 16 : AWord == "green" ? 8 : 0;
                FColours.back() = (FColours.back() & ~(0xFFu << shift)) | (v << shift);
            }
            return;
        }
        // A name counts as a destination only at the start of a group or after \*. Elsewhere the
        // same word must not hide the rest of the group it stands in.
        if ((AGroupStart || star) && IsSkippedDestination(AWord)) {
            EnterDestination(false);
            return;
        }
        if (AWord == "fldrslt") {
            // The shown result of a field: shown, as plain text, unless the
            // field itself lies in a skipped destination.
            if (FStack.size() > 1 && !FStack[FStack.size() - 2].Skip)
                s.Skip = false;
            return;
        }
        if (star) {
            // "\*\word": an optional destination; this reader shows none.
            return;
        }
        if (AWord == "par" || AWord == "sect" || AWord == "page") {
            if (!Skipped())
                NewParagraph();
        } else if (AWord == "line") {
            Emit(u'\x2028');
        } else if (AWord == "tab") {
            Emit(u'\t');
        } else if (AWord == "cell") {
            Emit(u'\t');
        } else if (AWord == "row") {
            if (!Skipped())
                NewParagraph();
        } else if (AWord == "b") {
            // A toggle without a number turns the style on and a zero turns it off: \b and \b1
            // give bold, \b0 ends it. Italic and underline work the same way.
            s.Bold = !AHasNumber || n != 0;
        } else if (AWord == "i") {
            s.Italic = !AHasNumber || n != 0;
        } else if (AWord == "ul" || AWord == "uld" || AWord == "uldb" || AWord == "ulw") {
            s.Underline = !AHasNumber || n != 0;
        } else if (AWord == "ulnone") {
            s.Underline = false;
        } else if (AWord == "fs") {
            // Zero and negative sizes are ignored and the rest kept within 2 to 3276 half points,
            // that is 1 to 1638 points.
            if (AHasNumber && n > 0)
                s.HalfPoints = std::clamp(n, 2, 3276);
        } else if (AWord == "cf") {
            s.ColourIndex = AHasNumber ? std::max(0, n) : 0;
        } else if (AWord == "f") {
            s.Font = AHasNumber ? n : -1;
        } else if (AWord == "plain") {
            s.Bold = s.Italic = s.Underline = false;
            s.HalfPoints = 24;
            s.ColourIndex = 0;
        } else if (AWord == "emdash") {
            Emit(u'\x2014');
        } else if (AWord == "endash") {
            Emit(u'\x2013');
        } else if (AWord == "emspace" || AWord == "enspace" || AWord == "qmspace") {
            Emit(u' ');
        } else if (AWord == "lquote") {
            Emit(u'\x2018');
        } else if (AWord == "rquote") {
            Emit(u'\x2019');
        } else if (AWord == "ldblquote") {
            Emit(u'\x201C');
        } else if (AWord == "rdblquote") {
            Emit(u'\x201D');
        } else if (AWord == "bullet") {
            Emit(u'\x2022');
        }
    }

    void Char(std::uint8_t AChar)
    {
        FGroupStart = false;
        if (State().ColourTable) {
            // A semicolon ends a colour entry. One without any component before it adds
            // AutoColour, so the later indexes still match the numbers used by \cf.
            if (AChar == ';') {
                if (!FColourOpen)
                    FColours.push_back(AutoColour);
                FColourOpen = false;
            }
            return;
        }
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        if (Skipped())
            return;
        if (AChar < 0x80) {
            Emit(static_cast<char16_t>(AChar));
            return;
        }
        const char16_t ch = DecodeSingleByte(CurrentEncoding(), AChar);
        if (ch != 0)
            Emit(ch);
    }

    // All shown characters pass through here. Hidden groups and control characters other than tab
    // are dropped, so callers needn't test for them.
    void Emit(char16_t AChar)
    {
        if (Skipped() || (AChar < 0x20 && AChar != u'\t'))
            return;
        const TState& s = State();
        TRtfParagraph& p = FDoc.Paragraphs.back();
        bool hasColour = false;
        std::uint32_t colour = 0;
        // Index 0, an index past the table and an automatic entry all leave the run with the
        // default text colour.
        if (s.ColourIndex > 0 && static_cast<std::size_t>(s.ColourIndex) < FColours.size() &&
            FColours[static_cast<std::size_t>(s.ColourIndex)] != AutoColour) {
            hasColour = true;
            colour = FColours[static_cast<std::size_t>(s.ColourIndex)];
        }
        // A new run starts only when a visible attribute differs from the last run, so plain text
        // stays in one run. The font isn't compared, as it affects decoding alone.
        if (p.Runs.empty() || p.Runs.back().Bold != s.Bold || p.Runs.back().Italic != s.Italic ||
            p.Runs.back().Underline != s.Underline || p.Runs.back().HalfPoints != s.HalfPoints ||
            p.Runs.back().HasColour != hasColour || p.Runs.back().Colour != colour) {
            TRtfRun r;
            r.Bold = s.Bold;
            r.Italic = s.Italic;
            r.Underline = s.Underline;
            r.HalfPoints = s.HalfPoints;
            r.HasColour = hasColour;
            r.Colour = colour;
            p.Runs.push_back(std::move(r));
        }
        p.Runs.back().Text.push_back(AChar);
    }

    void NewParagraph() { FDoc.Paragraphs.emplace_back(); }

    static bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
    static int HexDigit(std::uint8_t c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Marks an entry without a colour. It can't clash with a real one, since those use only the
    // low 24 bits; white is 0x00FFFFFF.
    static constexpr std::uint32_t AutoColour = 0xFFFFFFFFu;

    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    TRtfDocument FDoc;
    std::vector<TState> FStack;
    int FDepth = 0;
    std::vector<std::uint8_t> FOverflowFlags;  // one a group past MaxGroupDepth
    int FSkipChars = 0;
    bool FPendingStar = false;
    bool FGroupStart = false;
    int FFontEntry = -1;
    bool FColourOpen = false;
    std::vector<std::uint32_t> FColours;
    std::map<int, TATEncoding> FFontEncodings;
    TATEncoding FDocEncoding = TATEncoding::vEncCP1252;
};

}  // namespace

TRtfDocument ReadRtf(const std::uint8_t* AData, std::size_t ASize)
{
    // On an exception the part read so far is dropped, and the caller gets one empty paragraph,
    // the same shape as for empty input.
    try {
        return TRtfParser(AData, ASize).Run();
    } catch (...) {
        TRtfDocument d;
        d.Paragraphs.emplace_back();
        return d;
    }
}
