// The mail readers against messages written by real writers (Python's email
// package, mailbox module, git format-patch, mpack) and read by independent
// readers (Python's parser, munpack, ripmime); The Bat! files built from
// their layouts by a script; hostile and malformed input.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "preview/MailTestSupport.h"
#include "preview/uPreviewMailGeneral.h"

using namespace MailTest;

namespace {

// Runs the reader for one container kind on a fresh list. An unknown kind has no reader and gives
// an empty list, the same result as a file that its reader refuses.
TMails ReadAll(TPreviewFileType AType, const std::vector<std::uint8_t>& AData)
{
    TMails mails;
    switch (AType) {
    case TPreviewFileType::ftSingleMail: PreviewMailSingle.PreviewFile(AData, mails); break;
    case TPreviewFileType::ftTheBatTBN: PreviewMailTBN.PreviewFile(AData, mails); break;
    case TPreviewFileType::ftTheBatTBB: PreviewMailTBB.PreviewFile(AData, mails); break;
    case TPreviewFileType::ftThunderbird: PreviewMailThunderbird.PreviewFile(AData, mails); break;
    case TPreviewFileType::ftUnknown: break;
    }
    return mails;
}

// Keeps the order of the messages, so one comparison checks their number, order and subjects.
std::vector<std::string> Subjects(const TMails& AMails)
{
    std::vector<std::string> s;
    for (const TMail& m : AMails)
        s.push_back(m.Header.sTheme);
    return s;
}

}  // namespace

TEST(PreviewMail, MessagesOfPythonsEmailPackageReadAsPythonsParserReadsThem)
{
    TScratchDir dir("mail");
    const std::string folder = dir.Path().string();
    if (!Generate("make_messages.py", folder))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3 with its email package";
    // Several records speak of the same message, so each file is read and parsed once. Its bytes
    // are kept beside the result because GetAttach decodes from the original data, not from the
    // parsed mail.
    std::map<std::string, TMails> read;
    std::map<std::string, std::vector<std::uint8_t>> data;
    int checked = 0;
    // A record begins with its kind and the file name; the meaning of the fields after them
    // depends on the kind. Using at() turns a short record into a test failure instead of a bad
    // read.
    for (const auto& r : ReadRecords(folder + "/expect.tsv")) {
        const std::string& name = r.at(1);
        SCOPED_TRACE(name + " " + r.at(0));
        if (!read.count(name)) {
            data[name] = ReadFileBytes(folder + "/" + name);
            read[name] = ReadAll(TPreviewFileType::ftSingleMail, data[name]);
        }
        const TMails& mails = read[name];
        ASSERT_EQ(mails.size(), 1u);
        const TMail& m = mails[0];
        if (r[0] == "mail") {
            EXPECT_EQ(m.Header.sFrom, r.at(2));
            EXPECT_EQ(m.Header.sTo, r.at(3));
            EXPECT_EQ(m.Header.sTheme, r.at(4));
            EXPECT_EQ(m.Text.IsHtml, r.at(5) == "1");
            // A single message is its own container, so its range is the whole file.
            EXPECT_EQ(m.Attach.iStart, 0);
            EXPECT_EQ(m.Attach.iSize, static_cast<std::int64_t>(data[name].size()));
        } else if (r[0] == "body") {
            EXPECT_EQ(m.Text.Body, r.at(2));
        } else if (r[0] == "attach") {
            const int n = std::stoi(r.at(2));
            // This has to stop the test before Names is indexed with a number taken from the
            // records.
            ASSERT_LT(n, static_cast<int>(m.Attach.Names.size()));
            EXPECT_EQ(m.Attach.Names[n].Text, r.at(3));
            EXPECT_EQ(m.Attach.Names[n].ID, r.at(4));
            // The attachment is compared as hex text, as raw bytes could contain the tabs and line
            // ends that separate the records.
            EXPECT_EQ(Hex(PreviewMailSingle.GetAttach(data[name], n)), r.at(5));
        }
        ++checked;
    }
    // Without a minimum, an empty or shortened record file would let the test pass with nothing
    // compared.
    EXPECT_GE(checked, 14);
    // Numbers past the last attachment give nothing.
    EXPECT_TRUE(PreviewMailSingle.GetAttach(data["attach.eml"], 3).empty());
    EXPECT_TRUE(PreviewMailSingle.GetAttach(data["attach.eml"], -1).empty());
}

