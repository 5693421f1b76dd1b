#include "preview/uHtmlNesting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace {

bool IsTagNameChar(char C)
{
    const unsigned char U = static_cast<unsigned char>(C);
    return std::isalnum(U) || C == '-' || C == '_' || C == ':' || U >= 0x80;
}

bool OneOf(std::string_view AName, std::initializer_list<std::string_view> ANames)
{
    return std::find(ANames.begin(), ANames.end(), AName) != ANames.end();
}

// Elements without content: they never nest.
bool IsVoidElement(std::string_view AName)
{
    return OneOf(AName, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                         "source", "track", "wbr", "basefont", "frame", "isindex"});
}

// Elements whose end tag may be left out (the next one of their kind ends
// them): a page of unclosed paragraphs or cells is flat, not deep.
bool HasOptionalEnd(std::string_view AName)
{
    return OneOf(AName, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
                         "colgroup", "rt", "rp"});
}

// The parts of a table inside it: flattened with a table left out.
bool IsTablePart(std::string_view AName)
{
    return OneOf(AName, {"tr", "td", "th", "thead", "tbody", "tfoot", "caption", "colgroup", "col"});
}

// Tables (1) and lists (2) nest less deep than other elements: Qt's
// table layout doubles its time with each level, and every list item
// costs time by its list's depth.
int NestingGroup(std::string_view AName)
{
    if (AName == "table")
        return 1;
    return OneOf(AName, {"ul", "ol", "dl", "menu", "dir"}) ? 2 : 0;
}
constexpr int GroupDepth[3] = {0, MaxHtmlTableDepth, MaxHtmlListDepth};

// Elements whose content is text up to their own end tag.
bool IsRawTextElement(std::string_view AName)
{
    return OneOf(AName, {"script", "style", "textarea", "title", "xmp", "plaintext"});
}

// One past the '>' of the tag starting at AFrom ('<'), quoted attribute
// values passed over; the text's end when it is never closed.
std::size_t TagEnd(std::string_view AText, std::size_t AFrom)
{
    char Quote = 0;
    for (std::size_t I = AFrom + 1; I < AText.size(); ++I) {
        const char C = AText[I];
        if (Quote) {
            if (C == Quote)
                Quote = 0;
        } else if (C == '"' || C == '\'') {
            Quote = C;
        } else if (C == '>') {
            return I + 1;
        }
    }
    return AText.size();
}

// Where "</NAME" next starts, compared without case; npos for none.
std::size_t FindEndTag(std::string_view AText, std::size_t AFrom, std::string_view AName)
{
    for (std::size_t I = AText.find("</", AFrom); I != std::string_view::npos; I = AText.find("</", I + 2)) {
        if (I + 2 + AName.size() > AText.size())
            return std::string_view::npos;
        bool Same = true;
        for (std::size_t K = 0; K < AName.size() && Same; ++K)
            Same = std::tolower(static_cast<unsigned char>(AText[I + 2 + K])) == AName[K];
        if (Same)
            return I;
    }
    return std::string_view::npos;
}

}  // namespace

std::string FlattenHtmlNesting(std::string_view AHtml, int AMaxDepth)
{
    const std::size_t N = AHtml.size();
    std::string Out;
    Out.reserve(N);
    std::vector<std::string> Open;                          // the open elements, innermost last
    std::unordered_map<std::string, std::size_t> Dropped;   // start tags left out, awaiting their end tags
    int OpenInGroup[3] = {0, 0, 0};                         // tables and lists open, kept or left out
    std::size_t I = 0;
    while (I < N) {
        const std::size_t Lt = AHtml.find('<', I);
        if (Lt == std::string_view::npos) {
            Out.append(AHtml.substr(I));
            break;
        }
        Out.append(AHtml.substr(I, Lt - I));
        I = Lt;
        if (AHtml.substr(I, 4) == "<!--") {
            const std::size_t E = AHtml.find("-->", I + 4);
            const std::size_t End = E == std::string_view::npos ? N : E + 3;
            Out.append(AHtml.substr(I, End - I));
            I = End;
            continue;
        }
        const bool Closing = I + 1 < N && AHtml[I + 1] == '/';
        const std::size_t NameFrom = I + (Closing ? 2 : 1);
        std::size_t NameTo = NameFrom;
        while (NameTo < N && IsTagNameChar(AHtml[NameTo]))
            ++NameTo;
        if (NameTo == NameFrom || !std::isalpha(static_cast<unsigned char>(AHtml[NameFrom]))) {
            // "<!DOCTYPE", "<?xml", a lone '<': kept as they stand.
            const std::size_t End = I + 1 < N && (AHtml[I + 1] == '!' || AHtml[I + 1] == '?') ? TagEnd(AHtml, I) : I + 1;
            Out.append(AHtml.substr(I, End - I));
            I = End;
            continue;
        }
        std::string Name(AHtml.substr(NameFrom, NameTo - NameFrom));
        for (char& C : Name)
            C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        const std::size_t End = TagEnd(AHtml, I);
        const std::string_view Tag = AHtml.substr(I, End - I);
        I = End;
        const auto DroppedTable = Dropped.find("table");
        const bool InDroppedTable = DroppedTable != Dropped.end() && DroppedTable->second > 0;
        if (InDroppedTable && IsTablePart(Name)) {
            // The rows and cells of a table left out: their text stays
            // apart (a space; line breaks would make the enclosing cell
            // slow to lay out).
            if (!Closing && (Name == "tr" || Name == "td" || Name == "th"))
                Out.append(" ");
            continue;
        }
        if (Closing) {
            if (const auto Left = Dropped.find(Name); Left != Dropped.end() && Left->second > 0) {
                --Left->second;
                --OpenInGroup[NestingGroup(Name)];  // counted while left out too
                continue;
            }
            Out.append(Tag);
            for (std::size_t K = Open.size(); K-- > 0;)
                if (Open[K] == Name) {
                    for (std::size_t J = K; J < Open.size(); ++J)
                        --OpenInGroup[NestingGroup(Open[J])];
                    Open.resize(K);
                    break;
                }
            continue;
        }
        if (IsRawTextElement(Name)) {
            // Copied with its body through its end tag (or the text's end).
            const std::size_t Close = FindEndTag(AHtml, I, Name);
            const std::size_t BodyEnd = Close == std::string_view::npos ? N : TagEnd(AHtml, Close);
            Out.append(Tag);
            Out.append(AHtml.substr(I, BodyEnd - I));
            I = BodyEnd;
            continue;
        }
        const bool SelfClosed = Tag.size() >= 2 && Tag[Tag.size() - 2] == '/';
        if (SelfClosed || IsVoidElement(Name) || HasOptionalEnd(Name)) {
            Out.append(Tag);
            continue;
        }
        const int Group = NestingGroup(Name);
        const bool Deep = Open.size() >= static_cast<std::size_t>(std::max(AMaxDepth, 0)) ||
                          (Group > 0 && OpenInGroup[Group] >= GroupDepth[Group]);
        ++OpenInGroup[Group];
        if (Deep) {
            ++Dropped[Name];
            continue;
        }
        Open.push_back(std::move(Name));
        Out.append(Tag);
    }
    return Out;
}
