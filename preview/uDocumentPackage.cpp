// Word XML and OpenDocument packages: their members read capped from the
// zip, their XML through the safe XML reader.
#include <algorithm>
#include <cstdio>

#include "preview/uDocumentText.h"
#include "preview/uSafeXml.h"

#include "preview/uArchiveReader.h"

namespace {

// An empty count means one space, and a count that is no number parses as 0 and is raised to 1, so
// the words on both sides never run together.
void AppendSpaces(std::string& AOut, const std::string& ACount)
{
    long n = 1;
    if (!ACount.empty())
        n = std::strtol(ACount.c_str(), nullptr, 10);
    // The ceiling of 1000 keeps a huge count in the file from growing the line without bound.
    n = std::clamp(n, 1l, 1000l);
    AOut.append(static_cast<std::size_t>(n), ' ');
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls at a year's end. 1970-01-01 becomes y =
    // 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round the era down
    // and keep yoe within 0..399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// A missing element gives an empty string, which IsoDateToDays and CountOf turn into 0, so the
// summary readers need no null test of their own.
std::string TextOf(const TSafeXmlNode* ANode)
{
    return ANode ? ANode->AllText() : std::string();
}

// Text without a leading number counts as 0; the upper bound of 2^30 keeps the result within 32
// bits where long is wider.
std::int32_t CountOf(const std::string& AText)
{
    const long n = std::strtol(AText.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp(n, 0l, 1l << 30));
}

}  // namespace

// Gives days since 1899-12-30 in UTC, with the time of day as the fraction, or 0 when no valid
// date is found. "2024-03-01T12:00:00+02:00" is day 19783 from 1970, plus 25569 is 45352, plus 10
// of 24 hours: about 45352.4167.
double IsoDateToDays(const std::string& AText)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(AText.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3)
        return 0;
    std::size_t pos = static_cast<std::size_t>(used);
    if (pos < AText.size() && (AText[pos] == 'T' || AText[pos] == ' ')) {
        int n2 = 0;
        // The position moves on only after a complete time. Otherwise it stays on the separator,
        // the fraction and offset tests below find nothing, and the date counts from midnight.
        if (std::sscanf(AText.c_str() + pos + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &n2) == 3)
            pos += 1 + static_cast<std::size_t>(n2);
        else
            h = mi = s = 0;
    }
    double fraction = 0;
    if (pos < AText.size() && AText[pos] == '.') {
        double scale = 0.1;
        for (++pos; pos < AText.size() && AText[pos] >= '0' && AText[pos] <= '9'; ++pos, scale /= 10)
            fraction += (AText[pos] - '0') * scale;
    }
    int offsetMinutes = 0;
    if (pos < AText.size() && (AText[pos] == '+' || AText[pos] == '-')) {
        int oh = 0, om = 0;
        if (std::sscanf(AText.c_str() + pos + 1, "%2d:%2d", &oh, &om) >= 1)
            offsetMinutes = (AText[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    // Second 60 is let through for leap seconds and simply runs into the next minute.
    if (y < 1601 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return 0;
    const long days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + 25569;
    return static_cast<double>(days) + (h * 3600.0 + mi * 60.0 + s + fraction - offsetMinutes * 60.0) / 86400.0;
}

// The lines read before an XML error stay in ALines while the result is false, so the caller can
// still show a damaged document's beginning.
bool ReadWordXmlText(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& ALines)
{
    // Paragraphs (w:p) are lines; runs' text (w:t) their words; tabs and
    // breaks as such. A table row is one line of its cells, tab-separated.
    // Field instructions and deleted text are left out.
    std::string line;
    bool inText = false;
    std::size_t paragraphDepth = 0, cellDepth = 0;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes&) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "p") {
            if (paragraphDepth++ > 0 && !cellDepth) {  // a paragraph inside one (text box): its own line
                // A moved-from string has an unspecified value, so it is cleared before the next
                // text is added.
                ALines.push_back(std::move(line));
                line.clear();
            }
        } else if (n == "tc") {
            ++cellDepth;
        } else if (n == "t") {
            inText = true;
        } else if (n == "tab") {
            line += '\t';
        } else if (n == "br" || n == "cr") {
            ALines.push_back(std::move(line));
            line.clear();
        }
        return true;
    };
    reader.OnEnd = [&](const std::string& AName) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "t") {
            inText = false;
        } else if (n == "p" && paragraphDepth > 0) {
            --paragraphDepth;
            // Cells "A" and "B" build up as "A ", "A\t", "A\tB ", "A\tB\t", and the row's end
            // leaves "A\tB". Only spaces are trimmed at a cell's end, so the tabs of empty cells
            // before it survive.
            if (cellDepth) {
                line += ' ';  // paragraphs of a cell stay on its row's line
            } else {
                ALines.push_back(std::move(line));
                line.clear();
            }
        } else if (n == "tc" && cellDepth) {
            --cellDepth;
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            // Rows of a table nested in a cell end while cellDepth is still above zero, so they
            // stay on the outer row's line.
            line += '\t';
        } else if (n == "tr" && !cellDepth) {
            while (!line.empty() && line.back() == '\t')
                line.pop_back();
            ALines.push_back(std::move(line));
            line.clear();
        }
        return true;
    };
    reader.OnText = [&](std::string_view AText) {
        if (inText)
            line.append(AText);
        return true;
    };
    const bool ok = reader.Parse(AXml, ASize);
    // Holds text only when parsing stopped before the paragraph or row was closed.
    if (!line.empty())
        ALines.push_back(std::move(line));
    return ok;
}