TEST(PreviewMail, AttachmentsPackedByMpackEqualWhatMunpackAndRipmimeUnpack)
{
    if (!HaveTool("mpack") || !HaveTool("munpack") || !HaveTool("ripmime"))
        VELMORA_SKIP_MISSING() << "needs mpack, munpack (package mpack) and ripmime";
    TScratchDir dir("mpack");
    const std::string f = dir.Path().string();
    // The formula spreads over all byte values, beyond what plain text could carry, so the content
    // has to survive a transfer encoding. Byte 1 is 7919 >> 3 = 989, cut to 221.
    std::vector<std::uint8_t> payload(70000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
    WriteFileBytes(f + "/payload.bin", payload);
    ASSERT_TRUE(Shell("cd " + Q(f) + " && mpack -s 'packed by mpack' -o msg.eml payload.bin >/dev/null 2>&1"));
    // The commands are chained, so a failure of either unpacker ends the test here and not later
    // as a puzzling difference in content.
    ASSERT_TRUE(Shell("mkdir -p " + Q(f + "/mu") + " " + Q(f + "/rip") + " && munpack -q -C " + Q(f + "/mu") + " " +
                      Q(f + "/msg.eml") + " >/dev/null 2>&1 && ripmime -i " + Q(f + "/msg.eml") + " -d " +
                      Q(f + "/rip") + " >/dev/null 2>&1"));
    const std::vector<std::uint8_t> msg = ReadFileBytes(f + "/msg.eml");
    const TMails mails = ReadAll(TPreviewFileType::ftSingleMail, msg);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header.sTheme, "packed by mpack");
    ASSERT_EQ(mails[0].Attach.Names.size(), 1u);
    EXPECT_EQ(mails[0].Attach.Names[0].Text, "payload.bin");
    const std::vector<std::uint8_t> ours = PreviewMailSingle.GetAttach(msg, 0);
    // The first comparison proves the decoding right by itself. The other two show that
    // independent tools agree on the same message file.
    EXPECT_EQ(ours, payload);
    EXPECT_EQ(ours, ReadFileBytes(f + "/mu/payload.bin"));
    EXPECT_EQ(ours, ReadFileBytes(f + "/rip/payload.bin"));
}

