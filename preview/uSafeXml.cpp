/*
 * Parses XML with Expat under limits on input size, depth and element count, and refuses documents
 * with a type declaration. TSafeXmlReader::Parse feeds the bytes in chunks, and the static
 * callbacks pass elements and text on to the reader's OnStart, OnEnd and OnText, which can stop
 * the parse by returning false. The callbacks share one TParseState that lives on the stack of
 * Parse. ParseSafeXml builds a node tree on top of these events, which the node methods then
 * search.
 */
#include "preview/uSafeXml.h"

#include <expat.h>

#include <algorithm>

// "w:p" gives "p", and a name without a colon comes back whole. The result points into AName's
// characters, so it's valid only as long as they are.
std::string_view XmlLocalName(std::string_view AName)
{
    const std::size_t colon = AName.rfind(':');
    return colon == std::string_view::npos ? AName : AName.substr(colon + 1);
}

namespace {

struct TParseState {
    TSafeXmlReader* Reader = nullptr;
    XML_Parser Parser = nullptr;
    const TSafeXmlLimits* Limits = nullptr;
    std::size_t Depth = 0;
    std::size_t Elements = 0;
    std::string Error;
    bool Stopped = false;
    TSafeXmlAttributes Attributes;  // reused between elements
    std::string Name;
};

// Keeps the first message, since Expat may still make some callbacks after a stop. XML_FALSE makes
// the stop final, so the running XML_Parse call returns an error.
void Fail(TParseState& AState, const char* AText)
{
    if (AState.Error.empty())
        AState.Error = AText;
    XML_StopParser(AState.Parser, XML_FALSE);
}

void XMLCALL StartElement(void* AUser, const XML_Char* AName, const XML_Char** AAttributes)
{
    auto& st = *static_cast<TParseState*>(AUser);
    // Depth and number are counted before looking for a handler, so the limits hold for a reader
    // without OnStart too. With MaxDepth 2, the third nested element fails.
    if (++st.Depth > st.Limits->MaxDepth)
        return Fail(st, "the XML is nested too deeply");
    if (++st.Elements > st.Limits->MaxElements)
        return Fail(st, "the XML has too many elements");
    if (!st.Reader->OnStart)
        return;
    st.Name.assign(AName);
    st.Attributes.clear();
    // Expat gives names and values in turn, ended by a null pointer. They are copied because its
    // strings last only for the callback.
    for (const XML_Char** a = AAttributes; a && a[0] && a[1]; a += 2)
        st.Attributes.emplace_back(a[0], a[1]);
    if (!st.Reader->OnStart(st.Name, st.Attributes)) {
        st.Stopped = true;
        XML_StopParser(st.Parser, XML_FALSE);
    }
}

void XMLCALL EndElement(void* AUser, const XML_Char* AName)
{
    auto& st = *static_cast<TParseState*>(AUser);
    if (st.Depth > 0)
        --st.Depth;
    if (!st.Reader->OnEnd)
        return;
    st.Name.assign(AName);
    if (!st.Reader->OnEnd(st.Name)) {
        st.Stopped = true;
        XML_StopParser(st.Parser, XML_FALSE);
    }
}

// One stretch of text can arrive in several calls, and AText isn't null-terminated. A handler has
// to use the length and join the pieces itself.
void XMLCALL CharacterData(void* AUser, const XML_Char* AText, int ALength)
{
    auto& st = *static_cast<TParseState*>(AUser);
    if (!st.Reader->OnText || ALength <= 0)
        return;
    if (!st.Reader->OnText(std::string_view(AText, static_cast<std::size_t>(ALength)))) {
        st.Stopped = true;
        XML_StopParser(st.Parser, XML_FALSE);
    }
}

// A document type declaration can declare entities that expand without
// bound or name outside resources: none is accepted.
void XMLCALL StartDoctype(void* AUser, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    Fail(*static_cast<TParseState*>(AUser), "the XML has a document type declaration");
}

void XMLCALL EntityDecl(void* AUser, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*)
{
    Fail(*static_cast<TParseState*>(AUser), "the XML declares an entity");
}

int XMLCALL ExternalEntityRef(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    // Tells Expat that the entity couldn't be handled, which makes the parse fail instead of
    // leaving the reference out silently.
    return XML_STATUS_ERROR;
}

}  // namespace

