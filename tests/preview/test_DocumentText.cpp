// The document preview's readers: the text and summary of documents made
// by the real tools (LibreOffice, python3-docx, python3-odf, txt2pdbdoc)
// and by scripts from the published layouts (Write, WordPerfect), compared
// with the peers' own readings; hostile inputs end neutrally.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uDocumentText.h"

using namespace DiskToolsTest;

namespace {

const std::string OfficeFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/office";

// The words of a text, in order; table rulers ("|") of antiword's layout
// are not words.
std::vector<std::string> Words(const std::string& AText)
{
    // AText stays untouched; the rulers are blanked in a copy. Blanking instead of erasing keeps
    // two cells apart: "a|b" gives the words a and b, not ab.
    std::string t = AText;
    for (char& c : t)
        if (c == '|')
            c = ' ';
    // Extraction splits on runs of white space, so a comparison of Words ignores wrapping, padding
    // and blank lines. Line layout therefore needs checks of its own in the tests.
    std::istringstream in(t);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Puts the signature test in front of the reader. Bytes that don't fit the extension end as
// dlFailed here, with AContent left as the caller passed it.
TDocumentLoad Load(const std::string& AExtension, const std::vector<std::uint8_t>& ABytes, TDocumentContent& AContent)
{
    const TDocumentParser parser = DocumentParserOfExtension(AExtension);
    if (!DocumentSignatureMatches(parser, ABytes.data(), ABytes.size()))
        return TDocumentLoad::dlFailed;
    return LoadDocument(parser, ABytes.data(), ABytes.size(), AContent);
}

// The expectation is not fatal, so after a failed load the caller still gets the text of whatever
// was read. Cleaning works on a copy of the lines: the returned text is cleaned, while AContent
// receives the lines as the reader made them.
std::string LoadedText(const std::string& AExtension, const std::vector<std::uint8_t>& ABytes,
                       TDocumentContent* AContent = nullptr)
{
    TDocumentContent content;
    EXPECT_EQ(Load(AExtension, ABytes, content), TDocumentLoad::dlLoaded) << AExtension;
    std::vector<std::string> lines = content.Lines;
    CleanDocumentLines(lines);
    if (AContent)
        *AContent = content;
    return JoinDocumentLines(lines);
}

// Unpacks the fixture into ADir and leaves sample.doc there, since the peers' tools are later run
// on the same file. A failed unpacking gives an empty vector, which callers have to check before
// they use offsets.
std::vector<std::uint8_t> SampleDoc(const TScratchDir& ADir)
{
    const std::string path = (ADir / "sample.doc").string();
    if (!Shell("xz -dc " + Q(OfficeFixtures + "/sample.doc.xz") + " > " + Q(path)))
        return {};
    return ReadFileBytes(path);
}

// The offset of the FIB in an OLE file: the WordDocument stream starts a
// sector with the Word magic A5EC (its nFib, 0x00C1 or more, varies by writer).
std::size_t FindFib(const std::vector<std::uint8_t>& ABytes)
{
    // The search starts behind the 512-byte OLE header, so 0 can't be a real offset and serves as
    // "not found". The 0x20 bytes kept free at the end cover the version read here and the flags
    // byte at 0x0B that a caller changes. The version is little-endian: bytes C1 00 give 0x00C1,
    // the lowest value accepted.
    for (std::size_t o = 512; o + 0x20 <= ABytes.size(); o += 512)
        if (ABytes[o] == 0xEC && ABytes[o + 1] == 0xA5 && (ABytes[o + 2] | ABytes[o + 3] << 8) >= 0xC1)
            return o;
    return 0;
}

}  // namespace

TEST(DocumentText, WordDocumentByLibreOfficeReadsAsAntiwordAndCatdoc)
{
    TScratchDir dir;
    const std::vector<std::uint8_t> doc = SampleDoc(dir);
    ASSERT_FALSE(doc.empty());
    TDocumentContent content;
    const std::string text = LoadedText("doc", doc, &content);
    EXPECT_NE(text.find("Grüße, naïve café – “quotes” and Ελληνικά текст."), std::string::npos) << text;
    for (const char* peer : {"antiword", "catdoc"}) {
        if (!HaveTool(peer))
            VELMORA_SKIP_MISSING() << "needs " << peer;
        EXPECT_EQ(Words(text), Words(Capture(std::string(peer) + " " + Q((dir / "sample.doc").string()) +
                                             " 2>/dev/null")))
            << peer;
    }
    // Three blank paragraphs between two became one blank line.
    EXPECT_NE(text.find("plain words.\n\nSecond paragraph"), std::string::npos) << text;
    // Lines as catdoc gives them: a table row a line, its cells by tabs,
    // and the paragraph after the table on its own line.
    if (!HaveTool("catdoc"))
        VELMORA_SKIP_MISSING() << "needs catdoc";
    // Drops blank lines and trims the rest, so the comparison with catdoc ignores the number of
    // blank lines but still sees where lines break and the tabs between cells.
    const auto lines = [](const std::string& AText) {
        std::vector<std::string> out;
        std::istringstream in(AText);
        for (std::string l; std::getline(in, l);)
            if (!TrimDocumentText(l).empty())
                out.push_back(std::string(TrimDocumentText(l)));
        return out;
    };
    const std::vector<std::string> peer = lines(Capture("catdoc " + Q((dir / "sample.doc").string()) + " 2>/dev/null"));
    EXPECT_EQ(lines(text), peer);
    // Looks in catdoc's own lines. Together with the equality above, this proves that the table
    // row was really part of the comparison and didn't go missing on both sides.
    EXPECT_NE(std::find(peer.begin(), peer.end(), "cell00\tcell01"), peer.end());
    ASSERT_TRUE(content.HasSummary);
    EXPECT_EQ(content.Summary.Title, "Quarterly Report");
    EXPECT_EQ(content.Summary.Author, "Ann Example");
    EXPECT_EQ(content.Summary.LastAuthor, "Bob Editor");
    EXPECT_EQ(content.Summary.AppName, "");  // LibreOffice writes none (olefile agrees)
    // 2021-03-04 05:06:07 is day 44259 after 1899-12-30; the template's
    // saved time 2013-12-23 23:15:00 stays (as olefile reads it).
    EXPECT_NEAR(content.Summary.Created, 44259 + (5 * 3600 + 6 * 60 + 7) / 86400.0, 1.0 / 86400);
    EXPECT_NEAR(content.Summary.LastSaved, 41631 + (23 * 3600 + 15 * 60) / 86400.0, 1.0 / 86400);
}

TEST(DocumentText, WordDocumentWithTheEncryptionFlagIsPasswordProtected)
{
    TScratchDir dir;
    std::vector<std::uint8_t> doc = SampleDoc(dir);
    const std::size_t fib = FindFib(doc);
    // Zero means that no FIB was found. Going on would change byte 0x0B of the OLE header instead
    // of the document's flags.
    ASSERT_GT(fib, 0u);
    // The flags word is little-endian, so its bit 8 is bit 0 of the second byte, at 0x0B. The OR
    // leaves the other flags as the writer set them.
    doc[fib + 0x0B] |= 0x01;  // fEncrypted: bit 8 of the FIB's flags word at 0x0A
    TDocumentContent content;
    // The changed byte lies behind the OLE signature, so the signature test still passes and the
    // answer comes from the reader itself.
    EXPECT_EQ(Load("doc", doc, content), TDocumentLoad::dlPasswordProtected);
    EXPECT_TRUE(content.Lines.empty());
    EXPECT_EQ(Load("dot", doc, content), TDocumentLoad::dlPasswordProtected);
}

TEST(DocumentText, SignatureTestByExtension)
{
    const std::vector<std::uint8_t> zip = {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0};
    // Six bytes of the eight-byte OLE signature; the cases that pass with them show that the test
    // doesn't ask for the last two.
    const std::vector<std::uint8_t> ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
    const std::vector<std::uint8_t> wpd = {0xFF, 'W', 'P', 'C', 16, 0};
    // The wri rows show which bytes count: 0x99 in the first place passes, but a 1 in the third
    // fails. Zip bytes pass for pdb, so for that extension a match says little about the content.
    struct TCase {
        const char* Extension;
        std::vector<std::uint8_t> Bytes;
        bool Passes;
    } cases[] = {
        {"doc", zip, false},  {"doc", ole, true},  {"dot", ole, true},  {"docx", zip, true}, {"docx", ole, false},
        {"odt", zip, true},   {"ods", zip, true},  {"odp", zip, true},  {"odt", wpd, false}, {"wpd", wpd, true},
        {"wpd", zip, false},  {"wri", {0x31, 0xBE, 0, 0}, true},        {"wri", {0x32, 0xBE, 0, 0}, true},
        {"wri", {0x99, 0xBE, 0, 0}, true},        {"wri", {0x31, 0xBE, 1, 0}, false},
        {"pdb", zip, true},   {"doc", {0x50, 0x4B, 0x03}, true},  // fewer than four bytes pass
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DocumentSignatureMatches(DocumentParserOfExtension(c.Extension), c.Bytes.data(), c.Bytes.size()),
                  c.Passes)
            << c.Extension << " " << c.Bytes.size();
    TDocumentContent content;
    // The same zip bytes through Load: the failed signature test becomes dlFailed before a reader
    // is called.
    EXPECT_EQ(Load("doc", zip, content), TDocumentLoad::dlFailed);
    EXPECT_EQ(DocumentAppNameOfExtension("wri"), "Windows Write Document");
    EXPECT_EQ(DocumentAppNameOfExtension("odp"), "OpenOffice Presentation");
    EXPECT_EQ(DocumentAppNameOfExtension("doc"), "");
}

TEST(DocumentText, WriteWordPerfectAndPalmDocumentsReadAsTheirPeers)
{
    TScratchDir dir;
    // Both magic numbers have to give the same text. The file is overwritten on the second pass.
    for (const char* magic : {"0xBE31", "0xBE32"}) {
        const std::string wri = (dir / "sample.wri").string();
        ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-wri.py") + " " + Q(wri) + " " + magic));
        const std::string text = LoadedText("wri", ReadFileBytes(wri));
        // Compared as a whole string, not by Words, so the single blank line and the plain line
        // break count too. LoadedText has already shrunk the blank paragraphs.
        EXPECT_EQ(text,
                  "First Write paragraph with some words.\n\nSecond paragraph after blank lines.\n"
                  "Café “quoted” text with a soft hyphen.")
            << magic;
    }

    const std::string wpd = (dir / "sample.wpd").string();
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-wpd.py") + " " + Q(wpd)));
    if (!HaveTool("wpd2text"))
        VELMORA_SKIP_MISSING() << "needs wpd2text (libwpd-tools)";
    const std::string wpdText = LoadedText("wpd", ReadFileBytes(wpd));
    EXPECT_EQ(Words(wpdText), Words(Capture("wpd2text " + Q(wpd))));
    // The word comparison above can't see paragraphs, so the blank line between them is checked
    // separately.
    EXPECT_NE(wpdText.find("with words.\n\nSecond"), std::string::npos) << wpdText;

    if (!HaveTool("txt2pdbdoc"))
        VELMORA_SKIP_MISSING() << "needs txt2pdbdoc";
    const std::string txt = (dir / "palm.txt").string(), pdb = (dir / "palm.pdb").string();
    WriteFileBytes(txt, std::vector<std::uint8_t>{});
    {
        std::string body;
        // The 400 lines come to 12,290 bytes, just over three times the 4,096 bytes of text a
        // PalmDoc record holds. The running number makes a lost, repeated or swapped record show
        // up as a difference in the words.
        for (int i = 0; i < 400; ++i)  // several compressed records
            body += "Palm line " + std::to_string(i) + " of the document.\n";
        WriteFileBytes(txt, std::vector<std::uint8_t>(body.begin(), body.end()));
    }
    ASSERT_TRUE(Shell("txt2pdbdoc -c Sample " + Q(txt) + " " + Q(pdb) + " >/dev/null"));
    const std::string pdbText = LoadedText("pdb", ReadFileBytes(pdb));
    const std::vector<std::uint8_t> original = ReadFileBytes(txt);
    EXPECT_EQ(Words(pdbText), Words(std::string(original.begin(), original.end())));
}

TEST(DocumentText, CleaningShrinksBlankRunsAndDropsPictureNames)
{
    // Blank runs are judged after picture names are gone: in "a", blank, picture, blank, "b" the
    // two blanks become neighbours and shrink to one. Blank lines at the start and end are
    // dropped, unless the text has nothing else. Joining puts a line feed between lines and none
    // after the last.
    struct TCase {
        std::vector<std::string> In;
        std::string Out;
    } cases[] = {
        {{"a", "", "", "", "b"}, "a\n\nb"},
        {{"a", "b", "", "", "", "", ""}, "a\nb"},
        {{"", "  ", "a"}, "a"},
        {{"a", "Pictures/10000201.png", "b"}, "a\nb"},
        {{"a", "Pictures/x.jpeg", "b"}, "a\nPictures/x.jpeg\nb"},  // a four-letter extension stays
        {{"a", "", "Pictures/1.png", "", "b"}, "a\n\nb"},
        {{"", "\t", " "}, "\n\t\n "},  // blank text stays as it was
    };
    for (const TCase& c : cases) {
        std::vector<std::string> lines = c.In;
        CleanDocumentLines(lines);
        EXPECT_EQ(JoinDocumentLines(lines), c.Out);
    }
    // The count is in characters, not bytes: the four Greek letters take eight bytes in UTF-8, and
    // two of them are the first four. A count beyond the text returns it whole.
    EXPECT_EQ(FirstCharacters("αβγδ", 2), "αβ");
    EXPECT_EQ(FirstCharacters("ab", 5), "ab");
}

TEST(DocumentText, HostileWordStreamsEndNeutrally)
{
    // A FIB of Word 97 with a piece table of three pieces; the table's
    // pieces are patched per case.
    auto make = [](const std::vector<std::uint32_t>& ACps, const std::vector<std::uint32_t>& AFcs,
                   std::uint32_t ACcpText, std::vector<std::uint8_t>& ATable) {
        std::vector<std::uint8_t> word(0x600, 0);
        auto put16 = [&](std::size_t o, std::uint16_t v) { word[o] = v & 0xFF, word[o + 1] = v >> 8; };
        auto put32 = [](std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put16(0, 0xA5EC);
        put16(2, 0x00C1);
        put16(0x0A, 0x0200);  // the 1Table stream
        put32(word, 0x4C, ACcpText);
        const char* text = "HelloWorld";
        std::memcpy(word.data() + 0x400, text, 10);
        // A marker byte, a four-byte length, the character positions, then eight bytes for each
        // piece. Two pieces take 1 + 4 + 12 + 16 = 33 bytes, and the length field holds 28,
        // leaving out the first five.
        ATable.assign(1 + 4 + 4 * ACps.size() + 8 * AFcs.size(), 0);
        ATable[0] = 0x02;
        put32(ATable, 1, static_cast<std::uint32_t>(ATable.size() - 5));
        for (std::size_t i = 0; i < ACps.size(); ++i)
            put32(ATable, 5 + 4 * i, ACps[i]);
        // A piece's file position sits two bytes into its eight-byte descriptor.
        for (std::size_t i = 0; i < AFcs.size(); ++i)
            put32(ATable, 5 + 4 * ACps.size() + 8 * i + 2, AFcs[i]);
        // Offset and length of the piece table within the table stream. The length is exactly the
        // stream's size, so a stream shorter by one byte is already too short.
        put32(word, 0x1A2, 0);
        put32(word, 0x1A6, static_cast<std::uint32_t>(ATable.size()));
        return word;
    };
    // With this bit set, the position holds twice the byte offset: 0x800 stands for 0x400, where
    // "HelloWorld" begins, and 0x80A for 0x405, the "W".
    const std::uint32_t c = 0x40000000u;  // compressed (8-bit) piece
    // A bad piece ends the text but keeps what came before it. Positions 0, 5, 2, 7 give "Hello",
    // and the third piece is not read though it would be valid alone; a piece of no length (5, 5)
    // ends it too. The last two cases claim far more characters than the stream holds and give
    // nothing, not the part that would fit.
    struct TCase {
        const char* Name;
        std::vector<std::uint32_t> Cps, Fcs;
        std::uint32_t CcpText;
        std::string Text;
    } cases[] = {
        {"two pieces", {0, 5, 10}, {c | 0x800, c | 0x80A}, 10, "HelloWorld"},
        {"a piece going back ends the text", {0, 5, 2, 7}, {c | 0x800, c | 0x80A, c | 0x800}, 10, "Hello"},
        {"a piece repeating its start", {0, 5, 5, 10}, {c | 0x800, c | 0x800, c | 0x80A}, 10, "Hello"},
        {"the text length cuts a piece", {0, 10}, {c | 0x800}, 4, "Hell"},
        {"a piece past the stream", {0, 5, 10}, {c | 0x800, c | 0xFFFFFF0}, 10, "Hello"},
        {"a huge character count", {0, 0xFFFFFFF0u}, {c | 0x800}, 0xFFFFFFF0u, ""},
        {"UTF-16 past the stream", {0, 0x7FFFFFFF}, {0x5F0}, 0x7FFFFFFF, ""},
    };
    for (const TCase& k : cases) {
        std::vector<std::uint8_t> table;
        const std::vector<std::uint8_t> word = make(k.Cps, k.Fcs, k.CcpText, table);
        std::string text;
        // Starts as true so that the check below proves the reader cleared it.
        bool encrypted = true;
        EXPECT_TRUE(ReadWordText(word.data(), word.size(), nullptr, 0, table.data(), table.size(), text, encrypted))
            << k.Name;
        EXPECT_FALSE(encrypted);
        EXPECT_EQ(text, k.Text) << k.Name;
    }
    // A Clx past its table stream, a missing table stream, a short stream.
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t> word = make({0, 5}, {c | 0x800}, 5, table);
    std::string text;
    bool encrypted = false;
    // The FIB still gives the full length of 21 bytes, but the stream passed has 20. Unlike a bad
    // piece, this fails the whole read.
    EXPECT_FALSE(ReadWordText(word.data(), word.size(), nullptr, 0, table.data(), table.size() - 1, text, encrypted));
    // The table is passed in the place of the other table stream. The flags word asks for 1Table,
    // so the reader must not fall back on it.
    EXPECT_FALSE(ReadWordText(word.data(), word.size(), table.data(), table.size(), nullptr, 0, text, encrypted));
    EXPECT_FALSE(ReadWordText(word.data(), 16, nullptr, 0, nullptr, 0, text, encrypted));
    // Truncated OLE files of the real document.
    TScratchDir dir;
    const std::vector<std::uint8_t> doc = SampleDoc(dir);
    for (const std::size_t n : {std::size_t{4}, std::size_t{512}, std::size_t{1536}, doc.size() / 2, doc.size() - 1}) {
        // The minimum also covers a fixture that could not be unpacked: doc.size() - 1 then wraps
        // to a huge number, and the cut becomes empty instead of running past the data.
        std::vector<std::uint8_t> cut(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(std::min(n, doc.size())));
        TDocumentContent content;
        (void)LoadDocument(TDocumentParser::dpMSWord, cut.data(), cut.size(), content);
    }
}

TEST(DocumentText, HostileWriteFilesEndNeutrally)
{
    std::vector<std::uint8_t> wri(200, 'x');
    wri[0] = 0x31, wri[1] = 0xBE, wri[2] = 0, wri[3] = 0;
    // Writes the end-of-text position, little-endian, at offset 14. It counts from the start of
    // the file, header included, so a value below 128 leaves no room for text.
    auto setFcMac = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wri[14 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::string text;
    setFcMac(0xFFFFFFFF);  // past the end: the text stops at the end of the file
    EXPECT_TRUE(ReadWriteText(wri.data(), wri.size(), text));
    // 200 bytes less the 128-byte header leave 72.
    EXPECT_EQ(text, std::string(72, 'x'));
    setFcMac(5);  // inside the header
    EXPECT_FALSE(ReadWriteText(wri.data(), wri.size(), text));
    EXPECT_FALSE(ReadWriteText(wri.data(), 100, text));
}
