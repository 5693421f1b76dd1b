/*
 * Turns what a preview learned about a file into a flat list of heading and value rows for
 * display. Each getter passes a lambda to Build, which hands it a TRows collector, then returns
 * the collected list; headings left without rows are dropped on the way. Captions are looked up by
 * number through Text, so the numbers must match the order of the language section. The PDF and
 * HTML getters also parse raw text, using ParsePDFDate and GetMetaValue. No call leaves state
 * behind, so the getters can be called in any order.
 */
#include "preview/uPreviewDetails.h"

#include <algorithm>
#include <cctype>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"

// Namespace-scope const objects have internal linkage by default; the extern declaration in the
// header is what makes this one visible to other units.
const TPreviewDetails PreviewDetails;

namespace {

// Strips every byte up to and including the space, so tabs and control characters go too. The
// unsigned casts matter: with a signed char, UTF-8 bytes from 0x80 up would be negative and be
// trimmed as blanks. An all-blank string ends with B == E and gives an empty result.
std::string Trim(const std::string& S)
{
    std::size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= ' ')
        ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ')
        --E;
    return S.substr(B, E - B);
}

// Works byte by byte and keeps the length, so a position found in the lowered copy is also valid
// in the original text. Callers rely on this.
std::string Lower(std::string S)
{
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return S;
}

// The index is not checked, so a new caption number needs its entry in the language table first.
const std::string& Text(int AIndex) { return Lang_s_PreviewDetails[AIndex]; }

// The language text with one integer placeholder filled.
std::string WithNumber(const std::string& AFormat, std::int64_t AValue)
{
    std::string R = AFormat;
    const std::size_t At = R.find("%d");
    const std::string Number = std::to_string(AValue);
    // A text without a placeholder still shows the number: "Width" with 640 gives "Width 640", an
    // empty text gives "640". Only the first "%d" is filled.
    if (At == std::string::npos)
        return R.empty() ? Number : R + " " + Number;
    return R.replace(At, 2, Number);
}

// Collects rows while keeping two headings from ever standing next to each other.
class TRows {
public:
    void Heading(const std::string& ACaption)
    {
        // A heading that directly follows another one overwrites it, because the earlier one got
        // no rows. Callers can therefore announce a group before knowing whether it will have
        // content.
        if (FList.empty() || !FList.back().IsGroup)
            FList.push_back(TDetail{true, std::string(), std::string()});
        FList.back().Caption = ACaption;
        FList.back().Value.clear();
    }
    void Row(const std::string& ACaption, const std::string& AValue)
    {
        // Only a row whose caption and value are both blank is dropped; a caption with an empty
        // value stays.
        if (Trim(ACaption + AValue).empty())
            return;
        FList.push_back(TDetail{false, ACaption, AValue});
    }
    TDetails Finish()
    {
        // The last heading has no successor to overwrite it, so an empty one is removed here.
        if (!FList.empty() && FList.back().IsGroup)
            FList.pop_back();
        return FList;
    }
    TDetails& List() { return FList; }

private:
    TDetails FList;
};

// Runs the filler on a fresh collector. If it throws, the rows gathered up to that point are
// returned as they stand instead of the exception reaching the caller.
template <typename F>
TDetails Build(F&& AFill)
{
    TRows Rows;
    try {
        AFill(Rows);
    } catch (...) {
        return Rows.List();
    }
    return Rows.Finish();
}

// Characters of the UTF-8 lines (continuation bytes are not counted, so a
// Cyrillic letter counts once, not twice).
std::int64_t CharacterCount(const std::vector<std::string>& ALines)
{
    std::int64_t N = 0;
    for (const std::string& L : ALines)
        for (const char C : L)
            N += (static_cast<unsigned char>(C) & 0xC0) != 0x80 ? 1 : 0;
    return N;
}

// Accepts CR, LF and CRLF as one break each. A break at the very end adds no extra line:
// "a\r\nb\n" gives "a" and "b", while "\n\n" gives two empty lines.
std::vector<std::string> SplitLines(const std::string& AText)
{
    std::vector<std::string> Lines;
    std::string Line;
    for (std::size_t I = 0; I < AText.size(); ++I) {
        const char C = AText[I];
        if (C == '\r' || C == '\n') {
            Lines.push_back(Line);
            Line.clear();
            if (C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n')
                ++I;
        } else {
            Line += C;
        }
    }
    if (!Line.empty())
        Lines.push_back(Line);
    return Lines;
}

std::size_t FindNoCase(const std::string& AText, const std::string& AWhat, std::size_t AFrom = 0)
{
    return Lower(AText).find(Lower(AWhat), AFrom);
}

}  // namespace

TDetails TPreviewDetails::GetImageDetails(std::int32_t iWidth, std::int32_t iHeight) const
{
    return Build([&](TRows& R) {
        R.Heading(Text(3));
        R.Row(Text(25), std::to_string(iWidth) + " x " + std::to_string(iHeight));
        R.Row(Text(26), WithNumber(Text(28), iWidth));
        R.Row(Text(27), WithNumber(Text(28), iHeight));
    });
}

