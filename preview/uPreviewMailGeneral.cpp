/*
 * Reads mail files of four kinds (a single message, The Bat! index and message base, mbox) into
 * TMail records and fetches attachments from them. The container readers locate the messages by
 * signatures, lengths or "From " lines; ReadMail then has GMime parse the bytes, while the index
 * reader takes its header fields straight from the file. A mail's start and size in its container
 * are kept with it, and GetAttach uses them later to cut the same message out of the same bytes.
 * Numbers in the binary formats go through GetData, which yields zeros past the end.
 */
#include "preview/uPreviewMailGeneral.h"
#include "preview/uGLibHolders.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/ATxCodepages.h"

// Shared instances: the free functions and the container readers below call PreviewMailGeneral
// directly instead of holding a reader of their own.
const TPreviewMailGeneral PreviewMailGeneral;
const TPreviewMailSingle PreviewMailSingle;
const TPreviewMailTBN PreviewMailTBN;
const TPreviewMailTBB PreviewMailTBB;
const TPreviewMailThunderbird PreviewMailThunderbird;

namespace {

// ---- GMime plumbing ----------------------------------------------------------

void InitGMime()
{
    // Several entry points ask for this set-up; call_once runs it a single time and makes threads
    // that arrive meanwhile wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}


// Owns a string allocated by GLib, which must go back through g_free; copying is barred because
// two owners would free it twice. Str() turns null into an empty text, so code that has to tell
// the two apart looks at P.
struct TGString {
    char* P = nullptr;
    explicit TGString(char* AP) : P(AP) {}
    ~TGString() { g_free(P); }
    TGString(const TGString&) = delete;
    TGString& operator=(const TGString&) = delete;
    std::string Str() const { return P ? std::string(P) : std::string(); }
};

// Parser options whose fallback charsets for raw 8-bit header text are
// UTF-8 and then the ANSI code-page setting.
struct TMailParserOptions {
    GMimeParserOptions* P = nullptr;
    std::string Ansi;
    TMailParserOptions()
    {
        P = g_mime_parser_options_new();
        Ansi = GetAnsiCodePage();
        // GMime finds the end of the list by the closing nullptr.
        const char* charsets[] = {"UTF-8", Ansi.c_str(), nullptr};
        g_mime_parser_options_set_fallback_charsets(P, charsets);
    }
    ~TMailParserOptions() { g_mime_parser_options_free(P); }
    TMailParserOptions(const TMailParserOptions&) = delete;
    TMailParserOptions& operator=(const TMailParserOptions&) = delete;
};

// One parsed message; the bytes are copied into GMime's own stream.
struct TParsedMail {
    TMailParserOptions Options;
    TGObject<GMimeMessage> Message;

    explicit TParsedMail(TMailStream AStream)
    {
        InitGMime();
        // Message stays null for an empty stream, the same sign of failure the callers test after
        // a parse that gave nothing.
        if (AStream.empty())
            return;
        TGObject<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(AStream.data()), AStream.size()));
        TGObject<GMimeParser> parser(g_mime_parser_new_with_stream(stream.P));
        // This format expects headers from the first line, without an mbox envelope, so the mbox
        // reader strips that line before it comes here.
        g_mime_parser_set_format(parser.P, GMIME_FORMAT_MESSAGE);
        Message.P = g_mime_parser_construct_message(parser.P, Options.P);
    }
};

