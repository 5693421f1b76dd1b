/*
 * Turns the bytes of a word processor or office file into lines of text and summary properties.
 * LoadDocumentOfJob picks a parser by extension, checks the leading bytes and calls LoadDocument,
 * which hands over to the reader for binary Word, Write, the librevenge formats or zip packages.
 * Word and Write characters pass through TWordTextSink into one string that SplitLines then cuts.
 * The binary readers take numbers through Get16 and Get32, which give 0 outside the buffer, so
 * offsets and counts are checked separately wherever 0 would mislead. CleanDocumentLines and the
 * small string helpers work on the finished text.
 */
#include "preview/uDocumentText.h"
#include "preview/uGLibHolders.h"

#include <gsf/gsf.h>

#include <libe-book/libe-book.h>
#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>
#include <libwpd/libwpd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <mutex>

#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"

namespace {

// Little-endian: the bytes EC A5 give 0xA5EC. The offset is compared first so that the subtraction
// cannot wrap.
std::uint16_t Get16(const std::uint8_t* AData, std::size_t ASize, std::size_t AOffset)
{
    if (AOffset > ASize || ASize - AOffset < 2)
        return 0;
    return static_cast<std::uint16_t>(AData[AOffset] | (AData[AOffset + 1] << 8));
}

std::uint32_t Get32(const std::uint8_t* AData, std::size_t ASize, std::size_t AOffset)
{
    if (AOffset > ASize || ASize - AOffset < 4)
        return 0;
    return static_cast<std::uint32_t>(AData[AOffset]) | (static_cast<std::uint32_t>(AData[AOffset + 1]) << 8) |
           (static_cast<std::uint32_t>(AData[AOffset + 2]) << 16) |
           (static_cast<std::uint32_t>(AData[AOffset + 3]) << 24);
}

// Takes a single code point and does not look for surrogates, so callers join or replace them
// beforehand. 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& AOut, std::uint32_t ACode)
{
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr std::uint16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::uint32_t Cp1252Code(std::uint8_t AByte)
{
    // Only this block differs from Unicode: 0x93 is entry 19, the opening quote 0x201C, while a
    // byte without a character becomes the replacement mark 0xFFFD.
    if (AByte >= 0x80 && AByte < 0xA0)
        return Cp1252High[AByte - 0x80] ? Cp1252High[AByte - 0x80] : 0xFFFD;
    return AByte;
}

// A table row's end mark as the sink takes it: in the text it is the same
// character as a cell's end (7); its paragraph's properties tell them apart.
constexpr std::uint32_t WordRowEnd = 0x110000;

// Word's text characters to display text: paragraph and line marks become
// line breaks, cell marks tabs and row marks line breaks (a row's last
// cell mark then needs no tab); field codes are left out (their results
// kept); anchors of pictures, notes and objects and other control
// characters are dropped.
class TWordTextSink {
public:
    // The sink keeps a reference and appends to the string, which must outlive it.
    explicit TWordTextSink(std::string& AOut) : FOut(AOut) {}
    // Takes one code point at a time and keeps the field nesting between calls, so a document's
    // characters must go through one sink in text order. Begin mark, " PAGE ", separator, "7", end
    // mark leaves just "7".
    void Put(std::uint32_t ACode)
    {
        switch (ACode) {
        case 0x13:  // field begin: its instructions follow
            // Levels beyond 64 are counted but get no flag, so their end marks still match their
            // begin marks.
            if (FFieldDepth < 64)
                FInstructions[FFieldDepth] = true;
            ++FFieldDepth;
            return;
        case 0x14:  // field separator: the result follows
            if (FFieldDepth > 0 && FFieldDepth <= 64)
                FInstructions[FFieldDepth - 1] = false;
            return;
        case 0x15:
            if (FFieldDepth > 0)
                --FFieldDepth;
            return;
        default:
            break;
        }
        // Tested after the field marks, because a field nested in hidden instructions must still
        // be counted for its end to close the right level.
        if (InInstructions())
            return;
        switch (ACode) {
        case 0x0D:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            FOut += '\n';
            return;
        case 0x07:
            FOut += '\t';
            return;
        // This value lies above the last Unicode code point, 0x10FFFF, so no character of the text
        // can equal it. A row of "A" and "B" arrives as "A\tB\t" and leaves as "A\tB" with a line
        // break.
        case WordRowEnd:
            if (!FOut.empty() && FOut.back() == '\t')
                FOut.pop_back();
            FOut += '\n';
            return;
        case 0x09:
            FOut += '\t';
            return;
        case 0x1E:
            FOut += '-';
            return;
        case 0xA0:
            FOut += ' ';
            return;
        default:
            break;
        }
        // Drops the remaining control characters, soft hyphens (0x1F) among them, and the two
        // noncharacters.
        if (ACode < 0x20 || ACode == 0xFFFF || ACode == 0xFFFE)
            return;
        AppendUtf8(FOut, ACode);
    }

private:
    // One open level still in its instructions hides everything inside it, even the result of a
    // nested field. Flags above the current depth may be stale; they are not read, and the next
    // begin mark sets them anew.
    bool InInstructions() const
    {
        for (std::size_t i = 0; i < std::min<std::size_t>(FFieldDepth, 64); ++i)
            if (FInstructions[i])
                return true;
        return false;
    }
    std::string& FOut;
    std::size_t FFieldDepth = 0;
    bool FInstructions[64] = {};
};

// The file ranges [from, to) of the paragraphs that end a table row (their
// properties set sprmPFTtp 0x2417 or sprmPFInnerTtp 0x244C), from the
// paragraph property pages: the PlcBtePapx (FIB 0x0102 offset, 0x0106 size,
// in the table stream) holds n + 1 file positions and n page numbers; each
// 512-byte page of the WordDocument stream holds its run count in its
// last byte, the runs' n + 1 file positions, and for each run a 13-byte
// entry whose first byte is half the offset of its properties in the page
// (0: none). There: a count byte (0: the next byte counts words, else
// 2 x count - 1 bytes), a 2-byte style, then the property list.
std::vector<std::pair<std::uint32_t, std::uint32_t>> WordRowEndRanges(const std::uint8_t* AWord, std::size_t AWordSize,
                                                                      const std::uint8_t* ATable, std::size_t ATableSize)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    // An empty result is no error: every mark 7 is then taken as a cell's end.
    if (!ATable || AWordSize < 0x10A)
        return out;
    const std::uint32_t fcPlc = Get32(AWord, AWordSize, 0x0102), lcbPlc = Get32(AWord, AWordSize, 0x0106);
    // The size is compared with what is left after the offset, so the sum cannot overflow. Twelve
    // bytes are the smallest table with one page: two positions and one page number.
    if (fcPlc > ATableSize || lcbPlc > ATableSize - fcPlc || lcbPlc < 12)
        return out;
    const std::uint8_t* plc = ATable + fcPlc;
    // n + 1 positions and n page numbers of 4 bytes take 8n + 4 bytes, so a size of 20 means 2
    // pages with their numbers starting at byte 12.
    const std::size_t pages = (lcbPlc - 4) / 8;
    for (std::size_t p = 0; p < pages; ++p) {
        // The low 22 bits hold the page number; the product is 64-bit so that it cannot wrap
        // before the bounds test.
        const std::uint64_t page = (Get32(plc, lcbPlc, 4 * (pages + 1) + 4 * p) & 0x3FFFFF) * 512ull;
        if (page + 512 > AWordSize)
            continue;
        const std::uint8_t* fkp = AWord + page;
        const std::size_t runs = fkp[511];
        // Positions and entries must end before the count byte, which allows at most 29 runs: 120
        // + 377 = 497 bytes.
        if (4 * (runs + 1) + 13 * runs > 511)
            continue;
        for (std::size_t r = 0; r < runs; ++r) {
            const std::size_t at = fkp[4 * (runs + 1) + 13 * r] * 2u;
            if (at == 0 || at >= 511)
                continue;
            std::size_t size = fkp[at], from = at + 1;
            if (size == 0) {
                size = fkp[at + 1] * 2u;
                from = at + 2;
            } else {
                // A count byte of 5 means 9 bytes: 2 for the style and 7 for the property list.
                size = size * 2 - 1;
            }
            // Cut at 511 so that the page's own count byte is not read as a property.
            const std::size_t end = std::min<std::size_t>(from + size, 511);
            bool ttp = false;
            // The style first, then the properties: sprm (2 bytes), operand.
            for (std::size_t q = from + 2; q + 2 <= end && !ttp;) {
                const std::uint16_t sprm = Get16(fkp, end, q);
                q += 2;
                std::size_t operand = 0;
                // The top three bits of a sprm give its operand's size, which lets unknown
                // properties be stepped over: 0x2417 >> 13 is 1, one byte. A wrong size here would
                // misread all the properties that follow.
                switch (sprm >> 13) {
                case 0:
                case 1: operand = 1; break;
                case 2:
                case 4:
                case 5: operand = 2; break;
                case 3: operand = 4; break;
                case 7: operand = 3; break;
                default:  // variable: a length byte first (a 2-byte one for sprmTDefTable)
                    // The operand size includes its length bytes. When the length itself is cut
                    // off, the operand is set to end, which moves q past the list and stops the
                    // loop.
                    if (sprm == 0xD608)
                        operand = q + 2 <= end ? Get16(fkp, end, q) + 1u : end;
                    else
                        operand = q < end ? fkp[q] + 1u : end;
                    break;
                }
                // The property counts only with a nonzero operand; zero switches it off.
                if ((sprm == 0x2417 || sprm == 0x244C) && q < end && fkp[q])
                    ttp = true;
                q += operand;
            }
            if (ttp)
                out.emplace_back(Get32(fkp, 512, 4 * r), Get32(fkp, 512, 4 * (r + 1)));
        }
    }
    // InRanges searches by binary search and needs the ranges in ascending order.
    std::sort(out.begin(), out.end());
    return out;
}

// ARanges must be sorted and free of overlaps, since only the last range starting at or before AFc
// is tested. With [100, 101) and [200, 201), 200 is inside and 150 is not.
bool InRanges(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ARanges, std::uint64_t AFc)
{
    // The largest possible second value makes a range starting exactly at AFc sort before the key,
    // so it is the one std::prev finds.
    auto it = std::upper_bound(ARanges.begin(), ARanges.end(), std::make_pair(static_cast<std::uint32_t>(
                                   std::min<std::uint64_t>(AFc, 0xFFFFFFFFu)), 0xFFFFFFFFu));
    return it != ARanges.begin() && AFc < std::prev(it)->second;
}

// ACount is in 16-bit units, and the caller has checked that twice as many bytes exist. AHigh
// belongs to the caller so that a surrogate pair split between two pieces is still joined.
void PutUtf16(TWordTextSink& ASink, const std::uint8_t* AData, std::size_t ACount, std::uint16_t& AHigh,
              const std::function<bool(std::size_t)>& ARowEndAt = {})
{
    for (std::size_t i = 0; i < ACount; ++i) {
        const std::uint16_t u = static_cast<std::uint16_t>(AData[2 * i] | (AData[2 * i + 1] << 8));
        if (u == 0x07 && ARowEndAt && ARowEndAt(i)) {
            AHigh = 0;
            ASink.Put(WordRowEnd);
            continue;
        }
        if (u >= 0xD800 && u < 0xDC00) {
            AHigh = u;
            continue;
        }
        if (u >= 0xDC00 && u < 0xE000) {
            // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without its partner
            // is dropped.
            if (AHigh)
                ASink.Put(0x10000 + ((AHigh - 0xD800u) << 10) + (u - 0xDC00u));
            AHigh = 0;
            continue;
        }
        AHigh = 0;
        ASink.Put(u);
    }
}

// Appends to ALines. Empty text gives one empty line, and text ending in a line break gives an
// empty last line, because the loop still runs when start equals the size.
void SplitLines(const std::string& AText, std::vector<std::string>& ALines)
{
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find('\n', start);
        if (end == std::string::npos)
            end = AText.size();
        std::string line = AText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ALines.push_back(std::move(line));
        start = end + 1;
    }
}