TDetails TPreviewDetails::GetDocumentDetails(const TSMWordSummaryInformation* anInfo,
                                             const std::vector<std::string>& Strings,
                                             const std::string& AppName) const
{
    return Build([&](TRows& R) {
        // Stands in for a null anInfo, so the code below can read the fields without further
        // checks; its empty strings and zeros count as absent.
        const TSMWordSummaryInformation Empty;
        const TSMWordSummaryInformation& I = anInfo ? *anInfo : Empty;
        R.Heading(Text(0));
        R.Row(Text(5), I.Title);
        if (!I.Author.empty())
            R.Row(Text(6), I.Author);
        // The caller's application name wins over the one stored in the document.
        R.Row(Text(9), !AppName.empty() ? AppName : I.AppName);
        if (!I.Template.empty())
            R.Row(Text(10), I.Template);
        R.Heading(Text(1));
        R.Row(Text(13), FormatNumber(CharacterCount(Strings)));
        if (I.PageCount != 0)
            R.Row(Text(11), FormatNumber(I.PageCount));
        R.Heading(Text(2));
        if (!I.Company.empty())
            R.Row(Text(7), I.Company);
        if (!I.Manager.empty())
            R.Row(Text(8), I.Manager);
        bool Dated = false;
        if (I.Created != 0) {
            R.Row(Text(14), FormatFileDate("c", I.Created));
            Dated = true;
        }
        if (I.LastSaved != 0) {
            R.Row(Text(15), FormatFileDate("c", I.LastSaved));
            Dated = true;
        }
        // The printing row depends on the other two dates: once either is shown it appears as
        // well, with an empty value when the document has no printing date.
        if (Dated)
            R.Row(Text(16), I.LastPrinted != 0 ? FormatFileDate("c", I.LastPrinted) : std::string());
        if (!I.LastAuthor.empty())
            R.Row(Text(17), I.LastAuthor);
    });
}

// Nothing is filtered by value here: an empty sheet name or a zero count keeps its row as long as
// the caption is not blank.
TDetails TPreviewDetails::GetSpreadsheetDetails(const std::string& AppName, std::int32_t SheetCount,
                                                const std::string& SheetName, std::int32_t RowCount,
                                                std::int32_t ColCount) const
{
    return Build([&](TRows& R) {
        R.Heading(Text(0));
        R.Row(Text(9), AppName);
        R.Row(Text(18), FormatNumber(SheetCount));
        R.Heading(Text(1));
        R.Row(Text(19), SheetName);
        R.Row(Text(20), FormatNumber(RowCount));
        R.Row(Text(21), FormatNumber(ColCount));
    });
}

bool ParsePDFDate(const std::string& AValue, double& AResult)
{
    // Sixteen characters are "D:" plus fourteen digits, which also keeps every index read below
    // within the string. Anything after them, such as a time zone, is ignored.
    if (AValue.size() < 16 || (AValue[0] != 'D' && AValue[0] != 'd') || AValue[1] != ':')
        return false;
    int Parts[6] = {};
    // Offsets and lengths of year, month, day, hour, minute and second: "D:20240131120000" splits
    // into 2024, 1, 31, 12, 0, 0.
    const std::size_t Starts[6] = {2, 6, 8, 10, 12, 14};
    const std::size_t Lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int I = 0; I < 6; ++I) {
        int V = 0;
        for (std::size_t K = 0; K < Lengths[I]; ++K) {
            const char C = AValue[Starts[I] + K];
            if (C < '0' || C > '9')
                return false;
            V = V * 10 + (C - '0');
        }
        Parts[I] = V;
    }
    double Value = 0;
    if (!TryEncodeDateTime(Parts[0], Parts[1], Parts[2], Parts[3], Parts[4], Parts[5], 0, Value))
        return false;
    // Written only on success; on every false return the caller's variable keeps its value.
    AResult = Value;
    return true;
}

TDetails TPreviewDetails::GetPDFDetails(const std::vector<std::string>& Strings) const
{
    if (Strings.empty())
        return {};
    return Build([&](TRows& R) {
        R.Heading(Text(0));
        // Dates are held back so that they come last under their own heading, in input order,
        // wherever they stood among the other lines.
        std::vector<std::pair<std::string, std::string>> Dates;
        for (const std::string& Raw : Strings) {
            const std::string Line = Trim(Raw);
            std::string Key = Line, Value;
            const std::size_t Eq = Line.find('=');
            // Splits at the first '=', so later ones stay in the value. A line without one becomes
            // a caption with an empty value, and a blank line gives no row.
            if (Eq != std::string::npos) {
                Key = Trim(Line.substr(0, Eq));
                Value = Trim(Line.substr(Eq + 1));
            }
            double Date = 0;
            if (ParsePDFDate(Value, Date))
                Dates.emplace_back(Key, FormatFileDate("c", Date));
            else
                R.Row(Key, Value);
        }
        if (!Dates.empty()) {
            R.Heading(Text(2));
            for (const auto& [Key, Value] : Dates)
                R.Row(Key, Value);
        }
    });
}