std::string TrimText(std::string AText)
{
    std::size_t b = 0, e = AText.size();
    // The cast matters: with a signed char the bytes of UTF-8 letters are negative and would be
    // trimmed as if they were blanks. Control characters go too, so a line feed, a tab and "Hi "
    // leave "Hi".
    while (b < e && static_cast<unsigned char>(AText[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ')
        --e;
    return AText.substr(b, e - b);
}

std::string OrEmpty(const char* AText) { return AText ? std::string(AText) : std::string(); }

std::string LowerAscii(std::string AText)
{
    // Changes A to Z alone, whatever the locale, so MIME names compare reliably and multi-byte
    // characters stay whole.
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// Every MIME part of the message in walking order: each part before its
// sub-parts, at most MaxMailParts. An attached message (message/rfc822) is
// one part: its own parts belong to it, not to this message.
std::vector<GMimeObject*> CollectParts(GMimeMessage* AMessage)
{
    // The pointers are borrowed from the message and are valid only while it lives.
    std::vector<GMimeObject*> result;
    GMimeObject* root = g_mime_message_get_mime_part(AMessage);
    if (!root)
        return result;
    // An explicit stack instead of recursion, so deeply nested multiparts cannot exhaust the call
    // stack.
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty() && result.size() < static_cast<std::size_t>(MaxMailParts)) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        result.push_back(part);
        if (GMIME_IS_MULTIPART(part)) {
            auto* multipart = GMIME_MULTIPART(part);
            const int count = g_mime_multipart_get_count(multipart);
            // Pushed last to first so that the first child is popped first: of children A and B, A
            // and its sub-parts come out before B.
            for (int i = count - 1; i >= 0; --i)
                if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
                    stack.push_back(child);
        }
    }
    return result;
}

// The file name of a part: a leaf part's (RFC 2231 and encoded words
// decoded by GMime), or an attached message's disposition or type name.
std::string PartFileName(GMimeObject* APart)
{
    // An empty result means that the part is no attachment. ReadMailRecord and GetAttachFromMail
    // both rely on this, which keeps their numbering of attachments the same.
    const char* name = nullptr;
    if (GMIME_IS_PART(APart))
        name = g_mime_part_get_filename(GMIME_PART(APart));
    else if (GMIME_IS_MESSAGE_PART(APart)) {
        name = g_mime_object_get_content_disposition_parameter(APart, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(APart, "name");
    }
    return name ? TrimText(name) : std::string();
}

std::string PartAttachmentId(GMimeObject* APart)
{
    if (const char* id = g_mime_object_get_header(APart, "X-Attachment-Id"))
        return TrimText(id);
    // Mailers that give inline pictures no X-Attachment-Id refer to them by
    // their Content-ID ("cid:" sources).
    if (const char* cid = g_mime_object_get_content_id(APart))
        return TrimText(cid);
    return {};
}

// A leaf part comes out with its transfer encoding (such as base64) undone, an attached message as
// its full source text, and a multipart as nothing. An empty result can mean a failure as well as
// empty content.
TMailBytes PartContent(GMimeObject* APart)
{
    TGObject<GMimeStream> out(g_mime_stream_mem_new());
    if (GMIME_IS_PART(APart)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(APart));
        if (!content)
            return {};
        if (g_mime_data_wrapper_write_to_stream(content, out.P) < 0)
            return {};
    } else if (GMIME_IS_MESSAGE_PART(APart)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(APart));
        if (!inner || g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.P) < 0)
            return {};
    } else
        return {};
    // The array belongs to the stream and goes with it, so the bytes are copied before out is
    // destroyed.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.P));
    if (!bytes || !bytes->data)
        return {};
    return TMailBytes(bytes->data, bytes->data + bytes->len);
}

std::string AddressText(InternetAddress* AAddress)
{
    // FALSE asks for readable text; TRUE would give names outside ASCII as encoded words.
    return TrimText(TGString(internet_address_to_string(AAddress, nullptr, FALSE)).Str());
}

std::string LangTextOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? std::string(ADefault) : AText;
}

bool ReadMailRecord(TMailStream AStream, TMail& AMail)
{
    // Cleared first, so a false result leaves an empty record and not the mail read before.
    PreviewMailGeneral.ClearMail(AMail);
    TParsedMail parsed(AStream);
    if (!parsed.Message.P)
        return false;
    GMimeMessage* message = parsed.Message.P;

    std::vector<std::string> from, to;
    if (InternetAddressList* list = g_mime_message_get_from(message))
        for (int i = 0, n = internet_address_list_length(list); i < n; ++i)
            from.push_back(AddressText(internet_address_list_get_address(list, i)));
    if (InternetAddressList* list = g_mime_message_get_to(message))
        for (int i = 0, n = internet_address_list_length(list); i < n; ++i)
            to.push_back(AddressText(internet_address_list_get_address(list, i)));
    const char* subject = g_mime_message_get_subject(message);
    const std::string sFrom = JoinMailTexts(from);
    const std::string sTo = JoinMailTexts(to);
    const std::string sTheme = subject ? TrimText(subject) : std::string();
    // A parsed message object alone does not prove that the bytes are a mail, so at least a
    // sender, a recipient or a subject must be there.
    if (TrimText(sFrom + sTo + sTheme).empty())
        return false;
    AMail.Header.sFrom = sFrom;
    AMail.Header.sTo = sTo;
    AMail.Header.sTheme = sTheme;

    for (GMimeObject* part : CollectParts(message)) {
        const std::string name = PartFileName(part);
        // A name makes any part an attachment, even text: a text/plain part named notes.txt is
        // listed here and does not become the body. Its place in Names is the number that
        // GetAttachFromMail expects.
        if (!name.empty()) {
            AMail.Attach.Names.push_back({PartAttachmentId(part), name});
            continue;
        }
        // Multiparts and attached messages without a name carry no body text of their own.
        if (!GMIME_IS_PART(part))
            continue;
        GMimeContentType* type = g_mime_object_get_content_type(part);
        if (!type || LowerAscii(OrEmpty(g_mime_content_type_get_media_type(type))) != "text")
            continue;
        const TMailBytes bytes = PartContent(part);
        const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
        // A later text part replaces an earlier one: of multipart/alternative
        // the richer (HTML) text, which comes last, is the body.
        AMail.Text.Body = TrimText(MailCharsetToUtf8(charset ? charset : "", reinterpret_cast<const char*>(bytes.data()),
                                                     bytes.size()));
        // Set together with Body, so that the flag describes the same part when a later one
        // replaces the text.
        AMail.Text.IsHtml = LowerAscii(OrEmpty(g_mime_content_type_get_media_subtype(type))) != "plain";
    }
    return true;
}

