// velmora-probe preview IMAGE DRIVE PATH | IMAGE --file N [--encoding NAME]:
// a found file's preview kind and what its engine-side reader gives.
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "ProbeFound.h"
#include "ProbePreviewQt.h"
#include "ProbeSupport.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uDocumentText.h"
#include "preview/uMediaReader.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewExe.h"
#include "preview/uSpreadsheet.h"
#include "preview/uPreviewDetails.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"
#include "preview/uPreviewMailFile.h"
#include "preview/uPreviewText.h"
#include "preview/uPreviewTextRead.h"

namespace {

// PreviewCommand needs the address before the body, which itself needs PreviewCommand for its
// usage errors.
int RunPreview(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand PreviewCommand = {
    "preview",
    "IMAGE DRIVE PATH | IMAGE --file N  [--encoding NAME] [--password TEXT | --password-file FILE]",
    "    Mounts and analyses IMAGE as cat does, picks the preview kind of the\n"
    "    found file (the first entry of DRIVE whose path is PATH, or file-list\n"
    "    entry N) by the extension tables and runs its engine-side reader as\n"
    "    the preview frame would. First record:\n"
    "      kind TYPE PREFETCHLIMIT   (the frame type, e.g. ptText; the largest\n"
    "                                 file the prefetch reads, 0 for no limit)\n"
    "    Text files then:\n"
    "      encoding DISPLAYTEXT      (detected, or the one --encoding NAME\n"
    "                                 names: display text, name or code page)\n"
    "      text TEXT                 (the text shown, at most 524 288 bytes\n"
    "                                 decoded; RTF: its plain text; escaped)\n"
    "      detail CAPTION VALUE      (each details row; headings have an\n"
    "                                 empty value)\n"
    "    Audio and video files then:\n"
    "      duration SECONDS TIMETEXT (the container's, six decimals)\n"
    "      streams AUDIO VIDEO       (1 when the file has one, else 0)\n"
    "      thumbnail WIDTH HEIGHT MICROSECONDS (video: the picture taken at\n"
    "                                 the thumbnail time; audio: the card's\n"
    "                                 duration text in place of the size)\n"
    "    Documents then:\n"
    "      password                  (an encrypted Word document: the panel)\n"
    "      text TEXT                 (the cleaned text shown; escaped)\n"
    "      detail CAPTION VALUE      (each details row)\n"
    "    Workbooks then (--password TEXT: tried on an encrypted one):\n"
    "      password [wrong]          (encrypted: the panel; wrong: the given\n"
    "                                 password was refused)\n"
    "      sheet INDEX NAME [*]      (each sheet; * marks the active one)\n"
    "      cell SHEET ROW COLUMN TEXT (the active sheet's used range, row by\n"
    "                                 row, at most 10 000 cells; 0-based)\n"
    "      detail CAPTION VALUE      (each details row)\n"
    "    Archives then (listed with the --password TEXT, if given):\n"
    "      entry INDEX PARENT d|f NAME SIZE TYPE  (each entry in stored order:\n"
    "                                 the folder entry holding it or -1, the\n"
    "                                 last name component, bytes or \"-\"\n"
    "                                 for folders and unknown sizes)\n"
    "      info COUNT SIZE           (the top level's row count and the size of\n"
    "                                 its files, \"-\" when none counts)\n"
    "      password                  (in place of both: encryption keeps the\n"
    "                                 archive from being listed)\n"
    "    Programs (exe, dll) then:\n"
    "      icon KIND                 (the icon shown: 48x48x32, 32x32x32,\n"
    "                                 32x32x8, 32x32x4, or shell for the\n"
    "                                 type's own icon)\n"
    "      version KEY VALUE         (twelve records, CompanyName first, in\n"
    "                                 the list's order; empty when missing)\n"
    "    Mail files (messages in container order) then:\n"
    "      mail INDEX FROM TO SUBJECT html|plain ATTACHMENTS\n"
    "      body INDEX BODY           (the body as delivered; escaped)\n"
    "      attach INDEX NUMBER ID NAME SIZE (SIZE: decoded bytes)\n"
    "    Contact files then:\n"
    "      contact INDEX NAME\n"
    "      field INDEX KIND VALUE    (KIND nick, company, title, email, phone,\n"
    "                                 work, home, url, notes, picture; an\n"
    "                                 address gives a record per line; picture:\n"
    "                                 \"embedded N bytes\" or \"built-in\")\n"
    "    Web pages then:\n"
    "      title TITLE               (from the page's <title>; escaped)\n"
    "      text TEXT                 (the page's text as shown; escaped)\n"
    "      detail CAPTION VALUE      (each details row)\n"
    "    PDFs then (an encrypted one tried with --password TEXT or the first\n"
    "    line of --password-file FILE, never printed):\n"
    "      password [wrong]          (instead of the rest: the password panel;\n"
    "                                 wrong: the given password was refused)\n"
    "      pages COUNT\n"
    "      page N WIDTH HEIGHT       (each page's size in points)\n"
    "      info KEY=VALUE            (the document information, poppler's order)\n"
    "      detail CAPTION VALUE      (each details row)\n"
    "    A text, media, document, workbook, archive, mail, contact, web page or PDF\n"
    "    file the reader cannot show exits with 1 after the first record. Other\n"
    "    kinds print the first record only (so do web pages and PDFs in a probe\n"
    "    built without the window).\n",
    RunPreview,
};

namespace {

// Gives the name printed in the kind record. A value past the end of the table gives "ptClear"
// instead of reading outside it.
const char* TypeName(TPreviewType AType)
{
    // Indexed by the enumerator's value, so the order has to follow TPreviewType: value 3 gives
    // "ptDocument". A type inserted in the enumeration needs its name at the same place here.
    static const char* const names[] = {"ptClear", "ptImage",   "ptMultimedia", "ptDocument",
                                        "ptSpreadsheet", "ptPDF", "ptHtml",     "ptArchive",
                                        "ptExe",   "ptMail",    "ptContact",    "ptText"};
    const auto i = static_cast<std::size_t>(AType);
    return i < std::size(names) ? names[i] : "ptClear";
}

// Reads the text once and derives all the records from that one result. A null AForced leaves the
// encoding to detection; otherwise it points to the encoding the user named.
int PrintText(TPreviewJob& AJob, const TATEncoding* AForced)
{
    TTextPreviewData data;
    if (!ReadTextPreview(AJob, AForced, data)) {
        ProbeMessage("the text preview shows nothing for this file");
        return peFailed;
    }
    // Converted once, because both the text record and the details work on the UTF-8 form.
    const std::string text = TextToUtf8(data.Text);
    // For RTF the format's name takes the place of a code page.
    PrintRecord({"encoding", data.TextType == TTextType::ttRtf ? "RTF" : CodepageDisplayText(data.Encoding)});
    PrintRecord({"text", EscapeFieldText(text, false)});
    for (const TDetail& d : PreviewDetails.GetTextDetails(AJob.FileName, text))
        PrintRecord({"detail", EscapeFieldText(d.Caption, false), EscapeFieldText(d.Value, false)});
    return peOK;
}

// Loads the document, cleans its lines, and only then decides whether there is anything to show.
int PrintDocument(TPreviewJob& AJob)
{
    TDocumentLoadResult r = LoadDocumentOfJob(AJob, true);
    // Tested before the lines are used. The password panel is a valid preview, so this is a
    // success and not a failure.
    if (r.Load == TDocumentLoad::dlPasswordProtected) {
        PrintRecord({"password"});
        return peOK;
    }
    // Cleans the lines in place, so the joined text and the details further down work from the
    // same cleaned lines.
    CleanDocumentLines(r.Content.Lines);
    const std::string text = JoinDocumentLines(r.Content.Lines);
    // A document that loads but holds only blank text fails like an unreadable one. The trimmed
    // copy serves this test alone; the record prints the untrimmed text.
    if (r.Load == TDocumentLoad::dlFailed || TrimDocumentText(text).empty()) {
        ProbeMessage("the document preview shows nothing for this file");
        return peFailed;
    }
    PrintRecord({"text", EscapeFieldText(text, false)});
    // A document without summary data passes null here, not an empty summary.
    for (const TDetail& d : PreviewDetails.GetDocumentDetails(r.Content.HasSummary ? &r.Content.Summary : nullptr,
                                                              r.Content.Lines, r.AppName))
        PrintRecord({"detail", EscapeFieldText(d.Caption, false), EscapeFieldText(d.Value, false)});
    return peOK;
}

// Prints the sheet names first, then the cells of the active sheet only, then the details. An
// empty APassword means that none was given.
int PrintWorkbook(TPreviewJob& AJob, const std::string& APassword)
{
    TWorkbook book;
    const TWorkbookLoad r = LoadWorkbookOfJob(AJob, true, APassword, book);
    // Both outcomes show the password panel and return peOK; the extra "wrong" field tells a
    // refused password from a missing one.
    if (r == TWorkbookLoad::wlPasswordProtected || r == TWorkbookLoad::wlWrongPassword) {
        if (r == TWorkbookLoad::wlWrongPassword)
            PrintRecord({"password", "wrong"});
        else
            PrintRecord({"password"});
        return peOK;
    }
    // A workbook without sheets has no active sheet to index below, so it ends here as a failure.
    if (r != TWorkbookLoad::wlLoaded || book.Sheets.empty()) {
        ProbeMessage("the spreadsheet preview shows nothing for this file");
        return peFailed;
    }
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        // The mark is an additional field, so records of the other sheets are one field shorter.
        if (static_cast<std::int32_t>(i) == book.ActiveSheet)
            PrintRecord({"sheet", std::to_string(i), EscapeFieldText(book.Sheets[i].Name, false), "*"});
        else
            PrintRecord({"sheet", std::to_string(i), EscapeFieldText(book.Sheets[i].Name, false)});
    }
    const TSheet& active = book.Sheets[static_cast<std::size_t>(book.ActiveSheet)];
    std::size_t shown = 0;
    for (const TSheetCell& c : active.Cells) {
        // The count goes up before the test, so cell 10000 is still printed and cell 10001 ends
        // the loop. Cells are taken in their stored order.
        if (++shown > 10000)
            break;
        PrintRecord({"cell", std::to_string(book.ActiveSheet), std::to_string(c.Row), std::to_string(c.Col),
                     EscapeFieldText(c.Text, false)});
    }
    // The row and column counts are the sheet's own, so the limit on printed cells does not lower
    // them.
    for (const TDetail& d : PreviewDetails.GetSpreadsheetDetails(
             SpreadsheetAppNameOfExtension(GetPreviewExtension(AJob.FileName)),
             static_cast<std::int32_t>(book.Sheets.size()), active.Name, active.RowCount, active.ColCount))
        PrintRecord({"detail", EscapeFieldText(d.Caption, false), EscapeFieldText(d.Value, false)});
    return peOK;
}

// Feeds the file's bytes to the media reader through a callback and prints what the container
// tells, plus one thumbnail record where there is a stream for it.
int PrintMedia(TPreviewJob& AJob)
{
    AJob.ConnectSource(false);
    TMediaInput input;
    input.Size = AJob.Source ? AJob.Source->Size() : 0;
    // The callback holds a reference to AJob and reads through its Source, so media must not be
    // used after the job is gone. It may be built while Source is null, since it is not called
    // until Open.
    input.ReadAt = [&AJob](std::int64_t APos, void* ABuffer, std::int64_t ACount) {
        return AJob.Source->ReadAt(APos, ABuffer, ACount);
    };
    TMediaFile media;
    // Source is tested first, so Open, and with it the callback, never runs without one. ErrorText
    // is then asked of an unopened reader.
    if (!AJob.Source || !media.Open(input)) {
        ProbeMessage("no media in this file: " + media.ErrorText());
        return peFailed;
    }
    const std::int64_t us = media.DurationMicroseconds();
    char seconds[48];
    // Splits microseconds into whole seconds and a remainder padded to six digits: 5000042 gives 5
    // and 42, printed as "5.000042". Without the padding it would read "5.42".
    std::snprintf(seconds, sizeof seconds, "%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
    PrintRecord({"duration", seconds, MediaTimeText(us / 1000000)});
    PrintRecord({"streams", media.HasAudio() ? "1" : "0", media.HasVideo() ? "1" : "0"});
    // Audio has no picture, so its card text is made from the audio stream's duration, while the
    // duration record above uses the container's. The final "0" fills the place of the picture
    // time.
    if (AJob.Kind == TPreviewKind::pkAudio) {
        if (media.HasAudio())
            PrintRecord({"thumbnail", "audio", MediaTimeText(media.AudioDurationMicroseconds() / 1000000), "0"});
    } else if (media.HasVideo()) {
        TMediaPicture picture;
        // The target comes from the video stream's duration, not the container's. The record
        // prints the time of the picture actually decoded, which can differ from the target.
        const std::int64_t target = MediaThumbnailTarget(media.VideoDurationMicroseconds());
        // A picture that cannot be decoded only leaves out the thumbnail record; the function
        // still returns peOK, because the duration and streams are already printed.
        if (media.DecodePictureAt(target, picture))
            PrintRecord({"thumbnail", std::to_string(picture.Width), std::to_string(picture.Height),
                         std::to_string(picture.TimeMicroseconds)});
    }
    return peOK;
}

// Lists the archive, turns the listing into the rows the preview shows, and prints each row before
// the totals of the top level.
int PrintArchive(TPreviewJob& AJob, const std::string& APassword)
{
    using namespace PreviewArchive;
    if (!AJob.Source)
        return peFailed;
    // Stays empty without a password, so that an empty string is not passed as one to try.
    std::vector<std::string> passwords;
    if (!APassword.empty())
        passwords.push_back(APassword);
    const TArchiveContent content = ListPreviewArchive(*AJob.Source, AJob.FileName, passwords);
    if (content.Result == TArchiveOpen::aoPassword) {
        PrintRecord({"password"});
        return peOK;
    }
    // Reached for outcomes other than a listing or a password request. The reader's error text is
    // added only when it has one.
    if (content.Result != TArchiveOpen::aoListed) {
        ProbeMessage("the archive preview shows the icon for this file" +
                     (content.Listing.Error.empty() ? std::string() : ": " + content.Listing.Error));
        return peFailed;
    }
    // The callback supplies the type text: folders take a fixed string from the language table,
    // files are looked up by name. Without a file list the type stays empty.
    const TFilesInfo files = BuildArchiveFiles(content.Listing, [](const std::string& AName, bool AIsFolder) {
        if (AIsFolder)
            return Lang_e_General[6];
        return Files ? Files->GetType(AName) : std::string();
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The qualification is needed: the using directive above also brings this name in beside
        // the global TFileInfo of the file list, and the bare name would be ambiguous.
        const PreviewArchive::TFileInfo& f = files[i];
        // The position i is also the number that ParentIndex refers to, so entries are printed in
        // order and none is skipped. A negative size means unknown and prints as "-".
        PrintRecord({"entry", std::to_string(i), std::to_string(f.ParentIndex), f.IsFolder ? "d" : "f",
                     EscapeFieldText(f.strName, false), f.IsFolder || f.iSize < 0 ? "-" : std::to_string(f.iSize),
                     EscapeFieldText(f.strType, false)});
    }
    // -1 is the parent of the top level, so files inside folders do not enter these totals.
    const TArchiveInfo info = ArchiveInfoOf(files, ShownItemsOf(files, -1));
    PrintRecord({"info", std::to_string(info.Count), info.HasSize ? std::to_string(info.Size) : "-"});
    return peOK;
}

// Does not fail: without a source, or for a file that yields nothing, the default facts are
// printed and the record count stays the same.
int PrintExe(TPreviewJob& AJob)
{
    PreviewExe::TExeFacts facts;
    if (AJob.Source)
        facts = PreviewExe::ReadExeFacts(*AJob.Source, PreviewExe::TScanOptions());
    PrintRecord({"icon", facts.IconText()});
    // Key and value are paired by position, so facts.Version has to keep the order of
    // kVersionKeys.
    for (std::size_t i = 0; i < PreviewExe::kVersionKeys.size(); ++i)
        PrintRecord({"version", PreviewExe::kVersionKeys[i], EscapeFieldText(facts.Version[i], false)});
    return peOK;
}

std::string Field(const std::string& AText) { return EscapeFieldText(AText, false); }

// Prints each message followed by its body and attachments, all under the message's index. The raw
// data stays in memory throughout because attachments are taken from it one by one.
int PrintMail(TPreviewJob& AJob)
{
    TPreviewFileType type;
    std::vector<std::uint8_t> data;
    TMails mails;
    if (!ReadMailsOfJob(AJob, type, data, mails)) {
        ProbeMessage("the mail preview shows nothing for this file");
        return peFailed;
    }
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const TMail& m = mails[i];
        const std::string n = std::to_string(i);
        PrintRecord({"mail", n, Field(m.Header.sFrom), Field(m.Header.sTo), Field(m.Header.sTheme),
                     m.Text.IsHtml ? "html" : "plain", std::to_string(m.Attach.Names.size())});
        // The body is printed as it was delivered, so an HTML body keeps its markup; the "html"
        // field of the record before tells which it is.
        PrintRecord({"body", n, Field(m.Text.Body)});
        for (std::size_t a = 0; a < m.Attach.Names.size(); ++a) {
            // Starts empty for each attachment, so a mail type that matches no branch below gives
            // a size of 0.
            TMailBytes bytes;
            // A single-mail file is one message, so the attachment's number is enough. The two
            // mailbox formats hold many, so their readers also need where this attachment's
            // message data starts and how long it is.
            if (type == TPreviewFileType::ftSingleMail)
                bytes = PreviewMailSingle.GetAttach(data, static_cast<int>(a));
            else if (type == TPreviewFileType::ftTheBatTBB)
                bytes = PreviewMailTBB.GetAttach(data, m.Attach.iStart, m.Attach.iSize, static_cast<int>(a));
            else if (type == TPreviewFileType::ftThunderbird)
                bytes = PreviewMailThunderbird.GetAttach(data, m.Attach.iStart, m.Attach.iSize, static_cast<int>(a));
            // The attachment is extracted in full just to report its size, as bytes.size() is the
            // length after decoding.
            PrintRecord({"attach", n, std::to_string(a), Field(m.Attach.Names[a].ID), Field(m.Attach.Names[a].Text),
                         std::to_string(bytes.size())});
        }
    }
    return peOK;
}

int PrintContacts(TPreviewJob& AJob)
{
    TContactInfos infos;
    int cards = 0;
    if (!ReadContactsOfJob(AJob, infos, cards)) {
        ProbeMessage("the contact preview shows nothing for this file");
        return peFailed;
    }
    // The name and each value escaped, as every text field the probe prints.
    for (std::vector<std::string> record : ContactRecords(infos)) {
        // Only the last field is free text; the ones before it are record names, indexes and
        // kinds. The loop takes each record by value, so changing it leaves the source alone.
        record.back() = Field(record.back());
        PrintRecord(record);
    }
    return peOK;
}

// Separates the options from the positional arguments, opens the image, finds the entry, prints
// the kind record and hands the job to the reader for that kind.
int RunPreview(const TProbeArgs& AAllArgs)
{
    TProbeArgs args;
    std::string encodingName, password;
    // Options may stand anywhere, and a later one overrides an earlier one: of --password and
    // --password-file the last given counts. An option without a value after it is kept as a
    // positional argument.
    for (std::size_t i = 0; i < AAllArgs.size(); ++i) {
        if (AAllArgs[i] == "--encoding" && i + 1 < AAllArgs.size())
            encodingName = AAllArgs[++i];
        else if (AAllArgs[i] == "--password" && i + 1 < AAllArgs.size())
            password = AAllArgs[++i];
        else if (AAllArgs[i] == "--password-file" && i + 1 < AAllArgs.size()) {
            // Takes the first line only, without its line break. An empty file fails here, while a
            // file whose first line is blank gives an empty password.
            std::ifstream in(AAllArgs[++i]);
            if (!in || !std::getline(in, password))
                return ProbeUsageError(PreviewCommand, "cannot read the password file");
        } else
            args.push_back(AAllArgs[i]);
    }
    // The starting value is only a placeholder: unless --encoding was given, PrintText receives
    // null and this is not used.
    TATEncoding forced = TATEncoding::vEncANSI;
    if (!encodingName.empty() && !EncodingFromUserText(encodingName, forced))
        return ProbeUsageError(PreviewCommand, "no such encoding: " + encodingName);
    TProbeFoundFiles found;
    std::int32_t index = -1;
    // A result other than zero is already the exit code; zero means that found and index are
    // filled. found stays in scope until the reader has finished.
    if (const int opened = ProbeOpenNamedEntry(PreviewCommand, args, nullptr, false, found, index))
        return opened;
    const std::shared_ptr<TPreviewJob> job = TPreviewJob::ForFile(index, false);
    if (!job) {
        // The third argument names the file in both forms: PATH in the first, N after --file in
        // the second.
        ProbeMessage("no such file: " + args[2]);
        return peFailed;
    }
    // Printed before the reader runs, so the kind is known even when the file's content cannot be
    // shown.
    PrintRecord({"kind", TypeName(PreviewTypeOfKind(job->Kind)), std::to_string(PrefetchLimitOfKind(job->Kind))});
    switch (job->Kind) {
    case TPreviewKind::pkText:
        return PrintText(*job, encodingName.empty() ? nullptr : &forced);
    case TPreviewKind::pkAudio:
    case TPreviewKind::pkVideo:
        return PrintMedia(*job);
    case TPreviewKind::pkDocument:
        return PrintDocument(*job);
    case TPreviewKind::pkSpreadsheet:
        return PrintWorkbook(*job, password);
    case TPreviewKind::pkArchive:
        return PrintArchive(*job, password);
    case TPreviewKind::pkExe:
        return PrintExe(*job);
    case TPreviewKind::pkMail:
        return PrintMail(*job);
    case TPreviewKind::pkContact:
        return PrintContacts(*job);
#ifdef VELMORA_PROBE_QT_READERS
    // These two cases exist only with the macro, because the functions they call are compiled
    // under the same macro. Without it both kinds fall to the default.
    case TPreviewKind::pkHtml:
        return PrintHtmlPreview(*job);
    case TPreviewKind::pkPDF:
        return PrintPdfPreview(*job, password);
#endif
    // Kinds without a reader here succeed with the kind record alone.
    default:
        return peOK;
    }
}

}  // namespace