// ---- OLE property sets ----

// Days since 1899-12-30 of a FILETIME (100-ns steps since 1601-01-01); 0
// for none or a value outside years 1601..9999.
double FileTimeToDays(std::uint64_t AValue)
{
    if (AValue == 0 || AValue > 2650467743999999999ull)
        return 0;
    // A day has 864000000000 steps of 100 ns, and 109205 days lie between 1601-01-01 and
    // 1899-12-30.
    return static_cast<double>(AValue) / 864000000000.0 - 109205.0;
}

// Type tells which one of the other fields was filled; the rest keep their defaults. A property
// stored with an unexpected type thus reaches its consumer as empty text or 0.
struct TPropertyValue {
    std::uint32_t Type = 0;
    std::string Text;
    std::int64_t Number = 0;
    std::uint64_t Time = 0;
};

std::string DecodeCodepageText(const std::uint8_t* AData, std::size_t ASize, std::uint16_t ACodepage)
{
    std::string raw(reinterpret_cast<const char*>(AData), ASize);
    // The stored length usually counts the terminating zero, so the text is cut at the first one.
    const std::size_t nul = raw.find('\0');
    if (nul != std::string::npos)
        raw.resize(nul);
    // 65001 is UTF-8, which is already the form wanted.
    if (ACodepage == 65001)
        return raw;
    return Cp1252ToUtf8(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

// The properties of the first section of a property set stream.
bool ReadPropertySet(const std::uint8_t* AData, std::size_t ASize,
                     const std::function<void(std::uint32_t, const TPropertyValue&)>& AEach)
{
    // 48 bytes cover the 28-byte header and the first section's 16-byte identifier and 4-byte
    // offset; 0xFFFE is the byte order mark.
    if (!AData || ASize < 48 || Get16(AData, ASize, 0) != 0xFFFE)
        return false;
    const std::uint32_t sets = Get32(AData, ASize, 24);
    if (sets < 1)
        return false;
    const std::size_t section = Get32(AData, ASize, 44);
    if (section > ASize || ASize - section < 8)
        return false;
    // The section may state more than the stream holds. Offsets below count from the section's
    // start and are checked against this smaller size.
    const std::size_t sectionSize = std::min<std::size_t>(Get32(AData, ASize, section), ASize - section);
    const std::uint8_t* s = AData + section;
    const std::uint32_t count = Get32(s, sectionSize, 4);
    // Eight bytes of size and count come first, then 8 bytes for each id and offset pair.
    if (count > (sectionSize - 8) / 8)
        return false;
    // The code page first: the text properties are in it.
    std::uint16_t codepage = 1252;
    for (std::uint32_t i = 0; i < count; ++i)
        if (Get32(s, sectionSize, 8 + 8 * i) == 1) {
            const std::size_t off = Get32(s, sectionSize, 12 + 8 * i);
            // Read as unsigned: the value has type VT_I2, in which 65001 would be negative.
            if (Get32(s, sectionSize, off) == 2)
                codepage = Get16(s, sectionSize, off + 4);
        }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = Get32(s, sectionSize, 8 + 8 * i);
        const std::size_t off = Get32(s, sectionSize, 12 + 8 * i);
        // Requires the type and four bytes of value, so the subtractions of body + 4 in the string
        // cases cannot wrap.
        if (off > sectionSize || sectionSize - off < 8)
            continue;
        TPropertyValue v;
        v.Type = Get32(s, sectionSize, off) & 0xFFFF;
        const std::size_t body = off + 4;
        switch (v.Type) {
        case 2:  // VT_I2
            v.Number = static_cast<std::int16_t>(Get16(s, sectionSize, body));
            break;
        case 3:  // VT_I4
            v.Number = static_cast<std::int32_t>(Get32(s, sectionSize, body));
            break;
        case 0x1E: {  // VT_LPSTR
            const std::size_t n = Get32(s, sectionSize, body);
            if (n > sectionSize - body - 4)
                continue;
            v.Text = DecodeCodepageText(s + body + 4, n, codepage);
            break;
        }
        case 0x1F: {  // VT_LPWSTR
            const std::size_t n = Get32(s, sectionSize, body);
            // The length is in 16-bit units here, so the remaining bytes are halved before
            // comparing.
            if (n > (sectionSize - body - 4) / 2)
                continue;
            std::string out;
            TWordTextSink sink(out);
            (void)sink;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint16_t u = Get16(s, sectionSize, body + 4 + 2 * k);
                if (u == 0)
                    break;
                AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
            }
            v.Text = std::move(out);
            break;
        }
        case 0x40:  // VT_FILETIME
            v.Time = Get32(s, sectionSize, body) | (static_cast<std::uint64_t>(Get32(s, sectionSize, body + 4)) << 32);
            break;
        default:
            // Goes on with the next property, not just out of the switch, so AEach hears nothing
            // of types that are not read.
            continue;
        }
        AEach(id, v);
    }
    return true;
}