bool StartsWith(TMailStream AStream, std::size_t APos, const char* APrefix)
{
    const std::size_t n = std::strlen(APrefix);
    // APos is compared with the size first; otherwise the unsigned subtraction would wrap and let
    // a position past the end through.
    return APos <= AStream.size() && AStream.size() - APos >= n && std::memcmp(AStream.data() + APos, APrefix, n) == 0;
}

}  // namespace

// ---- Text helpers -------------------------------------------------------------

bool IsValidUtf8(const char* AData, std::size_t ASize)
{
    // Given a length, GLib also rejects text that contains zero bytes, so such data counts as not
    // UTF-8 here.
    return g_utf8_validate(AData, static_cast<gssize>(ASize), nullptr);
}

std::string AnsiToUtf8(const char* AData, std::size_t ASize)
{
    return Utf16ToUtf8(ConvertToUnicode(TATEncoding::vEncANSI, reinterpret_cast<const std::uint8_t*>(AData), ASize));
}

std::string MailCharsetToUtf8(const std::string& ACharset, const char* AData, std::size_t ASize)
{
    try {
        if (ASize == 0)
            return {};
        InitGMime();
        const std::string charset = TrimText(ACharset);
        if (!charset.empty()) {
            const std::string lower = LowerAscii(charset);
            // Valid UTF-8 under one of these labels needs no conversion; this also covers mails
            // that say us-ascii but hold UTF-8. Invalid bytes go on to the converter.
            if ((lower == "utf-8" || lower == "utf8" || lower == "us-ascii") && IsValidUtf8(AData, ASize))
                return std::string(AData, ASize);
            iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
            // iconv reports an unknown charset as -1, not as null. That case, and a conversion
            // that gives null, fall through to the guesses below: UTF-8 if valid, else the ANSI
            // code page.
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                char* converted = g_mime_iconv_strndup(cd, AData, ASize);
                g_mime_iconv_close(cd);
                if (converted) {
                    std::string result(converted);
                    g_free(converted);
                    return result;
                }
            }
        }
        if (IsValidUtf8(AData, ASize))
            return std::string(AData, ASize);
        return AnsiToUtf8(AData, ASize);
    } catch (...) {
        return {};
    }
}

// Turns raw header bytes into UTF-8 with the encoded words resolved: "=?UTF-8?B?SGk=?=" becomes
// "Hi". If the decoder gives null, the undecoded text is returned.
std::string DecodeMailHeaderText(const char* AData, std::size_t ASize)
{
    try {
        InitGMime();
        // The ANSI code pages keep ASCII, so the encoded words survive the
        // conversion of the raw bytes and then decode straight to UTF-8.
        const std::string text = IsValidUtf8(AData, ASize) ? std::string(AData, ASize) : AnsiToUtf8(AData, ASize);
        TMailParserOptions options;
        TGString decoded(g_mime_utils_header_decode_text(options.P, text.c_str()));
        return decoded.P ? decoded.Str() : text;
    } catch (...) {
        return {};
    }
}

std::string JoinMailTexts(const std::vector<std::string>& ATexts)
{
    if (ATexts.empty())
        return {};
    // The joining pattern comes from the language texts and takes two arguments, so the list is
    // folded pairwise: A and B give "A, B", and that with C gives "A, B, C".
    const std::string format = LangTextOr(Lang_s_PreviewMain[50], "%s, %s");
    std::string result = ATexts.front();
    for (std::size_t i = 1; i < ATexts.size(); ++i)
        result = FormatLangText(format, {result, ATexts[i]});
    return result;
}

TPreviewFileType MailFileTypeOfExtension(const std::string& AExtension)
{
    const std::string e = LowerAscii(AExtension);
    if (e == "eml" || e == "mbs" || e == "msg")
        return TPreviewFileType::ftSingleMail;
    if (e == "tbn")
        return TPreviewFileType::ftTheBatTBN;
    if (e == "tbb")
        return TPreviewFileType::ftTheBatTBB;
    // No extension makes the file merely a candidate; IsMailbox has to confirm it by content.
    if (e.empty())
        return TPreviewFileType::ftThunderbird;
    return TPreviewFileType::ftUnknown;
}

// ---- TPreviewMailGeneral --------------------------------------------------------

void TPreviewMailGeneral::ClearMail(TMail& Mail) const { Mail = TMail(); }

int TPreviewMailGeneral::AddMail(TMails& Mails) const
{
    try {
        Mails.emplace_back();
        // The index of the new, empty mail; -1 below means that it could not be added.
        return static_cast<int>(Mails.size()) - 1;
    } catch (...) {
        return -1;
    }
}

