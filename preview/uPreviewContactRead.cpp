/*
 * Turns vCard files and Windows contact XML into TContactInfo records, and those into rows of
 * text. A vCard file is cut into cards by SplitVCards; ParseVCardLines unfolds and decodes each
 * card into name and value lists, and MapVCardToContact sorts these into fields. The XML path goes
 * straight from the parsed tree to one record. Malformed input is skipped where possible instead
 * of reported: the readers catch what is thrown, the vCard side keeping what it had and the XML
 * side returning nothing. No state is kept between calls.
 */
#include "preview/uPreviewContactRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "preview/uPreviewMailGeneral.h"
#include "preview/uSafeXml.h"

namespace {

// Everything up to the space character goes, tabs, line breaks and control characters included.
// The casts keep UTF-8 bytes from 0x80 up from counting as blanks on platforms with signed char.
std::string Trim(std::string_view AText)
{
    std::size_t b = 0, e = AText.size();
    while (b < e && static_cast<unsigned char>(AText[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ')
        --e;
    return std::string(AText.substr(b, e - b));
}

std::string Upper(std::string AText)
{
    for (char& c : AText)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return AText;
}

std::string Lower(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// Yields raw bytes, still in the card's charset: "=C3=A9" becomes the two bytes C3 A9. A "="
// without two hex digits after it is kept as it stands, so plain text survives.
std::string DecodeQuotedPrintable(std::string_view AText)
{
    std::string result;
    result.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '=' && i + 2 < AText.size()) {
            const int hi = HexValue(AText[i + 1]), lo = HexValue(AText[i + 2]);
            if (hi >= 0 && lo >= 0) {
                result.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        result.push_back(AText[i]);
    }
    return result;
}

// ---- vCard lines ---------------------------------------------------------------

std::vector<std::string_view> SplitRawLines(std::string_view AText)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < AText.size()) {
        std::size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = AText.size();
        lines.push_back(AText.substr(start, end - start));
        if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// The name part of a property line (up to its first ":"), when the line is
// one: that part holds no blank.
bool PropertyNamePart(std::string_view ALine, std::size_t& AColon)
{
    AColon = ALine.find(':');
    if (AColon == std::string_view::npos)
        return false;
    const std::string_view head = ALine.substr(0, AColon);
    // Keeps prose from being read as a property: "Call at 5:30" has a blank before its colon,
    // "TEL;HOME:5" has none.
    return head.find(' ') == std::string_view::npos && head.find('\t') == std::string_view::npos;
}

// Gives at least one part, even for an empty head, so callers may read element 0, the property
// name.
std::vector<std::string> SplitParams(std::string_view AHead)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = AHead.find(';', start);
        parts.emplace_back(AHead.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    return parts;
}

bool ParamIsQuotedPrintable(const std::vector<std::string>& AName)
{
    // Starts at 1 to pass over the property name. vCard 2.1 allows the bare value without
    // "ENCODING=".
    for (std::size_t i = 1; i < AName.size(); ++i) {
        const std::string p = Upper(Trim(AName[i]));
        if (p == "QUOTED-PRINTABLE" || p == "ENCODING=QUOTED-PRINTABLE")
            return true;
    }
    return false;
}

std::string ParamCharset(const std::vector<std::string>& AName)
{
    for (std::size_t i = 1; i < AName.size(); ++i) {
        const std::string p = Trim(AName[i]);
        if (Upper(p.substr(0, 8)) == "CHARSET=") {
            std::string value = p.substr(8);
            value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
            return value;
        }
    }
    return {};
}

// The logical lines of a card: folded lines (a next line that starts with
// a blank) joined without a break, and a quoted-printable value's soft
// line breaks ("=" at a line's end) joined with the next line.
std::vector<std::string> UnfoldLines(std::string_view ACard)
{
    std::vector<std::string> result;
    bool softBreak = false;
    for (std::string_view line : SplitRawLines(ACard)) {
        // Comes before the folding test, because a quoted-printable continuation keeps its leading
        // blank as text, while a fold's blank is dropped.
        if (!result.empty() && softBreak) {
            result.back().append(line);
        } else if (!result.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            result.back().append(line.substr(1));
        } else {
            result.emplace_back(line);
        }
        softBreak = false;
        // The joined line is examined, not the piece just added: a continuation has no property
        // name of its own, yet may end in another soft break. "NOTE;QUOTED-PRINTABLE:ab=", "cd="
        // and "ef" thus become one line ending in "abcdef".
        std::string& last = result.back();
        std::size_t colon = 0;
        if (!last.empty() && last.back() == '=' && PropertyNamePart(last, colon) &&
            ParamIsQuotedPrintable(SplitParams(std::string_view(last).substr(0, colon)))) {
            last.pop_back();
            softBreak = true;
        }
    }
    return result;
}

// A value's components: split at unescaped ";", each escaped line break
// starting a further entry; "\," "\;" "\\" unescaped.
std::vector<std::string> SplitValue(std::string_view AValue)
{
    // One part exists from the start, so an empty value still has one component. "a\;b;c\nd" gives
    // "a;b", "c" and "d"; a backslash before any other character stays in the text.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < AValue.size(); ++i) {
        const char c = AValue[i];
        if (c == '\\' && i + 1 < AValue.size()) {
            const char n = AValue[i + 1];
            if (n == 'n' || n == 'N') {
                parts.emplace_back();
                ++i;
                continue;
            }
            if (n == ',' || n == ';' || n == '\\' || n == ':') {
                parts.back().push_back(n);
                ++i;
                continue;
            }
        }
        if (c == ';')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

std::string CardVersion(const std::vector<std::string>& ALines)
{
    for (const std::string& line : ALines) {
        std::size_t colon = 0;
        if (PropertyNamePart(line, colon) && Upper(Trim(line.substr(0, colon))) == "VERSION")
            return Trim(line.substr(colon + 1));
    }
    return {};
}

std::string DecodeValueText(const std::string& ARaw, bool AQuotedPrintable, const std::string& ACharset)
{
    // Quoted-printable goes first, since its escapes stand for bytes of ACharset, which only then
    // can be converted.
    const std::string bytes = AQuotedPrintable ? DecodeQuotedPrintable(ARaw) : ARaw;
    return MailCharsetToUtf8(ACharset, bytes.data(), bytes.size());
}

bool HasTypeParam(const std::vector<std::string>& AName, const char* AType)
{
    const std::string wanted = Upper(AType);
    for (std::size_t i = 1; i < AName.size(); ++i) {
        std::string p = Upper(Trim(AName[i]));
        p.erase(std::remove(p.begin(), p.end(), '"'), p.end());
        // Accepts "TYPE=work,voice" as well as the bare "WORK" of vCard 2.1; both are compared in
        // upper case.
        if (p.rfind("TYPE=", 0) == 0)
            p = p.substr(5);
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = p.find(',', start);
            if (Trim(std::string_view(p).substr(start, comma == std::string::npos ? std::string::npos : comma - start)) ==
                wanted)
                return true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return false;
}

std::string JoinNameText(const std::vector<std::string>& AValue, const char* ASeparator)
{
    std::string result;
    // A separator is put before each part and Trim takes off the leading one: "A", "" and "B" give
    // "A B". Parts that begin with "<" are left out.
    for (const std::string& part : AValue)
        if (!part.empty() && part[0] != '<')
            result.append(ASeparator).append(part);
    return Trim(result);
}

void AppendElements(std::vector<std::string>& ATarget, const std::vector<std::string>& AValue)
{
    // Empty components vanish, so their position in the value is lost: an address ";;Main
    // Road;Town" adds two entries.
    for (const std::string& part : AValue) {
        std::string t = Trim(part);
        if (!t.empty())
            ATarget.push_back(std::move(t));
    }
}

// Picture bytes written in the card (base64, or a data: URI); a shorter
// value is a path or URL on the machine that wrote the card.
constexpr std::size_t EmbeddedPictureMinChars = 512;

}  // namespace

std::vector<std::uint8_t> DecodeBase64Text(std::string_view AText)
{
    std::vector<std::uint8_t> out;
    out.reserve(AText.size() / 4 * 3 + 3);
    // acc collects six bits per character and gives a byte whenever eight are there: "TWFu" (19,
    // 22, 5, 46) decodes to "Man". Bits already written shift out at the top; leftovers under
    // eight bits at the end are dropped.
    std::uint32_t acc = 0;
    int bits = 0;
    // Both the standard and the URL-safe alphabet are read. The first "=" ends the data; other
    // characters, such as line breaks, are passed over.
    for (const char c : AText) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=')
            break;
        else
            continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The cards are views into AData, so its bytes must outlive them.
std::vector<TContactBytes> SplitVCards(TContactBytes AData)
{
    static constexpr char Begin[] = "BEGIN:VCARD";
    std::vector<TContactBytes> cards;
    std::vector<std::size_t> starts;
    const auto* data = AData.data();
    std::size_t from = 0;
    while (from < AData.size()) {
        const void* hit = memmem(data + from, AData.size() - from, Begin, sizeof Begin - 1);
        if (!hit)
            break;
        const auto pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        starts.push_back(pos);
        from = pos + 1;
    }
    // Without a marker the whole data is tried as one card, so bare property lines can still be
    // read.
    if (starts.empty()) {
        cards.push_back(AData);
        return cards;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A card runs to the next marker, or to the end of the data, with or without an END line;
        // text before the first marker is dropped.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : AData.size();
        cards.push_back(AData.subspan(starts[i], end - starts[i]));
    }
    return cards;
}

TVRecords ParseVCardLines(TContactBytes ACard)
{
    TVRecords records;
    try {
        const std::string_view text(reinterpret_cast<const char*>(ACard.data()), ACard.size());
        const std::vector<std::string> lines = UnfoldLines(text);
        // Read ahead of the loop, because it settles the default charset even for properties that
        // come before VERSION.
        const std::string version = CardVersion(lines);
        // Versions 3 and 4 fall back to UTF-8; in any other card a missing charset is handed on
        // empty to MailCharsetToUtf8.
        const bool unicodeCard = version.rfind("3.", 0) == 0 || version.rfind("4.", 0) == 0;
        std::vector<std::string> rawValues;  // the last property's raw components
        // Kept across lines, as a continuation is decoded the way its property was.
        bool lastQP = false;
        std::string lastCharset;
        for (const std::string& line : lines) {
            // Tested before the property branch, so the END line makes no record. Lines after it
            // are ignored.
            if (!records.empty() && Upper(Trim(line)) == "END:VCARD")
                break;
            std::size_t colon = 0;
            if (PropertyNamePart(line, colon)) {
                TVRecord record;
                record.Name = SplitParams(std::string_view(line).substr(0, colon));
                if (Trim(record.Name[0]).empty())
                    continue;
                for (std::string& n : record.Name)
                    n = Trim(n);
                lastQP = ParamIsQuotedPrintable(record.Name);
                lastCharset = ParamCharset(record.Name);
                if (lastCharset.empty() && unicodeCard)
                    lastCharset = "UTF-8";
                // Split first, decode second: an encoded "=3B" turns into ";" only after the cut
                // and so stays inside its component.
                for (const std::string& part : SplitValue(std::string_view(line).substr(colon + 1)))
                    record.Value.push_back(Trim(DecodeValueText(part, lastQP, lastCharset)));
                records.push_back(std::move(record));
            } else if (!records.empty()) {
                // A line that is no property continues the last one.
                TVRecord& last = records.back();
                if (last.Value.empty())
                    last.Value.emplace_back();
                for (const std::string& part : SplitValue(line)) {
                    const std::string t = Trim(DecodeValueText(part, lastQP, lastCharset));
                    if (!t.empty())
                        last.Value.push_back(t);
                }
            }
        }
    } catch (...) {
    }
    return records;
}

TContactInfo MapVCardToContact(const TVRecords& ARecords)
{
    TContactInfo info;
    // Holds N apart until the end, since FN may come before or after it and wins when it has text.
    std::string nameText;
    // For single fields the last property wins, as each assignment replaces the one before;
    // e-mails, phones, URLs and addresses pile up.
    for (const TVRecord& record : ARecords) {
        if (record.Name.empty())
            continue;
        // "item1.EMAIL": a group prefix names no other property.
        std::string name = Upper(record.Name[0]);
        if (const std::size_t dot = name.rfind('.'); dot != std::string::npos)
            name = name.substr(dot + 1);
        if (name == "FN")
            info.sFormattedName = JoinNameText(record.Value, " ");
        else if (name == "NICKNAME")
            info.sNickName = JoinNameText(record.Value, " ");
        else if (name == "ORG")
            info.sCompany = JoinNameText(record.Value, " ");
        else if (name == "TITLE")
            info.sJobTitle = JoinNameText(record.Value, " ");
        else if (name == "NOTE")
            info.sNotes = JoinNameText(record.Value, "\n");
        else if (name == "N")
            nameText = JoinNameText(record.Value, " ");
        else if (name == "EMAIL")
            AppendElements(info.sEmails, record.Value);
        else if (name == "TEL")
            AppendElements(info.sPhones, record.Value);
        else if (name == "URL")
            AppendElements(info.sUrls, record.Value);
        else if (name == "ADR") {
            // An address marked both WORK and HOME goes into both lists, one marked neither into
            // none.
            if (HasTypeParam(record.Name, "WORK"))
                AppendElements(info.sWorkAddress, record.Value);
            if (HasTypeParam(record.Name, "HOME"))
                AppendElements(info.sHomeAddress, record.Value);
        } else if (name == "PHOTO" && !record.Value.empty()) {
            // SplitValue has cut a data URI at its ";", so the pieces "data:image/jpeg" and
            // "base64,..." are joined again before the test. The bytes start 8 characters after
            // the place where ";base64," is found, the length of that marker. Other values need at
            // least 512 characters to be taken as base64; shorter ones become the picture's URL.
            std::string joined;
            for (std::size_t i = 0; i < record.Value.size(); ++i)
                joined.append(i ? ";" : "").append(record.Value[i]);
            // vCard 4.0 writes "data:image/jpeg;base64,...".
            if (Lower(joined.substr(0, 5)) == "data:" && joined.find(";base64,") != std::string::npos)
                info.sPictureValue = DecodeBase64Text(std::string_view(joined).substr(joined.find(";base64,") + 8));
            else if (record.Value[0].size() >= EmbeddedPictureMinChars)
                info.sPictureValue = DecodeBase64Text(record.Value[0]);
            else
                info.sPictureUrl = record.Value[0];
        }
    }
    if (info.sFormattedName.empty())
        info.sFormattedName = nameText;
    return info;
}

TContactInfos ReadVCardFile(TContactBytes AData, int* ACardCount)
{
    TContactInfos infos;
    int count = 0;
    try {
        for (TContactBytes card : SplitVCards(AData)) {
            const TVRecords records = ParseVCardLines(card);
            if (records.empty())
                continue;
            // Counts each card that gave a record, even one left out below for lack of a name, so
            // the count can exceed the contacts returned.
            ++count;
            TContactInfo info = MapVCardToContact(records);
            if (!Trim(info.sFormattedName).empty())
                infos.push_back(std::move(info));
        }
    } catch (...) {
    }
    if (ACardCount)
        *ACardCount = count;
    return infos;
}

// ---- Windows Contacts XML -------------------------------------------------------------

namespace {

// A contact file is small but may embed a large photo.
constexpr TSafeXmlLimits ContactXmlLimits{128u << 20, 256, 200000};

// The first child whose name, with or without its prefix, is AName's
// (another writer may bind the contact namespace to another prefix).
const TSafeXmlNode* Child(const TSafeXmlNode* ANode, std::string_view AName)
{
    // Passing null through lets calls be nested: a missing outer element gives null at the end,
    // and Text turns that into an empty string.
    if (!ANode)
        return nullptr;
    for (const TSafeXmlNode& child : ANode->Children)
        if (child.Name == AName || child.LocalName() == XmlLocalName(AName))
            return &child;
    return nullptr;
}

std::string Text(const TSafeXmlNode* ANode) { return ANode ? ANode->Text : std::string(); }

}  // namespace

TContactInfos ReadContactXmlFile(TContactBytes AData)
{
    TContactInfos infos;
    try {
        // No DTD, no entity, capped depth and size (the safe reader).
        TSafeXmlNode root;
        if (!ParseSafeXml(AData.data(), AData.size(), root, nullptr, ContactXmlLimits) || root.Name.empty())
            return infos;
        const TSafeXmlNode* doc = &root;

        TContactInfo info;
        const TSafeXmlNode* name = Child(Child(doc, "c:NameCollection"), "c:Name");
        info.sFormattedName = Text(Child(name, "c:FormattedName"));
        if (Trim(info.sFormattedName).empty()) {
            const std::string given = Trim(Text(Child(name, "c:GivenName")));
            const std::string family = Trim(Text(Child(name, "c:FamilyName")));
            info.sFormattedName = given + " " + family;
        }
        info.sNickName = Text(Child(name, "c:NickName"));
        const TSafeXmlNode* position = Child(Child(doc, "c:PositionCollection"), "c:Position");
        info.sCompany = Text(Child(position, "c:Company"));
        info.sJobTitle = Text(Child(position, "c:JobTitle"));
        // Appends one text per item of the collection, empty when the item lacks the element;
        // ContactRecords leaves such empties out later.
        auto each = [&](const char* ACollection, const char* AElement, std::vector<std::string>& ATarget) {
            if (const TSafeXmlNode* c = Child(doc, ACollection))
                for (const TSafeXmlNode& item : c->Children)
                    ATarget.push_back(Text(Child(&item, AElement)));
        };
        each("c:EmailAddressCollection", "c:Address", info.sEmails);
        each("c:PhoneNumberCollection", "c:Number", info.sPhones);
        each("c:UrlCollection", "c:Value", info.sUrls);
        if (const TSafeXmlNode* addresses = Child(doc, "c:PhysicalAddressCollection"))
            for (const TSafeXmlNode& address : addresses->Children) {
                const std::string label = Text(Child(Child(&address, "c:LabelCollection"), "c:Label"));
                // Only the label "Business" selects the work address. Of the others, the first one
                // with text becomes the home address and later ones are skipped, since the list is
                // no longer empty.
                std::vector<std::string>* target = nullptr;
                if (label == "Business")
                    target = &info.sWorkAddress;
                else if (info.sHomeAddress.empty())
                    target = &info.sHomeAddress;
                if (!target)
                    continue;
                // Only leaf elements are taken as address text; a label collection with children
                // is passed over here.
                for (const TSafeXmlNode& part : address.Children)
                    if (part.Children.empty() && !Trim(part.Text).empty())
                        target->push_back(part.Text);
            }
        info.sNotes = Text(Child(doc, "c:Notes"));
        const TSafeXmlNode* photo = Child(Child(doc, "c:PhotoCollection"), "c:Photo");
        // Child also matches by local name, so "Url" and "Value" find elements with any prefix.
        info.sPictureUrl = Text(Child(photo, "Url"));
        info.sPictureValue = DecodeBase64Text(Text(Child(photo, "Value")));
        // One document makes one contact, even without a name, where ReadVCardFile leaves nameless
        // ones out.
        infos.push_back(std::move(info));
    } catch (...) {
        infos.clear();
    }
    return infos;
}

bool IsXmlContactExtension(const std::string& AExtension) { return Lower(AExtension) == "contact"; }

bool IsVCardExtension(const std::string& AExtension)
{
    const std::string e = Lower(AExtension);
    return e == "vcf" || e == "vcard";
}

std::vector<std::vector<std::string>> ContactRecords(const TContactInfos& AInfos)
{
    std::vector<std::vector<std::string>> r;
    for (std::size_t i = 0; i < AInfos.size(); ++i) {
        const TContactInfo& c = AInfos[i];
        const std::string n = std::to_string(i);
        // Each row carries the contact's position, which ties the field rows to their contact: the
        // first one's nickname gives "field", "0", "nick" and the text.
        r.push_back({"contact", n, c.sFormattedName});
        auto one = [&](const char* AKind, const std::string& AValue) {
            if (!AValue.empty())
                r.push_back({"field", n, AKind, AValue});
        };
        auto all = [&](const char* AKind, const std::vector<std::string>& AValues) {
            for (const std::string& v : AValues)
                one(AKind, v);
        };
        one("nick", c.sNickName);
        one("company", c.sCompany);
        one("title", c.sJobTitle);
        all("email", c.sEmails);
        all("phone", c.sPhones);
        all("work", c.sWorkAddress);
        all("home", c.sHomeAddress);
        all("url", c.sUrls);
        one("notes", c.sNotes);
        // Written for every contact. A picture known only by its URL also reads "built-in", as
        // just decoded bytes count.
        r.push_back({"field", n, "picture",
                     c.sPictureValue.empty() ? "built-in"
                                             : "embedded " + std::to_string(c.sPictureValue.size()) + " bytes"});
    }
    return r;
}