// ---- OLE container through libgsf ----



// The bytes of a named stream of an OLE container; empty when absent or
// larger than ALimit.
std::vector<std::uint8_t> ReadOleStream(GsfInfile* AInfile, const char* AName, std::size_t ALimit)
{
    std::vector<std::uint8_t> out;
    TGObject<GsfInput> child(gsf_infile_child_by_name(AInfile, AName));
    if (!child.P)
        return out;
    const gsf_off_t size = gsf_input_size(child.P);
    // Checked before the buffer is made, so a size stated in the container cannot ask for more
    // memory than the limit.
    if (size <= 0 || static_cast<std::uint64_t>(size) > ALimit)
        return out;
    out.resize(static_cast<std::size_t>(size));
    // A failed read empties the buffer, so callers see it like an absent stream and not as zero
    // bytes.
    if (!gsf_input_read(child.P, static_cast<std::size_t>(size), out.data()))
        out.clear();
    return out;
}

// Opens the OLE container, fills the summary, then reads the text with the one table stream the
// document header selects.
TDocumentLoad LoadWord(const std::uint8_t* AData, std::size_t ASize, TDocumentContent& AContent,
                       const std::function<bool()>& AAborted)
{
    EnsureGsf();
    // FALSE leaves the bytes with the caller: libgsf reads them in place, and they must stay valid
    // until the input is gone.
    TGObject<GsfInput> input(gsf_input_memory_new(AData, static_cast<gsf_off_t>(ASize), FALSE));
    if (!input.P)
        return TDocumentLoad::dlFailed;
    GError* error = nullptr;
    TGObject<GsfInfile> ole(gsf_infile_msole_new(input.P, &error));
    if (error)
        g_error_free(error);
    if (!ole.P)
        return TDocumentLoad::dlFailed;
    // No stream should be larger than the file itself, so the file's size serves as the limit.
    const std::vector<std::uint8_t> word = ReadOleStream(ole.P, "WordDocument", ASize);
    if (word.empty() || (AAborted && AAborted()))
        return TDocumentLoad::dlFailed;
    const std::vector<std::uint8_t> summary = ReadOleStream(ole.P, "\005SummaryInformation", 1u << 20);
    const std::vector<std::uint8_t> docSummary = ReadOleStream(ole.P, "\005DocumentSummaryInformation", 1u << 20);
    AContent.HasSummary = true;
    // Done before the text, so a password-protected document still comes back with its properties.
    ReadOleSummary(summary.data(), summary.size(), docSummary.data(), docSummary.size(), AContent.Summary);
    // Only the table stream the FIB names is needed.
    const bool table1 = Get16(word.data(), word.size(), 0x0A) & 0x0200;
    const std::vector<std::uint8_t> table = ReadOleStream(ole.P, table1 ? "1Table" : "0Table", ASize);
    std::string text;
    bool encrypted = false;
    // The table stream not chosen is passed as null. ReadWordText tests the same flag bit and
    // therefore picks the one that was loaded.
    const bool ok = ReadWordText(word.data(), word.size(), table1 ? nullptr : table.data(), table1 ? 0 : table.size(),
                                 table1 ? table.data() : nullptr, table1 ? table.size() : 0, text, encrypted);
    // Tested before ok, because ReadWordText returns false for an encrypted document too.
    if (encrypted)
        return TDocumentLoad::dlPasswordProtected;
    if (!ok)
        return TDocumentLoad::dlFailed;
    SplitLines(text, AContent.Lines);
    return TDocumentLoad::dlLoaded;
}