bool TPreviewMailGeneral::ReadMail(TMailStream aStream, TMail& Mail) const
{
    try {
        return ReadMailRecord(aStream, Mail);
    } catch (...) {
        // An exception may leave half a record, so it is emptied and false comes with an empty
        // mail in this case too.
        ClearMail(Mail);
        return false;
    }
}

bool TPreviewMailGeneral::ReadMail(TMailStream aStream, TMails& Mails, std::int64_t iStart, std::int64_t iSize) const
{
    try {
        // Built in a local record and moved in at the end, so a message that fails adds nothing to
        // the list.
        TMail mail;
        if (!ReadMailRecord(aStream, mail))
            return false;
        // The span of the message within its container, from which GetAttach cuts it again; for an
        // mbox it includes the envelope line.
        mail.Attach.iStart = iStart;
        mail.Attach.iSize = iSize;
        Mails.push_back(std::move(mail));
        return true;
    } catch (...) {
        return false;
    }
}

TMailBytes TPreviewMailGeneral::GetAttachFromMail(TMailStream aStream, int Number, bool ForTheBat) const
{
    // ForTheBat: The Bat! keeps some attachments beside its base and names
    // them in "X-Content-File:"; that file is on the machine the base came
    // from, never opened here, so such a part gives its own (empty) bytes.
    (void)ForTheBat;
    try {
        if (Number < 0)
            return {};
        // The message is parsed afresh for each attachment; nothing is kept from the earlier
        // reading.
        TParsedMail parsed(aStream);
        if (!parsed.Message.P)
            return {};
        // Counts named parts alone, in the same walking order as ReadMailRecord. With a text body,
        // a.jpg, an HTML body and b.pdf, Number 1 gives b.pdf. A number past the last one gives no
        // bytes.
        int counter = 0;
        for (GMimeObject* part : CollectParts(parsed.Message.P)) {
            if (PartFileName(part).empty())
                continue;
            if (counter++ == Number)
                return PartContent(part);
        }
        return {};
    } catch (...) {
        return {};
    }
}

TMailBytes TPreviewMailGeneral::GetBytes(TMailStream aStream, std::int64_t Start, std::int64_t Size) const
{
    try {
        if (Start < 0 || Size <= 0)
            return {};
        const auto total = static_cast<std::uint64_t>(aStream.size());
        const auto start = static_cast<std::uint64_t>(Start);
        // A start at or past the end leaves 0 available; the test comes before the subtraction
        // because that would wrap.
        const std::uint64_t available = start < total ? total - start : 0;
        // Small reads (integers) are padded with zeros; larger ones are cut
        // at the end of the stream.
        const std::uint64_t size = static_cast<std::uint64_t>(Size) <= 8
                                       ? static_cast<std::uint64_t>(Size)
                                       : std::min<std::uint64_t>(static_cast<std::uint64_t>(Size), available);
        // Filled with zeros first, so that the copy may be shorter. In a 10-byte stream, 4 bytes
        // from 8 give two real bytes and two zeros, while 20 bytes from 8 give just the two.
        TMailBytes result(static_cast<std::size_t>(size), 0);
        const std::uint64_t copy = std::min(size, available);
        if (copy > 0)
            std::memcpy(result.data(), aStream.data() + start, static_cast<std::size_t>(copy));
        return result;
    } catch (...) {
        return {};
    }
}

std::int64_t TPreviewMailGeneral::GetData(TMailStream aStream, std::int64_t Start, std::int64_t Count) const
{
    // More than 8 bytes do not fit the result. The answer 0 looks like a stored 0, so callers that
    // care check the position themselves.
    if (Count <= 0 || Count > 8)
        return 0;
    const TMailBytes bytes = GetBytes(aStream, Start, Count);
    std::uint64_t value = 0;
    // Little-endian: the last byte is taken first and shifted up, so 34 12 00 00 gives 0x1234. An
    // 8-byte value with its top bit set comes out negative, which is why lengths are cast to
    // unsigned by the callers.
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

// ---- Single message ---------------------------------------------------------------

void TPreviewMailSingle::PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted) const
{
    (void)AAborted;
    // The whole stream is the message, so its span is 0 to the size. The result is not used: a
    // failure shows as a list without a new mail.
    PreviewMailGeneral.ReadMail(aStream, Mails, 0, static_cast<std::int64_t>(aStream.size()));
}

bool TPreviewMailSingle::GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted) const
{
    (void)AAborted;
    return PreviewMailGeneral.ReadMail(aStream, Mail);
}

TMailBytes TPreviewMailSingle::GetAttach(TMailStream aStream, int Number) const
{
    return PreviewMailGeneral.GetAttachFromMail(aStream, Number, false);
}

