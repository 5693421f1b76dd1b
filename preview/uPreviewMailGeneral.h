// The mail readers: a single MIME message, The Bat! message-base index
// (.tbn, headers only) and message base (.tbb), and mbox mailboxes. Each
// turns the bytes of a found mail file, held whole in memory, into a list of
// messages (sender, recipients, subject, body, attachment names, and the
// message's byte range so that an attachment can be extracted later).
// MIME parsing, encoded words and charsets are GMime's.
//
// Threads: the readers keep no state (every call makes its own parser), so
// any thread may call them; a long walk stops when AAborted answers true.
// Everything they read is hostile: offsets and lengths are checked against
// the buffer, walks are capped, and nothing a file names is ever opened.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

using TMailStream = std::span<const std::uint8_t>;
using TMailBytes = std::vector<std::uint8_t>;
// Asked between steps of a long walk; true stops it (what was read stays).
using TMailAborted = std::function<bool()>;

struct TMailHeader {
    std::string sFrom;
    std::string sTo;
    std::string sTheme;  // the subject
};

struct TMailText {
    std::string Body;  // UTF-8
    bool IsHtml = false;
};

struct TMailAttachName {
    std::string ID;    // X-Attachment-Id, else the Content-ID without <>
    std::string Text;  // the attachment's file name
};

struct TMailAttach {
    std::int64_t iStart = 0;  // where the message's bytes begin in the container
    std::int64_t iSize = 0;
    std::vector<TMailAttachName> Names;  // in part order
};

struct TMail {
    TMailHeader Header;
    TMailText Text;
    TMailAttach Attach;
};
using TMails = std::vector<TMail>;

enum class TPreviewFileType { ftUnknown, ftSingleMail, ftTheBatTBN, ftTheBatTBB, ftThunderbird };

// The container kind of a lower-case extension without the dot ("" for a
// name without one); ftUnknown for any other.
TPreviewFileType MailFileTypeOfExtension(const std::string& AExtension);

// Parts walked per message at most (a hostile message may hold millions).
constexpr int MaxMailParts = 10000;

class TPreviewMailGeneral {
public:
    void ClearMail(TMail& Mail) const;
    int AddMail(TMails& Mails) const;
    // The whole stream as one MIME message; false (the record cleared) when
    // it has no sender, recipients and subject.
    bool ReadMail(TMailStream aStream, TMail& Mail) const;
    // The same, appended with the given byte range on success.
    bool ReadMail(TMailStream aStream, TMails& Mails, std::int64_t iStart, std::int64_t iSize) const;
    // The decoded bytes of attachment Number (from 0, in part order); empty
    // when there is none. An empty The Bat! part whose "X-Content-File:"
    // names a file on the machine that stored it stays empty: a found
    // message never opens a file here.
    TMailBytes GetAttachFromMail(TMailStream aStream, int Number, bool ForTheBat) const;
    // Size bytes from Start, zero where the stream ends early; never more
    // than the stream holds past Start (a hostile size allocates nothing).
    TMailBytes GetBytes(TMailStream aStream, std::int64_t Start, std::int64_t Size) const;
    // The little-endian unsigned integer of Count (1..8) bytes at Start;
    // bytes beyond the end count as zero.
    std::int64_t GetData(TMailStream aStream, std::int64_t Start, std::int64_t Count) const;
};

class TPreviewMailSingle {
public:
    void PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted = {}) const;
    bool GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted = {}) const;
    TMailBytes GetAttach(TMailStream aStream, int Number) const;
};

class TPreviewMailTBN {
public:
    void PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted = {}) const;
    bool GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted = {}) const;
};

class TPreviewMailTBB {
public:
    void PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted = {}) const;
    bool GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted = {}) const;
    TMailBytes GetAttach(TMailStream aStream, std::int64_t iStart, std::int64_t iSize, int Number) const;
};

class TPreviewMailThunderbird {
public:
    // Whether the file is an mbox: a "From " line starts at offset 8 192 or
    // earlier (the file's start or right after a line feed).
    bool IsMailbox(TMailStream aStream) const;
    void PreviewFile(TMailStream aStream, TMails& Mails, const TMailAborted& AAborted = {}) const;
    bool GetThumbnail(TMailStream aStream, TMail& Mail, const TMailAborted& AAborted = {}) const;
    TMailBytes GetAttach(TMailStream aStream, std::int64_t iStart, std::int64_t iSize, int Number) const;
    // The start of the first "From " line at or after AStart, -1 for none.
    std::int64_t FindFromLine(TMailStream aStream, std::int64_t AStart) const;
};

extern const TPreviewMailGeneral PreviewMailGeneral;
extern const TPreviewMailSingle PreviewMailSingle;
extern const TPreviewMailTBN PreviewMailTBN;
extern const TPreviewMailTBB PreviewMailTBB;
extern const TPreviewMailThunderbird PreviewMailThunderbird;

// Bytes from a found file to UTF-8: in the named charset (iconv names and
// their aliases) when it converts, else as UTF-8 when valid, else in the
// ANSI code-page setting.
std::string MailCharsetToUtf8(const std::string& ACharset, const char* AData, std::size_t ASize);
// Bytes in the ANSI code-page setting to UTF-8.
std::string AnsiToUtf8(const char* AData, std::size_t ASize);
bool IsValidUtf8(const char* AData, std::size_t ASize);
// Header text with RFC 2047 encoded words decoded to UTF-8; raw 8-bit text
// outside them is taken in the ANSI code-page setting.
std::string DecodeMailHeaderText(const char* AData, std::size_t ASize);
// Joins texts like the mail list joins recipients and attachment names.
std::string JoinMailTexts(const std::vector<std::string>& ATexts);