bool TSafeXmlReader::Parse(const void* AData, std::size_t ASize, const TSafeXmlLimits& ALimits)
{
    FError.clear();
    FStopped = false;
    if (ASize > ALimits.MaxInputBytes) {
        FError = "the XML is too large";
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        FError = "out of memory";
        return false;
    }
    TParseState st;
    st.Reader = this;
    st.Parser = parser;
    st.Limits = &ALimits;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    XML_SetStartDoctypeDeclHandler(parser, StartDoctype);
    XML_SetEntityDeclHandler(parser, EntityDecl);
    XML_SetExternalEntityRefHandler(parser, ExternalEntityRef);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    const char* data = static_cast<const char*>(AData);
    // Pieces of 1 MiB keep the length within the int that XML_Parse takes. Input of 2.5 MiB needs
    // three calls, with only the third marked as last.
    constexpr std::size_t chunk = 1u << 20;
    bool ok = true;
    std::size_t done = 0;
    // The body runs at least once, so empty input still reaches Expat as a final call and is
    // reported as an error rather than accepted.
    do {
        const std::size_t n = std::min(chunk, ASize - done);
        const bool last = done + n == ASize;
        if (XML_Parse(parser, data ? data + done : "", static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            ok = false;
            break;
        }
        done += n;
    } while (done < ASize);
    if (!ok) {
        FStopped = st.Stopped;
        // A refusal by this code explains more than Expat's general abort error, so it goes first,
        // then a stop by a handler, then Expat's own message. The parser must still exist here, as
        // its error code and line number are read from it.
        if (!st.Error.empty())
            FError = st.Error;
        else if (st.Stopped)
            FError = "stopped";
        else
            FError = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return ok;
}

// Looks at direct children only and returns the first match by full or local name. The pointer
// leads into Children and is lost when that vector changes.
const TSafeXmlNode* TSafeXmlNode::Child(std::string_view AName) const
{
    for (const TSafeXmlNode& c : Children)
        if (c.Name == AName || c.LocalName() == AName)
            return &c;
    return nullptr;
}

// The first match in document order wins. An absent attribute and one with an empty value both
// give an empty string.
std::string TSafeXmlNode::Attribute(std::string_view AName) const
{
    for (const auto& [name, value] : Attributes)
        if (name == AName || XmlLocalName(name) == AName)
            return value;
    return {};
}

std::string TSafeXmlNode::AllText() const
{
    // Iterative: a deep tree must not use deep recursion.
    std::string result;
    std::vector<const TSafeXmlNode*> stack{this};
    while (!stack.empty()) {
        const TSafeXmlNode* n = stack.back();
        stack.pop_back();
        result += n->Text;
        // Children are pushed in reverse so that the first is taken next. A node's own text is
        // joined before that of its children: <a>x<b>y</b>z</a> gives "xzy".
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
            stack.push_back(&*it);
    }
    return result;
}

// ARoot is cleared at the start and filled during the parse, so after a false result it can hold
// part of a tree. AError is written only on failure.
bool ParseSafeXml(const void* AData, std::size_t ASize, TSafeXmlNode& ARoot, std::string* AError,
                  const TSafeXmlLimits& ALimits)
{
    ARoot = TSafeXmlNode();
    std::vector<TSafeXmlNode*> path;
    bool haveRoot = false;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes& AAttributes) {
        TSafeXmlNode* node;
        if (path.empty()) {
            if (haveRoot)
                return false;
            haveRoot = true;
            node = &ARoot;
        } else {
            // Growing Children can move the siblings already in it, but path holds only open
            // elements, and earlier siblings are closed by now. The stored pointers therefore stay
            // valid.
            node = &path.back()->Children.emplace_back();
        }
        node->Name = AName;
        node->Attributes = AAttributes;
        path.push_back(node);
        return true;
    };
    reader.OnEnd = [&](const std::string&) {
        if (!path.empty())
            path.pop_back();
        return true;
    };
    reader.OnText = [&](std::string_view AText) {
        if (!path.empty())
            path.back()->Text.append(AText);
        return true;
    };
    const bool ok = reader.Parse(AData, ASize, ALimits);
    if (!ok && AError)
        *AError = reader.ErrorText();
    return ok;
}