// ---- The Bat! index (.tbn) ----------------------------------------------------------
//
// File header: bytes 0-5 FF 01 42 20 34 03; +280 u32 count of index records
// (signed; above 65 536 counts as 65 536); +284 u32 position P; at P + 16 a
// u32 position R of the first 64-byte index record. Record: bytes 0-6 the
// position H of the message's header block. Header block: +0 u32 length L;
// fields from +12, each u32 type, u32 length n, n bytes of text (6 from,
// 15 to, 13 subject, 1 attachment names one per line).

namespace {

constexpr std::uint8_t TbnSignature[6] = {0xFF, 0x01, 0x42, 0x20, 0x34, 0x03};
constexpr std::int64_t TbnCountOffset = 280;
constexpr std::int64_t TbnIndexPointerOffset = 284;
constexpr std::int64_t TbnFirstRecordOffset = 16;  // from the index pointer
constexpr std::int64_t TbnRecordBytes = 64;
constexpr std::int64_t TbnHeaderPositionBytes = 7;
constexpr std::int64_t TbnFieldsOffset = 12;  // from the header block
constexpr std::int64_t TbnMaxRecords = 65536;
// Bounds the work on a damaged header block that strings very many tiny fields together.
constexpr int TbnMaxFields = 513;
enum : std::int64_t { TbnFieldNames = 1, TbnFieldFrom = 6, TbnFieldSubject = 13, TbnFieldTo = 15 };

bool IsTbn(TMailStream AStream)
{
    return AStream.size() >= sizeof TbnSignature && std::memcmp(AStream.data(), TbnSignature, sizeof TbnSignature) == 0;
}

std::int64_t TbnRecordCount(TMailStream AStream)
{
    // Read as signed 32-bit, so FF FF FF FF is -1 and counts as 0 records; 100000 is lowered to
    // 65536.
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(PreviewMailGeneral.GetData(AStream, TbnCountOffset, 4)));
    return std::min<std::int64_t>(std::max<std::int32_t>(n, 0), TbnMaxRecords);
}