std::string GetMetaValue(const std::string& AName, const std::string& AText)
{
    std::string Rest = AText;
    const std::string Name = Lower(AName);
    // Each pass removes at least "<meta", so the walk ends.
    while (!Rest.empty()) {
        const std::size_t At = FindNoCase(Rest, "<meta");
        if (At == std::string::npos)
            return std::string();
        Rest = Trim(Rest.substr(At));
        const std::size_t Close = Rest.find('>');
        if (Close == std::string::npos)
            return std::string();
        // The tag text includes its '>', which is why the length checks below ask for more than
        // one character after the attribute name.
        const std::string Tag = Rest.substr(0, Close + 1);
        Rest = Trim(Rest.substr(Close + 1));
        std::string Value;
        if (Name == "charset") {
            // Searched in the whole tag, so both <meta charset="utf-8"> and content="text/html;
            // charset=utf-8" yield "utf-8": an opening quote is removed, then the text is cut at
            // the first delimiter.
            const std::size_t C = FindNoCase(Tag, "charset=");
            if (C != std::string::npos && Tag.size() - (C + 8) > 1) {
                std::string V = Tag.substr(C + 8);
                if (!V.empty() && (V[0] == '\'' || V[0] == '"'))
                    V.erase(0, 1);
                const std::size_t Cut = V.find_first_of(" \"'/>");
                if (Cut != std::string::npos)
                    V.erase(Cut);
                Value = Trim(V);
            }
        } else {
            const std::size_t N = FindNoCase(Tag, "name=");
            if (N != std::string::npos && Tag.size() - (N + 5) > 1) {
                std::size_t P = N + 5;
                if (Tag[P] == '"' || Tag[P] == '\'')
                    ++P;
                if (Lower(Tag.substr(P, Name.size())) == Name) {
                    const std::size_t C = FindNoCase(Tag, "content=");
                    if (C != std::string::npos && C + 8 < Tag.size()) {
                        // The character that opens the value must also close it, so content="it's"
                        // keeps its apostrophe.
                        const char Quote = Tag[C + 8];
                        const std::size_t From = C + 9;
                        const std::size_t To = Tag.find(Quote, From);
                        if (To != std::string::npos)
                            Value = Tag.substr(From, To - From);
                    }
                }
            }
        }
        // A matching tag with an empty value does not end the search; the next tags are still
        // tried.
        if (!Value.empty())
            return Value;
    }
    return std::string();
}

TDetails TPreviewDetails::GetHTMLDetails(const std::string& Title, const std::string& Source) const
{
    return Build([&](TRows& R) {
        R.Heading(Text(0));
        R.Row(Text(5), Title);
        std::string Examined = Source;
        const std::string L = Lower(Source);
        const std::size_t Head = L.find("<head");
        const std::size_t HeadEnd = L.find("</head");
        if (Head != std::string::npos && HeadEnd != std::string::npos && Head < HeadEnd) {
            // Skips "<head" and one more character, the '>' of a plain tag. The minimum keeps the
            // unsigned length from wrapping: in "<head</head" the start would be 6 but the end is
            // 5.
            const std::size_t From = std::min(Head + 6, HeadEnd);
            Examined = Trim(Source.substr(From, HeadEnd - From));
        }
        // Meta rows only where the page gives a value, so that a page
        // without meta tags shows its title alone.
        const auto Meta = [&](int ACaption, const char* AName) {
            const std::string V = GetMetaValue(AName, Examined);
            if (!V.empty())
                R.Row(Text(ACaption), V);
        };
        Meta(6, "author");
        Meta(22, "charset");
        R.Heading("Content");
        Meta(23, "description");
        Meta(24, "keywords");
    });
}

// The parameter is called Text_ because Text would hide the caption helper used in the body.
TDetails TPreviewDetails::GetTextDetails(const std::string& FileName, const std::string& Text_) const
{
    return Build([&](TRows& R) {
        R.Heading(Text(0));
        std::string Name = FileName;
        const std::size_t Slash = Name.find_last_of("/\\");
        if (Slash != std::string::npos)
            Name = Name.substr(Slash + 1);
        const std::size_t Dot = Name.rfind('.');
        // Only the last extension goes, so "a.tar.gz" becomes "a.tar"; a name whose only dot comes
        // first, like ".profile", is kept whole.
        if (Dot != std::string::npos && Dot > 0)
            Name.erase(Dot);
        R.Row(Text(4), Name);
        R.Heading(Text(1));
        const std::vector<std::string> Lines = SplitLines(Text_);
        // Counted from the split lines, so line breaks are not part of the figure.
        R.Row(Text(13), FormatNumber(CharacterCount(Lines)));
        R.Row(Text(12), FormatNumber(static_cast<std::int64_t>(Lines.size())));
    });
}