// ---- librevenge-based readers ----

TDocumentLoad LoadRevenge(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize,
                          TDocumentContent& AContent)
{
    // The stream's constructor takes an unsigned int, so larger sizes are refused before the cast.
    if (ASize > 0x7FFFFFFF)
        return TDocumentLoad::dlFailed;
    try {
        librevenge::RVNGStringStream stream(AData, static_cast<unsigned int>(ASize));
        librevenge::RVNGString text;
        librevenge::RVNGTextTextGenerator generator(text);
        bool ok = false;
        if (AParser == TDocumentParser::dpWordPerfect) {
            const libwpd::WPDConfidence confidence = libwpd::WPDocument::isFileFormatSupported(&stream);
            // Any confidence below excellent ends the load before parsing.
            if (confidence != libwpd::WPD_CONFIDENCE_EXCELLENT)
                return TDocumentLoad::dlFailed;
            // Detection has moved the read position, and parsing must start at the first byte.
            stream.seek(0, librevenge::RVNG_SEEK_SET);
            ok = libwpd::WPDocument::parse(&stream, &generator, nullptr) == libwpd::WPD_OK;
        } else {
            libebook::EBOOKDocument::Type type = libebook::EBOOKDocument::TYPE_UNKNOWN;
            // For Palm files this is the real format test, as DocumentSignatureMatches accepts
            // them all. The type found here is what parse needs.
            if (libebook::EBOOKDocument::isSupported(&stream, &type) == libebook::EBOOKDocument::CONFIDENCE_NONE)
                return TDocumentLoad::dlFailed;
            stream.seek(0, librevenge::RVNG_SEEK_SET);
            ok = libebook::EBOOKDocument::parse(&stream, &generator, type) == libebook::EBOOKDocument::RESULT_OK;
        }
        if (!ok)
            return TDocumentLoad::dlFailed;
        SplitLines(text.cstr() ? std::string(text.cstr()) : std::string(), AContent.Lines);
        return TDocumentLoad::dlLoaded;
    } catch (...) {
        return TDocumentLoad::dlFailed;
    }
}