std::vector<std::string> SplitTextLines(const std::string& AText)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = AText.size();
        // Lines are trimmed and blank ones dropped, so a closing line break adds no empty
        // attachment name.
        std::string line = TrimText(AText.substr(start, end - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        if (end >= AText.size())
            break;
        // A carriage return with its line feed is one break of two bytes; either one alone is a
        // break of one byte.
        start = end + ((AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// The message of index record I; false when its header block fails.
bool ReadTbnRecord(TMailStream AStream, std::int64_t AFirstRecord, std::int64_t AIndex, TMail& AMail,
                   const TMailAborted& AAborted)
{
    PreviewMailGeneral.ClearMail(AMail);
    const auto size = static_cast<std::int64_t>(AStream.size());
    // AFirstRecord < 2^32 and AIndex < 2^16: no overflow.
    const std::int64_t record = AFirstRecord + TbnRecordBytes * AIndex;
    if (record + TbnRecordBytes - 1 > size)
        return false;
    // Seven bytes keep the value below 2^56, so adding the small offsets below cannot overflow.
    const std::int64_t h = PreviewMailGeneral.GetData(AStream, record, TbnHeaderPositionBytes);
    if (h < 0 || h > size - 8)
        return false;
    // A plausibility test before anything is decoded: a first field type outside 1 to 255 shows
    // that the position does not lead to a header block.
    const std::int64_t firstType = PreviewMailGeneral.GetData(AStream, h + TbnFieldsOffset, 4);
    if (firstType < 1 || firstType > 255)
        return false;
    const std::int64_t blockBytes = PreviewMailGeneral.GetData(AStream, h, 4);
    std::int64_t pos = h + TbnFieldsOffset;
    std::int64_t used = 0;
    for (int field = 0; field < TbnMaxFields; ++field) {
        // An abort keeps the fields read so far and the result is still true; ReadMailsOfJob and
        // ReadThumbnailMailOfJob ask the job again and then report failure.
        if (AAborted && AAborted())
            break;
        const std::int64_t type = PreviewMailGeneral.GetData(AStream, pos, 4);
        const std::int64_t n = PreviewMailGeneral.GetData(AStream, pos + 4, 4);
        // A zero type or length ends the fields, and so does running off the stream, where GetData
        // gives zeros. The order counts: once pos + 8 is known to fit, size - pos - 8 is not
        // negative and n can be compared with it without overflow.
        if (type == 0 || n == 0 || pos + 8 > size || n > size - pos - 8)
            break;
        const char* text = reinterpret_cast<const char*>(AStream.data() + pos + 8);
        switch (type) {
        case TbnFieldFrom: AMail.Header.sFrom = DecodeMailHeaderText(text, static_cast<std::size_t>(n)); break;
        case TbnFieldTo: AMail.Header.sTo = DecodeMailHeaderText(text, static_cast<std::size_t>(n)); break;
        case TbnFieldSubject: AMail.Header.sTheme = DecodeMailHeaderText(text, static_cast<std::size_t>(n)); break;
        case TbnFieldNames:
            // Several names may share one field, one per line. The id stays empty because the
            // field holds names alone.
            for (std::string& line : SplitTextLines(DecodeMailHeaderText(text, static_cast<std::size_t>(n))))
                AMail.Attach.Names.push_back({std::string(), std::move(line)});
            break;
        default: break;
        }
        // The 8 bytes of type and length count along with the text. In a block of length 50,
        // fields of 20 and 14 bytes bring used to 28 and then 50, where the loop ends.
        used += n + 8;
        pos += n + 8;
        if (used >= blockBytes)
            break;
    }
    return true;
}

std::int64_t TbnFirstRecord(TMailStream AStream)
{
    // Two steps: the header gives a position, and the u32 16 bytes after it is where the records
    // start. With 1000 in the header, the second read is at 1016.
    const std::int64_t p = PreviewMailGeneral.GetData(AStream, TbnIndexPointerOffset, 4);
    return PreviewMailGeneral.GetData(AStream, p + TbnFirstRecordOffset, 4);
}

}  // namespace

void TPreviewMailTBN::PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted) const
{
    try {
        if (!IsTbn(aStream))
            return;
        const std::int64_t count = TbnRecordCount(aStream);
        const std::int64_t first = TbnFirstRecord(aStream);
        // Records that point at the same header block (a damaged or hostile
        // index may point all of them at one) decode it once.
        std::map<std::int64_t, std::optional<TMail>> blocks;
        const auto size = static_cast<std::int64_t>(aStream.size());
        for (std::int64_t i = 0; i < count; ++i) {
            if (AAborted && AAborted())
                return;
            // The same position that ReadTbnRecord works out; it is needed here to learn the
            // header block before deciding whether to decode.
            const std::int64_t record = first + TbnRecordBytes * i;
            if (record + TbnRecordBytes - 1 > size)
                continue;
            const std::int64_t h = PreviewMailGeneral.GetData(aStream, record, TbnHeaderPositionBytes);
            auto it = blocks.find(h);
            if (it == blocks.end()) {
                TMail mail;
                // Stays empty when the block fails, and is stored like that, so a bad block is not
                // tried again for the next record that points at it.
                std::optional<TMail> read;
                if (ReadTbnRecord(aStream, first, i, mail, AAborted))
                    read = std::move(mail);
                it = blocks.emplace(h, std::move(read)).first;
            }
            // Copied and not moved, because a later record may need the cached mail again.
            if (it->second)
                Mails.push_back(*it->second);
        }
    } catch (...) {
    }
}

bool TPreviewMailTBN::GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted) const
{
    try {
        if (!IsTbn(aStream))
            return false;
        const std::int64_t count = TbnRecordCount(aStream);
        if (count <= 0)
            return false;
        // The last record is reached by its index, without decoding those before it; if it fails,
        // no earlier one is tried.
        return ReadTbnRecord(aStream, TbnFirstRecord(aStream), count - 1, Mail, AAborted);
    } catch (...) {
        return false;
    }
}

// ---- The Bat! message base (.tbb) ------------------------------------------------------
//
// File header: bytes 0-3 20 06 79 19; +4 u32 position of the first message
// header. Message header, 48 bytes: bytes 0-7 21 09 70 19 30 00 00 00;
// +36 u64 length m of the message that follows the header.

namespace {

constexpr std::uint8_t TbbSignature[4] = {0x20, 0x06, 0x79, 0x19};
constexpr std::uint8_t TbbMessageSignature[8] = {0x21, 0x09, 0x70, 0x19, 0x30, 0x00, 0x00, 0x00};
constexpr std::int64_t TbbFirstHeaderOffset = 4;
constexpr std::int64_t TbbHeaderBytes = 48;
constexpr std::int64_t TbbLengthOffset = 36;
constexpr int TbbMaxMessages = 65537;

bool IsTbb(TMailStream AStream)
{
    return AStream.size() >= sizeof TbbSignature && std::memcmp(AStream.data(), TbbSignature, sizeof TbbSignature) == 0;
}

// The message at header APos: its start and length (cut at the end of the
// stream); false when the header does not match or its length is 0.
bool TbbMessageAt(TMailStream AStream, std::int64_t APos, std::int64_t& AStart, std::int64_t& ASize)
{
    const auto size = static_cast<std::int64_t>(AStream.size());
    // The size is signed here, so for a stream shorter than a header the limit is negative and
    // each position is refused.
    if (APos < 0 || APos > size - TbbHeaderBytes)
        return false;
    if (std::memcmp(AStream.data() + APos, TbbMessageSignature, sizeof TbbMessageSignature) != 0)
        return false;
    // Taken as unsigned, so a huge length stays huge and is cut below instead of turning negative.
    const auto m = static_cast<std::uint64_t>(PreviewMailGeneral.GetData(AStream, APos + TbbLengthOffset, 8));
    if (m == 0)
        return false;
    AStart = APos + TbbHeaderBytes;
    // For a stream of 1000 bytes and a header at 900, the message starts at 948; a stated length
    // of 200 is cut to 52.
    ASize = static_cast<std::int64_t>(std::min<std::uint64_t>(m, static_cast<std::uint64_t>(size - AStart)));
    return true;
}

// The next header follows the message's full length; past the end of the
// stream the walk is over (-1).
std::int64_t TbbNextHeader(TMailStream AStream, std::int64_t APos)
{
    // Uses the stated length and not the cut one, so a message that runs past the end also ends
    // the walk.
    const auto m = static_cast<std::uint64_t>(PreviewMailGeneral.GetData(AStream, APos + TbbLengthOffset, 8));
    // Call this only for a position that TbbMessageAt has accepted: the header is then known to
    // fit and the subtraction cannot wrap.
    const auto rest = static_cast<std::uint64_t>(AStream.size()) - static_cast<std::uint64_t>(APos + TbbHeaderBytes);
    // Compared before it is added, so a huge length cannot overflow the sum. A header at 100 with
    // length 500 leads to 648; a message that ends exactly at the end has no successor.
    if (m >= rest)
        return -1;
    return APos + TbbHeaderBytes + static_cast<std::int64_t>(m);
}

// A view into the caller's bytes and not a copy, so it must not outlive them. A start outside the
// stream or a size of 0 or less gives an empty view, which the parser reports as no mail.
TMailStream SubStream(TMailStream AStream, std::int64_t AStart, std::int64_t ASize)
{
    const auto size = static_cast<std::int64_t>(AStream.size());
    if (AStart < 0 || AStart > size || ASize <= 0)
        return {};
    return AStream.subspan(static_cast<std::size_t>(AStart),
                           static_cast<std::size_t>(std::min<std::int64_t>(ASize, size - AStart)));
}

}  // namespace

void TPreviewMailTBB::PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted) const
{
    try {
        if (!IsTbb(aStream))
            return;
        std::int64_t pos = PreviewMailGeneral.GetData(aStream, TbbFirstHeaderOffset, 4);
        // Accepted lengths are at least 1, so pos grows by 49 or more a step and cannot circle;
        // the step limit bounds the number of messages.
        for (int step = 0; step < TbbMaxMessages && pos >= 0; ++step) {
            if (AAborted && AAborted())
                return;
            std::int64_t start = 0, size = 0;
            // Headers are found only through the one before, so a bad header ends the walk; the
            // mails read so far stay.
            if (!TbbMessageAt(aStream, pos, start, size))
                return;
            // A message without sender, recipients and subject is no mail;
            // the ones after it still are.
            PreviewMailGeneral.ReadMail(SubStream(aStream, start, size), Mails, start, size);
            pos = TbbNextHeader(aStream, pos);
        }
    } catch (...) {
    }
}