bool ReadOpenDocumentText(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& ALines)
{
    // Paragraphs and headings (text:p, text:h) are lines, wherever they
    // are (body, table cells, frames of slides); text:s, text:tab and
    // text:line-break as spaces, tabs and breaks. Text outside paragraphs
    // (styles, scripts) is left out.
    std::string line;
    // Raised only inside the body, so the end and text handlers can test it alone without looking
    // at bodyDepth.
    std::size_t paragraphDepth = 0;
    std::size_t bodyDepth = 0;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes& AAttributes) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "body")
            ++bodyDepth;
        if (!bodyDepth)
            return true;
        if (n == "p" || n == "h") {
            // A paragraph inside another, as in a frame, first sends out the outer text read so
            // far; what follows the inner one becomes a further line when the outer paragraph
            // ends.
            if (paragraphDepth++ > 0) {
                ALines.push_back(std::move(line));
                line.clear();
            }
        } else if (paragraphDepth && n == "s") {
            std::string count;
            for (const auto& [name, value] : AAttributes)
                if (XmlLocalName(name) == "c")
                    count = value;
            // Without a c attribute the count stays empty and one space is written; c = 3 between
            // "a" and "b" gives three spaces.
            AppendSpaces(line, count);
        } else if (paragraphDepth && n == "tab") {
            line += '\t';
        } else if (paragraphDepth && n == "line-break") {
            ALines.push_back(std::move(line));
            line.clear();
        }
        return true;
    };
    reader.OnEnd = [&](const std::string& AName) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "body" && bodyDepth)
            --bodyDepth;
        if ((n == "p" || n == "h") && paragraphDepth > 0) {
            --paragraphDepth;
            ALines.push_back(std::move(line));
            line.clear();
        }
        return true;
    };
    reader.OnText = [&](std::string_view AText) {
        if (paragraphDepth)
            line.append(AText);
        return true;
    };
    const bool ok = reader.Parse(AXml, ASize);
    if (!line.empty())
        ALines.push_back(std::move(line));
    return ok;
}

// The two parts are independent: a null or unreadable one leaves its own fields in AInfo as they
// were.
void ReadWordXmlSummary(const std::uint8_t* ACore, std::size_t ACoreSize, const std::uint8_t* AApp,
                        std::size_t AAppSize, TSMWordSummaryInformation& AInfo)
{
    TSafeXmlNode core;
    if (ACore && ParseSafeXml(ACore, ACoreSize, core)) {
        AInfo.Title = TextOf(core.Child("title"));
        AInfo.Author = TextOf(core.Child("creator"));
        AInfo.LastAuthor = TextOf(core.Child("lastModifiedBy"));
        AInfo.Created = IsoDateToDays(TextOf(core.Child("created")));
        AInfo.LastSaved = IsoDateToDays(TextOf(core.Child("modified")));
        AInfo.LastPrinted = IsoDateToDays(TextOf(core.Child("lastPrinted")));
    }
    TSafeXmlNode app;
    if (AApp && ParseSafeXml(AApp, AAppSize, app)) {
        AInfo.AppName = TextOf(app.Child("Application"));
        AInfo.Template = TextOf(app.Child("Template"));
        AInfo.Company = TextOf(app.Child("Company"));
        AInfo.Manager = TextOf(app.Child("Manager"));
        AInfo.PageCount = CountOf(TextOf(app.Child("Pages")));
    }
}