bool IsBlank(const std::string& ALine)
{
    return TrimDocumentText(ALine).empty();
}

}  // namespace

// ASize is only the starting capacity: a byte from 0x80 up takes two or three bytes in UTF-8.
std::string Cp1252ToUtf8(const std::uint8_t* AData, std::size_t ASize)
{
    std::string out;
    out.reserve(ASize);
    for (std::size_t i = 0; i < ASize; ++i)
        AppendUtf8(out, Cp1252Code(AData[i]));
    return out;
}

// The comparison is exact: the extension is expected in lower case and without its dot. Anything
// else gives dpNone, for which LoadDocumentOfJob returns without reading data.
TDocumentParser DocumentParserOfExtension(const std::string& AExtension)
{
    if (AExtension == "docx")
        return TDocumentParser::dpMSWordX;
    if (AExtension == "doc" || AExtension == "dot")
        return TDocumentParser::dpMSWord;
    if (AExtension == "wpd")
        return TDocumentParser::dpWordPerfect;
    if (AExtension == "wri")
        return TDocumentParser::dpWRI;
    if (AExtension == "pdb")
        return TDocumentParser::dpPalmDoc;
    if (AExtension == "odp")
        return TDocumentParser::dpOOPresentation;
    if (AExtension == "ods")
        return TDocumentParser::dpOOSpreadsheet;
    if (AExtension == "odt")
        return TDocumentParser::dpOOText;
    return TDocumentParser::dpNone;
}

// Both Word formats and unknown extensions give an empty string.
std::string DocumentAppNameOfExtension(const std::string& AExtension)
{
    switch (DocumentParserOfExtension(AExtension)) {
    case TDocumentParser::dpWordPerfect:
        return "WordPerfect Document";
    case TDocumentParser::dpWRI:
        return "Windows Write Document";
    case TDocumentParser::dpPalmDoc:
        return "Palm Document";
    case TDocumentParser::dpOOPresentation:
        return "OpenOffice Presentation";
    case TDocumentParser::dpOOSpreadsheet:
        return "OpenOffice Spreadsheet";
    case TDocumentParser::dpOOText:
        return "OpenOffice Document";
    default:
        return {};
    }
}