bool TPreviewMailTBB::GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted) const
{
    try {
        if (!IsTbb(aStream))
            return false;
        std::int64_t pos = PreviewMailGeneral.GetData(aStream, TbbFirstHeaderOffset, 4);
        // The walk just notes where each message lies, and the last one alone is parsed. -1 means
        // that none was found.
        std::int64_t lastStart = -1, lastSize = 0;
        for (int step = 0; step < TbbMaxMessages && pos >= 0; ++step) {
            if (AAborted && AAborted())
                return false;
            std::int64_t start = 0, size = 0;
            // A bad header ends the walk but not the thumbnail: the last good message before it is
            // used.
            if (!TbbMessageAt(aStream, pos, start, size))
                break;
            lastStart = start;
            lastSize = size;
            pos = TbbNextHeader(aStream, pos);
        }
        if (lastStart < 0)
            return false;
        return PreviewMailGeneral.ReadMail(SubStream(aStream, lastStart, lastSize), Mail);
    } catch (...) {
        return false;
    }
}

TMailBytes TPreviewMailTBB::GetAttach(TMailStream aStream, std::int64_t iStart, std::int64_t iSize, int Number) const
{
    // iStart and iSize are the values stored with the mail when it was read; Number then counts
    // within that message.
    return PreviewMailGeneral.GetAttachFromMail(SubStream(aStream, iStart, iSize), Number, true);
}

// ---- Mbox --------------------------------------------------------------------------------
//
// A message begins with a "From " line (the envelope) at the file's start or
// right after a line feed and runs to the next such line; "From" anywhere
// else (a "From:" header, a word in a body line) is message text.