void ReadOpenDocumentSummary(const std::uint8_t* AMeta, std::size_t AMetaSize, TSMWordSummaryInformation& AInfo)
{
    TSafeXmlNode root;
    if (!AMeta || !ParseSafeXml(AMeta, AMetaSize, root))
        return;
    const TSafeXmlNode* meta = root.Child("meta");
    if (!meta)
        return;
    AInfo.Title = TextOf(meta->Child("title"));
    // In OpenDocument, initial-creator is the first author and creator the one who last changed
    // the document, unlike the creator of the Word properties above.
    AInfo.Author = TextOf(meta->Child("initial-creator"));
    AInfo.LastAuthor = TextOf(meta->Child("creator"));
    AInfo.AppName = TextOf(meta->Child("generator"));
    AInfo.Created = IsoDateToDays(TextOf(meta->Child("creation-date")));
    AInfo.LastSaved = IsoDateToDays(TextOf(meta->Child("date")));
    AInfo.LastPrinted = IsoDateToDays(TextOf(meta->Child("print-date")));
    if (const TSafeXmlNode* t = meta->Child("template"))
        AInfo.Template = t->Attribute("title");
    if (const TSafeXmlNode* st = meta->Child("document-statistic"))
        AInfo.PageCount = CountOf(st->Attribute("page-count"));
}

// AParser must be one of the package kinds, since everything but dpMSWordX is read as
// OpenDocument. Only the main part decides between loaded and failed; the property parts may be
// missing.
TDocumentLoad LoadPackageDocument(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize,
                                  TDocumentContent& AContent, const std::function<bool()>& AAborted)
{
    const bool word = AParser == TDocumentParser::dpMSWordX;
    std::vector<std::uint8_t> main;
    if (ReadArchiveMember(AData, ASize, word ? "word/document.xml" : "content.xml", main) !=
        TArchiveMemberResult::Read)
        return TDocumentLoad::dlFailed;
    // Asked once, between inflating the main part and parsing it; an abort returns the same value
    // as a failure.
    if (AAborted && AAborted())
        return TDocumentLoad::dlFailed;
    const bool ok = word ? ReadWordXmlText(main.data(), main.size(), AContent.Lines)
                         : ReadOpenDocumentText(main.data(), main.size(), AContent.Lines);
    // A broken main part still counts as loaded when at least one line was read from it.
    if (!ok && AContent.Lines.empty())
        return TDocumentLoad::dlFailed;
    main = {};
    AContent.HasSummary = true;
    std::vector<std::uint8_t> a, b;
    if (word) {
        // Property parts are small, so they are capped at 16 MiB instead of the default 64 MiB.
        const bool haveCore = ReadArchiveMember(AData, ASize, "docProps/core.xml", a, 16 << 20) ==
                              TArchiveMemberResult::Read;
        const bool haveApp = ReadArchiveMember(AData, ASize, "docProps/app.xml", b, 16 << 20) ==
                             TArchiveMemberResult::Read;
        // A null pointer makes the summary reader skip a part that could not be read.
        ReadWordXmlSummary(haveCore ? a.data() : nullptr, a.size(), haveApp ? b.data() : nullptr, b.size(),
                           AContent.Summary);
    } else if (ReadArchiveMember(AData, ASize, "meta.xml", a, 16 << 20) == TArchiveMemberResult::Read) {
        ReadOpenDocumentSummary(a.data(), a.size(), AContent.Summary);
    }
    return TDocumentLoad::dlLoaded;
}