bool DocumentSignatureMatches(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize)
{
    // With fewer than four bytes nothing can be compared, so the decision is left to the parser.
    if (ASize < 4 || !AData)
        return true;
    const auto is = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return AData[0] == a && AData[1] == b && AData[2] == c && AData[3] == d;
    };
    switch (AParser) {
    case TDocumentParser::dpMSWordX:
    case TDocumentParser::dpOOPresentation:
    case TDocumentParser::dpOOSpreadsheet:
    case TDocumentParser::dpOOText:
        return is(0x50, 0x4B, 0x03, 0x04);
    case TDocumentParser::dpMSWord:
        return is(0xD0, 0xCF, 0x11, 0xE0);
    case TDocumentParser::dpWordPerfect:
        return is(0xFF, 0x57, 0x50, 0x43);
    case TDocumentParser::dpWRI:
        // The first byte is not compared; ReadWriteText makes the same test.
        return AData[1] == 0xBE && AData[2] == 0 && AData[3] == 0;
    case TDocumentParser::dpPalmDoc:
        // A Palm database begins with its name, so there are no fixed leading bytes.
        return true;
    case TDocumentParser::dpNone:
        return false;
    }
    return false;
}

// Gives the main text in AText, or false with AEncrypted telling a protected document from an
// unreadable one. Either table may be null, as only the one named by the header flag 0x0200 is
// used.
bool ReadWordText(const std::uint8_t* AWord, std::size_t AWordSize, const std::uint8_t* ATable0,
                  std::size_t ATable0Size, const std::uint8_t* ATable1, std::size_t ATable1Size,
                  std::string& AText, bool& AEncrypted)
{
    AText.clear();
    AEncrypted = false;
    // 0x20 bytes reach just past the end position at 0x1C, the last field the older layout needs.
    if (!AWord || AWordSize < 0x20)
        return false;
    const std::uint16_t ident = Get16(AWord, AWordSize, 0);
    if (ident != 0xA5EC && ident != 0xA5DC)
        return false;
    const std::uint16_t flags = Get16(AWord, AWordSize, 0x0A);
    if (flags & 0x0100) {  // fEncrypted
        AEncrypted = true;
        return false;
    }
    const std::uint16_t nFib = Get16(AWord, AWordSize, 2);
    TWordTextSink sink(AText);
    std::uint16_t high = 0;

    // Word 97 and later: the piece table (Clx) in the table stream.
    if (ident == 0xA5EC && nFib >= 0x00C1 && AWordSize >= 0x1AA) {
        // The main text comes first in the character count, so stopping at this number leaves out
        // notes, headers and the like stored after it.
        const std::uint32_t ccpText = Get32(AWord, AWordSize, 0x4C);
        const std::uint32_t fcClx = Get32(AWord, AWordSize, 0x1A2);
        const std::uint32_t lcbClx = Get32(AWord, AWordSize, 0x1A6);
        const std::uint8_t* table = (flags & 0x0200) ? ATable1 : ATable0;
        const std::size_t tableSize = (flags & 0x0200) ? ATable1Size : ATable0Size;
        if (!table || fcClx > tableSize || lcbClx > tableSize - fcClx)
            return false;
        const std::uint8_t* clx = table + fcClx;
        std::size_t pos = 0;
        // Skip the property modifiers (Prc) before the piece table.
        while (pos < lcbClx && clx[pos] == 0x01) {
            const std::uint16_t cb = Get16(clx, lcbClx, pos + 1);
            if (pos + 3 + cb > lcbClx)
                return false;
            // One marker byte, a 2-byte size and cb bytes of data.
            pos += 3 + cb;
        }
        if (pos >= lcbClx || clx[pos] != 0x02)
            return false;
        const std::uint32_t lcb = Get32(clx, lcbClx, pos + 1);
        pos += 5;
        // When fewer than four bytes follow the marker, Get32 has given 0 and the first test
        // returns before the subtraction is reached.
        if (lcb < 4 || lcb > lcbClx - pos)
            return false;
        const std::uint8_t* plc = clx + pos;
        // n + 1 positions of 4 bytes and n descriptors of 8 take 12n + 4 bytes: 28 bytes hold 2
        // pieces, with the descriptors starting at byte 12.
        const std::size_t pieces = (lcb - 4) / 12;
        const auto rowEnds = WordRowEndRanges(AWord, AWordSize, table, tableSize);
        std::uint32_t done = 0;  // characters of the main text taken so far
        for (std::size_t i = 0; i < pieces && done < ccpText; ++i) {
            const std::uint32_t cpStart = Get32(plc, lcb, 4 * i);
            const std::uint32_t cpEnd = Get32(plc, lcb, 4 * (i + 1));
            // Pieces follow each other; one that goes back or overlaps ends the text.
            if (cpStart != done || cpEnd <= cpStart)
                break;
            const std::size_t pcd = 4 * (pieces + 1) + 8 * i;
            // The file position follows two bytes of flags in the descriptor.
            const std::uint32_t fcRaw = Get32(plc, lcb, pcd + 2);
            // The last piece may run on beyond the main text, so its end is cut there. The loop
            // condition and the check above keep the result above zero.
            const std::uint32_t count = std::min(cpEnd, ccpText) - cpStart;
            if (fcRaw & 0x40000000u) {
                // Bit 30 marks a piece of one byte per character, whose position is stored
                // doubled: 0x40001000 means byte 0x800.
                const std::size_t fc = (fcRaw & ~0x40000000u) / 2;
                // A piece reaching outside the stream ends the loop; the pieces before it are kept
                // and the result is still true.
                if (fc > AWordSize || count > AWordSize - fc)
                    break;
                for (std::uint32_t k = 0; k < count; ++k)
                    sink.Put(AWord[fc + k] == 0x07 && InRanges(rowEnds, fc + k) ? WordRowEnd
                                                                                : Cp1252Code(AWord[fc + k]));
            } else {
                const std::size_t fc = fcRaw;
                if (fc > AWordSize || count > (AWordSize - fc) / 2)
                    break;
                PutUtf16(sink, AWord + fc, count, high,
                         [&](std::size_t AIndex) { return InRanges(rowEnds, fc + 2 * AIndex); });
            }
            done += count;
        }
        return true;
    }
    // Older files: one 8-bit run from fcMin to fcMac.
    const std::uint32_t fcMin = Get32(AWord, AWordSize, 0x18);
    const std::uint32_t fcMac = Get32(AWord, AWordSize, 0x1C);
    if (fcMin > fcMac || fcMac > AWordSize)
        return false;
    for (std::uint32_t k = fcMin; k < fcMac; ++k)
        sink.Put(Cp1252Code(AWord[k]));
    return true;
}