namespace {

constexpr std::int64_t MboxSignatureWindowBytes = 8192;
constexpr std::int64_t MboxSearchBlockBytes = 0x20000;

// The message without its envelope line: GMime reads headers from the first
// line on.
TMailStream MboxMessageBytes(TMailStream APiece)
{
    // A piece without an envelope is already a plain message and passes unchanged.
    if (!StartsWith(APiece, 0, "From "))
        return APiece;
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(APiece.data(), '\n', APiece.size()));
    // An envelope with no line end has no message after it.
    if (!nl)
        return {};
    return APiece.subspan(static_cast<std::size_t>(nl - APiece.data()) + 1);
}

}  // namespace

std::int64_t TPreviewMailThunderbird::FindFromLine(TMailStream aStream, std::int64_t AStart) const
{
    const auto size = static_cast<std::int64_t>(aStream.size());
    if (AStart < 0 || AStart >= size)
        return -1;
    // The first line has no line feed before it, so the search below would miss it.
    if (AStart == 0 && StartsWith(aStream, 0, "From "))
        return 0;
    static constexpr char Needle[] = "\nFrom ";
    // Steps back one byte so that a line starting exactly at AStart is found by the line feed
    // before it.
    const std::int64_t from = AStart == 0 ? 0 : AStart - 1;
    // memmem works by length, so zero bytes in the data do not stop the search as they would with
    // strstr.
    const void* hit = memmem(aStream.data() + from, static_cast<std::size_t>(size - from), Needle, sizeof Needle - 1);
    if (!hit)
        return -1;
    // The position of the F, one past the line feed. For a letter, a line feed and "From ", a
    // search from 2 starts at 1, hits there and returns 2.
    return static_cast<const std::uint8_t*>(hit) - aStream.data() + 1;
}

bool TPreviewMailThunderbird::IsMailbox(TMailStream aStream) const
{
    // The five extra bytes let a "From " that starts exactly at the window's last allowed
    // position, 8192, be seen whole. ReadMailFileOfJob fetches that many bytes for this test.
    const TMailStream head = aStream.first(std::min<std::size_t>(aStream.size(), MboxSignatureWindowBytes + 5));
    const std::int64_t first = FindFromLine(head, 0);
    return first >= 0 && first <= MboxSignatureWindowBytes;
}

void TPreviewMailThunderbird::PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted) const
{
    try {
        if (!IsMailbox(aStream))
            return;
        const auto size = static_cast<std::int64_t>(aStream.size());
        std::int64_t boundary = FindFromLine(aStream, 0);
        while (boundary >= 0) {
            if (AAborted && AAborted())
                return;
            // Searched in blocks so that an abort is seen within a large
            // message too.
            std::int64_t next = -1;
            // Starts one past the current boundary so that the same line is not found again.
            for (std::int64_t from = boundary + 1; from < size; from += MboxSearchBlockBytes) {
                // Blocks overlap by five bytes, the length of "From ", so a line that begins near
                // the end of a block is still seen whole; the step back in FindFromLine covers a
                // line feed that lies in the block before.
                const std::int64_t blockEnd = std::min(size, from + MboxSearchBlockBytes + 5);
                next = FindFromLine(aStream.first(static_cast<std::size_t>(blockEnd)), from);
                if (next >= 0 || (AAborted && AAborted()))
                    break;
            }
            // The last message has no following envelope and runs to the end of the stream.
            const std::int64_t end = next >= 0 ? next : size;
            const TMailStream piece = SubStream(aStream, boundary, end - boundary);
            // GMime gets the piece without its envelope, but the stored span includes it, and
            // GetAttach strips it again. A piece that is no mail adds nothing and the walk goes
            // on.
            PreviewMailGeneral.ReadMail(MboxMessageBytes(piece), Mails, boundary, end - boundary);
            boundary = next;
        }
    } catch (...) {
    }
}

bool TPreviewMailThunderbird::GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted) const
{
    try {
        if (!IsMailbox(aStream))
            return false;
        std::int64_t last = FindFromLine(aStream, 0);
        // Passes over the envelopes without parsing; when the search gives -1, last still holds
        // the final one. next + 1 moves the search off the line just found.
        for (std::int64_t next = last; next >= 0; next = FindFromLine(aStream, next + 1)) {
            if (AAborted && AAborted())
                return false;
            last = next;
        }
        const TMailStream piece = SubStream(aStream, last, static_cast<std::int64_t>(aStream.size()) - last);
        // The final message alone is parsed; if it has no usable headers there is no thumbnail, as
        // earlier ones are not tried.
        return PreviewMailGeneral.ReadMail(MboxMessageBytes(piece), Mail);
    } catch (...) {
        return false;
    }
}

TMailBytes TPreviewMailThunderbird::GetAttach(TMailStream aStream, std::int64_t iStart, std::int64_t iSize,
                                              int Number) const
{
    // Takes the same two steps as PreviewFile, cutting the span and then dropping the envelope, so
    // that the parts are numbered as they were in the list.
    return PreviewMailGeneral.GetAttachFromMail(MboxMessageBytes(SubStream(aStream, iStart, iSize)), Number, false);
}