TEST(PreviewMail, MboxesOfPythonAndGitListWhatPythonsMailboxLists)
{
    TScratchDir dir("mbox");
    const std::string folder = dir.Path().string();
    if (!Generate("make_mbox.py", folder))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3 and git";
    // The same checks run on both mailboxes, but only the one written by Python has the attachment
    // examined further down.
    for (const char* name : {"python", "gitpatch"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> data = ReadFileBytes(folder + "/" + name);
        const TMails mails = ReadAll(TPreviewFileType::ftThunderbird, data);
        const auto expect = ReadRecords(folder + "/" + name + ".expect");
        ASSERT_FALSE(expect.empty());
        // The first record carries the number of messages behind a prefix of six characters. It is
        // asserted because the loop below pairs records with messages.
        ASSERT_EQ(std::to_string(mails.size()), expect[0][0].substr(6));
        // Record 0 is the count, so record i describes message i - 1.
        for (std::size_t i = 1; i < expect.size(); ++i) {
            const TMail& m = mails.at(i - 1);
            EXPECT_EQ(m.Header.sFrom, expect[i].at(2));
            EXPECT_EQ(m.Header.sTo, expect[i].at(3));
            EXPECT_EQ(m.Header.sTheme, expect[i].at(4));
            // Each message's range starts at its envelope line and the next
            // one's follows it.
            EXPECT_EQ(std::string(data.begin() + m.Attach.iStart, data.begin() + m.Attach.iStart + 5), "From ");
            // The ranges join without a gap or overlap. The last message has no successor to
            // compare with.
            if (i + 1 < expect.size())
                EXPECT_EQ(m.Attach.iStart + m.Attach.iSize, mails.at(i).Attach.iStart);
        }
        // The thumbnail of a mailbox is its last message, filled into the caller's mail.
        TMail last;
        ASSERT_TRUE(PreviewMailThunderbird.GetThumbnail(data, last));
        EXPECT_EQ(last.Header.sTheme, mails.back().Header.sTheme);
        if (std::string(name) == "python") {
            const TMail& withFile = mails.at(4);
            ASSERT_EQ(withFile.Attach.Names.size(), 1u);
            std::vector<std::uint8_t> blob;
            // The length 9 is given because the text starts with a NUL, where a plain literal
            // would end. The literal is split since "\x01b" would be read as one longer hex
            // escape. Fifty copies make 450 bytes.
            for (int k = 0; k < 50; ++k)
                for (const char c : std::string("\x00\x01" "binary\xff", 9))
                    blob.push_back(static_cast<std::uint8_t>(c));
            // In a mailbox the attachment number counts within one message, so the call also needs
            // that message's start and size from the list.
            EXPECT_EQ(PreviewMailThunderbird.GetAttach(data, withFile.Attach.iStart, withFile.Attach.iSize, 0), blob);
            // Body text about a line starting with "From" stays in the first message and does not
            // split it.
            EXPECT_FALSE(mails.at(0).Text.Body.find("From the start of a line") == std::string::npos);
        }
    }
}

TEST(PreviewMail, MboxMessagesBeginOnlyAtFromLines)
{
    // Each sample has an envelope line "From " without a colon and then a "From:" header. Only the
    // first kind is a boundary, and the second sample adds "From " twice inside a body line.
    const std::string tiny1 = "From a@x Mon Jan  1 00:00:00 2024\nFrom: a@x\nSubject: one\n\nhi\n";
    const std::string tiny2 = "From b@x Mon Jan  1 00:00:00 2024\nFrom: b@x\nSubject: two\n\nsaid From here on, From x\n";
    const std::string crlf = "From c@x Mon Jan  1 00:00:00 2024\r\nFrom: c@x\r\nSubject: three\r\n\r\nx\r\n";
    // The 8192 pair below checks where the search for the first message ends: 8191 filler bytes
    // and a line end put the envelope at 8192, which is found. One byte more and the file gives no
    // mail, though the message itself is whole.
    struct Case {
        const char* Name;
        std::string Data;
        std::vector<std::string> Subjects;
        bool Thumbnail = true;  // the last piece alone gives a mail
    } cases[] = {
        {"two tiny messages stay apart", tiny1 + tiny2, {"one", "two"}},
        {"CRLF lines", crlf + crlf, {"three", "three"}},
        {"first From line at 8192 counts", std::string(8191, 'x') + "\n" + tiny1, {"one"}},
        {"first From line at 8193 does not", std::string(8192, 'x') + "\n" + tiny1, {}},
        {"From inside a line is no boundary", "xx From a@x\n" + tiny1, {"one"}},
        {"no From line at all", "From: a@x\nSubject: no envelope\n\nbody\n", {}},
        {"truncated in the headers", tiny1 + "From b@x Mon\nFrom: b@", {"one"}, false},
        {"envelope line without end", "From a@x", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = Bytes(c.Data);
        EXPECT_EQ(Subjects(ReadAll(TPreviewFileType::ftThunderbird, data)), c.Subjects);
        TMail last;
        // The list and the thumbnail can differ. With the headers cut off in the second message,
        // the list still has the first, but the thumbnail looks at the last piece alone and fails.
        EXPECT_EQ(PreviewMailThunderbird.GetThumbnail(data, last), !c.Subjects.empty() && c.Thumbnail);
        if (!c.Subjects.empty() && c.Thumbnail)
            EXPECT_EQ(last.Header.sTheme, c.Subjects.back());
    }
}

TEST(PreviewMail, TheBatBasesAndIndexesBuiltFromTheirLayouts)
{
    TScratchDir dir("thebat");
    const std::string f = dir.Path().string();
    if (!Generate("make_thebat.py", f))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3";
    // The message without any header is skipped; the walk goes on.
    const auto base = ReadFileBytes(f + "/base.tbb");
    // Three subjects come from a base that also holds a message without a header, so a bad entry
    // costs only itself.
    const TMails mails = ReadAll(TPreviewFileType::ftTheBatTBB, base);
    EXPECT_EQ(Subjects(mails), (std::vector<std::string>{"first", "stored attachment", "last"}));
    // The count is asserted because the checks below index into the list.
    ASSERT_EQ(mails.size(), 3u);
    // An empty part whose X-Content-File names a local file gives empty
    // bytes: the file is never read.
    ASSERT_EQ(mails[1].Attach.Names.size(), 1u);
    // The name is still listed, so a user sees that an attachment exists, although its bytes are
    // not in the base.
    EXPECT_EQ(mails[1].Attach.Names[0].Text, "secret.txt");
    EXPECT_TRUE(PreviewMailTBB.GetAttach(base, mails[1].Attach.iStart, mails[1].Attach.iSize, 0).empty());
    EXPECT_EQ(mails[1].Text.Body, "body with a stored attachment");
    // The range starts at the message's own first header, past anything the base stores in front
    // of it. GetAttach is given this range and can parse it as an ordinary message.
    EXPECT_EQ(std::string(base.begin() + mails[0].Attach.iStart, base.begin() + mails[0].Attach.iStart + 6), "From: ");
    TMail last;
    ASSERT_TRUE(PreviewMailTBB.GetThumbnail(base, last));
    EXPECT_EQ(last.Header.sTheme, "last");

    // A chain broken in the middle lists the messages before the break.
    EXPECT_EQ(Subjects(ReadAll(TPreviewFileType::ftTheBatTBB, ReadFileBytes(f + "/broken.tbb"))),
              (std::vector<std::string>{"first", "last"}));

    const auto fields = ReadFileBytes(f + "/fields.tbn");
    const TMails index = ReadAll(TPreviewFileType::ftTheBatTBN, fields);
    ASSERT_EQ(index.size(), 2u);  // the third record points past the end
    EXPECT_EQ(index[0].Header.sFrom, "Анна <anna@example.org>");
    EXPECT_EQ(index[0].Header.sTo, "Привет <bob@example.org>");
    EXPECT_EQ(index[0].Header.sTheme, "Café crème");  // raw bytes in the ANSI setting (Windows-1252)
    // The index knows the names of attachments but holds no message text, so the body stays empty.
    ASSERT_EQ(index[0].Attach.Names.size(), 2u);
    EXPECT_EQ(index[0].Attach.Names[1].Text, "photo.jpg");
    EXPECT_TRUE(index[0].Text.Body.empty());
    // The block length is never reached: the 513th field is the last read.
    EXPECT_EQ(index[1].Header.sTheme, "s513");
    // A list with entries does not promise a thumbnail: this index gave two mails above and still
    // has none to show.
    EXPECT_FALSE(PreviewMailTBN.GetThumbnail(fields, last));

    const auto capped = ReadFileBytes(f + "/capped.tbn");
    // The list stops at 65536 entries, which bounds the memory that one index file can take. The
    // thumbnail works on such a file too.
    EXPECT_EQ(ReadAll(TPreviewFileType::ftTheBatTBN, capped).size(), 65536u);
    ASSERT_TRUE(PreviewMailTBN.GetThumbnail(capped, last));
    EXPECT_EQ(last.Header.sTheme, "same");
    const auto zero = ReadFileBytes(f + "/zero.tbn");
    // An index that yields no mails must make both calls end quietly, the list empty and the
    // thumbnail false.
    EXPECT_TRUE(ReadAll(TPreviewFileType::ftTheBatTBN, zero).empty());
    EXPECT_FALSE(PreviewMailTBN.GetThumbnail(zero, last));
    // Signatures: each reader refuses the other's files.
    EXPECT_TRUE(ReadAll(TPreviewFileType::ftTheBatTBN, base).empty());
    EXPECT_TRUE(ReadAll(TPreviewFileType::ftTheBatTBB, fields).empty());
}

TEST(PreviewMail, HeaderTextDecodesEncodedWordsStraightToUnicode)
{
    // The cases cover both encodings, B and Q, in several charsets, and plain text after an
    // encoded word. Unencoded bytes stay as they are if they form valid UTF-8; a lone E9 does not,
    // so it is taken as Windows-1252. An unknown charset loses only the conversion: "QUJD" still
    // gives "ABC".
    struct Case {
        std::string Raw, Want;
    } cases[] = {
        {"=?utf-8?B?0JDQvdC90LA=?=", "Анна"},
        {"=?koi8-r?B?8NLJ18XU?= world", "Привет world"},
        {"=?windows-1251?Q?=CF=F0=E8?=", "При"},
        {"=?iso-8859-2?Q?=A3=F3d=BC?=", "Łódź"},
        {"plain ascii", "plain ascii"},
        {"already UTF-8 \xC3\xA9", "already UTF-8 é"},
        {"caf\xE9", "café"},
        {"=?bogus-charset?B?QUJD?=", "ABC"},
    };
    // The length is passed along with the pointer, so the text is not bound to end at a NUL.
    for (const Case& c : cases)
        EXPECT_EQ(DecodeMailHeaderText(c.Raw.data(), c.Raw.size()), c.Want) << c.Raw;
}

TEST(PreviewMail, MalformedMessagesGiveWhatWasReadWithoutCrashing)
{
    // 100 000 parts: read, with the walk capped.
    std::string many = "From: a@x\nSubject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
    // Every part has its own name and a body of one letter, so the cost lies in the number of
    // parts and not in their size.
    for (int i = 0; i < 100000; ++i)
        many += "--b\nContent-Type: text/plain; name=p" + std::to_string(i) + ".txt\n\nx\n";
    many += "--b--\n";
    // The clock starts once the text is built, so only reading counts towards the time limit.
    const auto start = std::chrono::steady_clock::now();
    TMails mails = ReadAll(TPreviewFileType::ftSingleMail, Bytes(many));
    ASSERT_EQ(mails.size(), 1u);
    // The list ends one short of MaxMailParts, far below the 100 000 parts present.
    EXPECT_EQ(mails[0].Attach.Names.size(), static_cast<std::size_t>(MaxMailParts - 1));
    // Part 9000 lies below the cap and can be fetched. The line end before a boundary belongs to
    // the boundary, so the body is "x" alone.
    EXPECT_EQ(PreviewMailSingle.GetAttach(Bytes(many), 9000), Bytes("x"));
    // The limit is generous for a slow machine, yet it catches work that grows with the square of
    // the number of parts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // What decides is a header: with one, a broken body still gives one mail, and without any
    // there is none. The NUL case passes an explicit length because the string would otherwise end
    // at its first NUL.
    struct Case {
        const char* Name;
        std::string Data;
        bool IsMail;
    } cases[] = {
        {"boundary never closed", "From: a@x\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\n\nbody", true},
        {"boundary missing", "From: a@x\nContent-Type: multipart/mixed\n\nbody\n", true},
        {"nesting deeper than the parser goes",
         [] {
             std::string s = "From: a@x\n";
             for (int i = 0; i < 3000; ++i)
                 s += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
             return s;
         }(),
         true},
        {"broken base64", "From: a@x\nContent-Transfer-Encoding: base64\n\n!!!***", true},
        {"no header at all", "just text", false},
        {"nothing", "", false},
        {"NUL bytes", std::string("From: a\0@x\nSubject: \0\0\n\n\0", 26), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadAll(TPreviewFileType::ftSingleMail, Bytes(c.Data)).size(), c.IsMail ? 1u : 0u);
        // What a damaged message gives as its first attachment is left open. The bound only
        // demands that the call returns and doesn't produce more than such small inputs could
        // hold.
        EXPECT_TRUE(PreviewMailSingle.GetAttach(Bytes(c.Data), 0).size() < 100);
    }
}

TEST(PreviewMail, ContainerKindByExtensionAndIntegerReads)
{
    // The extension comes without its dot and in any letter case. None at all means a mailbox,
    // since such files usually have no extension.
    EXPECT_EQ(MailFileTypeOfExtension(""), TPreviewFileType::ftThunderbird);
    EXPECT_EQ(MailFileTypeOfExtension("EML"), TPreviewFileType::ftSingleMail);
    EXPECT_EQ(MailFileTypeOfExtension("msg"), TPreviewFileType::ftSingleMail);
    EXPECT_EQ(MailFileTypeOfExtension("tbn"), TPreviewFileType::ftTheBatTBN);
    EXPECT_EQ(MailFileTypeOfExtension("tbb"), TPreviewFileType::ftTheBatTBB);
    EXPECT_EQ(MailFileTypeOfExtension("txt"), TPreviewFileType::ftUnknown);
    const auto data = Bytes("\x01\x02\x03");
    // Integers are read lowest byte first, and bytes past the end count as zero: 01 02 03 and a
    // missing fourth give 0x030201. A start beyond the data gives 0.
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 0, 4), 0x030201);
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 2, 8), 3);
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 10, 4), 0);
    // A short request is filled with zeros to the length asked for: two bytes exist from position
    // 1 and two are added. Callers can then decode fixed-size fields without checking the size.
    EXPECT_EQ(PreviewMailGeneral.GetBytes(data, 1, 4), Bytes(std::string("\x02\x03\0\0", 4)));
    // A hostile length allocates nothing beyond the stream.
    EXPECT_EQ(PreviewMailGeneral.GetBytes(data, 1, std::int64_t(1) << 60).size(), 2u);
}