void ReadOleSummary(const std::uint8_t* ASummary, std::size_t ASummarySize, const std::uint8_t* ADocSummary,
                    std::size_t ADocSummarySize, TSMWordSummaryInformation& AInfo)
{
    // An absent stream has size 0, so ReadPropertySet returns at once and its fields stay as they
    // were.
    ReadPropertySet(ASummary, ASummarySize, [&](std::uint32_t AId, const TPropertyValue& AValue) {
        switch (AId) {
        case 2: AInfo.Title = AValue.Text; break;
        case 4: AInfo.Author = AValue.Text; break;
        case 7: AInfo.Template = AValue.Text; break;
        case 8: AInfo.LastAuthor = AValue.Text; break;
        case 11: AInfo.LastPrinted = FileTimeToDays(AValue.Time); break;
        case 12: AInfo.Created = FileTimeToDays(AValue.Time); break;
        case 13: AInfo.LastSaved = FileTimeToDays(AValue.Time); break;
        case 14: AInfo.PageCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(AValue.Number, 0, 1 << 30)); break;
        case 18: AInfo.AppName = AValue.Text; break;
        default: break;
        }
    });
    // The streams need separate handlers because their ids overlap: 14 is the page count in the
    // first and the manager in this one.
    ReadPropertySet(ADocSummary, ADocSummarySize, [&](std::uint32_t AId, const TPropertyValue& AValue) {
        if (AId == 0x0E)
            AInfo.Manager = AValue.Text;
        else if (AId == 0x0F)
            AInfo.Company = AValue.Text;
    });
}

// The text starts after a 128-byte header and ends at the position stored at byte 14. A value of
// exactly 128 is a valid empty document.
bool ReadWriteText(const std::uint8_t* AData, std::size_t ASize, std::string& AText)
{
    AText.clear();
    if (!AData || ASize < 128 || AData[1] != 0xBE || AData[2] != 0 || AData[3] != 0)
        return false;
    std::size_t fcMac = Get32(AData, ASize, 14);
    if (fcMac < 128)
        return false;
    // A file shorter than its header says is read as far as it goes.
    fcMac = std::min(fcMac, ASize);
    TWordTextSink sink(AText);
    for (std::size_t i = 128; i < fcMac; ++i) {
        const std::uint8_t b = AData[i];
        // The sink turns 0x0D into a line break and drops 0x0A, so passing both on would depend on
        // the CR alone; here the LF makes the break.
        if (b == 0x0D)  // paragraphs end with CR LF
            continue;
        if (b == 0x0A) {
            AText += '\n';
            continue;
        }
        if (b == 0x1F)  // soft hyphen
            continue;
        sink.Put(Cp1252Code(b));
    }
    return true;
}

// AContent starts afresh on each call, but after a failure it may hold what was read before it. An
// exception from a reader also ends as dlFailed. The abort test reaches only the Word and package
// readers.
TDocumentLoad LoadDocument(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize,
                           TDocumentContent& AContent, const std::function<bool()>& AAborted)
{
    AContent = TDocumentContent();
    if (!AData && ASize)
        return TDocumentLoad::dlFailed;
    try {
        switch (AParser) {
        case TDocumentParser::dpMSWord:
            return LoadWord(AData, ASize, AContent, AAborted);
        case TDocumentParser::dpWRI: {
            std::string text;
            if (!ReadWriteText(AData, ASize, text))
                return TDocumentLoad::dlFailed;
            SplitLines(text, AContent.Lines);
            return TDocumentLoad::dlLoaded;
        }
        case TDocumentParser::dpWordPerfect:
        case TDocumentParser::dpPalmDoc:
            return LoadRevenge(AParser, AData, ASize, AContent);
        case TDocumentParser::dpMSWordX:
        case TDocumentParser::dpOOPresentation:
        case TDocumentParser::dpOOSpreadsheet:
        case TDocumentParser::dpOOText:
            return LoadPackageDocument(AParser, AData, ASize, AContent, AAborted);
        case TDocumentParser::dpNone:
            break;
        }
    } catch (...) {
    }
    return TDocumentLoad::dlFailed;
}

void CleanDocumentLines(std::vector<std::string>& ALines)
{
    // Walked from the last line to the first; kept lines are collected in
    // reverse (one pass, whatever the number of lines).
    std::vector<std::string> kept;
    kept.reserve(ALines.size());
    // Starts true so that blank lines at the end are dropped. Later runs of blank lines shrink to
    // one: "", "a", "", "", "b", "" becomes "a", "", "b", the leading one being erased after the
    // reversal.
    bool passingBlank = true;
    for (std::size_t i = ALines.size(); i-- > 0;) {
        const std::string& line = ALines[i];
        // Skips picture references such as "Pictures/1.png", with a three-letter extension.
        // passingBlank is left alone, so the blank lines around one merge into a single run.
        if (line.rfind("Pictures/", 0) == 0 && line.size() >= 4 && line[line.size() - 4] == '.')
            continue;
        if (!IsBlank(line)) {
            passingBlank = false;
        } else if (passingBlank) {
            continue;
        } else {
            passingBlank = true;
        }
        // Copied, not moved, because ALines must stay whole in case the result below is not taken.
        kept.push_back(line);
    }
    std::reverse(kept.begin(), kept.end());
    if (!kept.empty() && IsBlank(kept.front()))
        kept.erase(kept.begin());
    // If nothing visible would remain, the lines are left as they came.
    if (!TrimDocumentText(JoinDocumentLines(kept)).empty())
        ALines = std::move(kept);
}

// Puts breaks between the lines and none after the last, which reverses SplitLines.
std::string JoinDocumentLines(const std::vector<std::string>& ALines)
{
    std::string out;
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        if (i)
            out += '\n';
        out += ALines[i];
    }
    return out;
}

std::string TrimDocumentText(const std::string& AText)
{
    std::size_t a = 0, b = AText.size();
    // Without the cast, bytes of UTF-8 characters would be negative where char is signed and would
    // be trimmed as blanks.
    while (a < b && static_cast<unsigned char>(AText[a]) <= 0x20)
        ++a;
    while (b > a && static_cast<unsigned char>(AText[b - 1]) <= 0x20)
        --b;
    return AText.substr(a, b - a);
}

// Counts code points, not bytes, so the cut does not split a character: one character of "é1" is
// the two bytes C3 A9.
std::string FirstCharacters(const std::string& AText, std::size_t ACharsCount)
{
    std::size_t chars = 0, i = 0;
    while (i < AText.size() && chars < ACharsCount) {
        ++i;
        while (i < AText.size() && (static_cast<unsigned char>(AText[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return AText.substr(0, i);
}

// Each early return gives the default result. The abort test matters only for a preview; other
// callers run to the end.
TDocumentLoadResult LoadDocumentOfJob(TPreviewJob& AJob, bool AIsPreview)
{
    TDocumentLoadResult result;
    const std::string extension = GetPreviewExtension(AJob.FileName);
    const TDocumentParser parser = DocumentParserOfExtension(extension);
    if (parser == TDocumentParser::dpNone)
        return result;
    AJob.ConnectSource(AIsPreview);
    // A truncated file is refused, since these formats keep tables and directories anywhere in the
    // file, a zip's at its end.
    if (!AJob.Prefill(0, 0) || AJob.Truncated || AJob.Data.empty())
        return result;
    if (AIsPreview && AJob.Aborted())
        return result;
    const auto* data = reinterpret_cast<const std::uint8_t*>(AJob.Data.data());
    const std::size_t size = AJob.Data.size();
    if (!DocumentSignatureMatches(parser, data, size))
        return result;
    // Set before loading, so the name is there even when the document cannot be read.
    result.AppName = DocumentAppNameOfExtension(extension);
    result.Load = LoadDocument(parser, data, size, result.Content, [&AJob, AIsPreview] {
        return AIsPreview && AJob.Aborted();
    });
    // Only now, because data points into this buffer during the load.
    AJob.Data = {};
    return result;
}
