// XML from found files, read with expat in a form that cannot be turned
// against the program: a document type declaration (and so every entity
// declaration, internal or external) is refused, no external entity is
// ever loaded, and the depth, the number of elements and the input size
// are capped. Streaming callbacks for large parts (spreadsheet sheets),
// and a small element tree for the short ones (summaries, contacts).
// Safe from any thread: all state lives in the reader object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TSafeXmlLimits {
    std::size_t MaxInputBytes = 64u << 20;  // larger input is refused
    std::size_t MaxDepth = 256;             // deeper nesting ends the parse
    std::size_t MaxElements = 4u << 20;     // more elements end the parse
};

using TSafeXmlAttributes = std::vector<std::pair<std::string, std::string>>;

// The local part of a qualified name ("w:t" -> "t").
std::string_view XmlLocalName(std::string_view AName);

// A streaming reader. Names are as written in the document (with their
// prefix); text comes in pieces, in document order. A callback returning
// false stops the parse (Parse then answers false with Stopped() true).
class TSafeXmlReader {
public:
    std::function<bool(const std::string& AName, const TSafeXmlAttributes& AAttributes)> OnStart;
    std::function<bool(const std::string& AName)> OnEnd;
    std::function<bool(std::string_view AText)> OnText;

    // Parses the whole document; false on malformed XML, a document type
    // declaration, an unknown encoding, a limit reached or a stop.
    bool Parse(const void* AData, std::size_t ASize, const TSafeXmlLimits& ALimits = {});
    const std::string& ErrorText() const { return FError; }
    bool Stopped() const { return FStopped; }

private:
    std::string FError;
    bool FStopped = false;
};

// One element of a small document: its attributes, its own text (the
// character data directly inside it, joined) and its child elements.
struct TSafeXmlNode {
    std::string Name;
    TSafeXmlAttributes Attributes;
    std::string Text;
    std::vector<TSafeXmlNode> Children;

    std::string_view LocalName() const { return XmlLocalName(Name); }
    // The first child whose full name or local name is AName; nullptr when none.
    const TSafeXmlNode* Child(std::string_view AName) const;
    // The attribute of that full or local name; empty when absent.
    std::string Attribute(std::string_view AName) const;
    // Its own text and that of every descendant, in document order of
    // elements (own text first).
    std::string AllText() const;
};

// The tighter limits of a tree, whose elements all stay in memory.
constexpr TSafeXmlLimits SafeXmlTreeLimits{16u << 20, 256, 200000};

// Parses a whole document into ARoot (the document element); false as
// TSafeXmlReader::Parse, with AError set when given (ARoot then holds
// what was read before the fault).
bool ParseSafeXml(const void* AData, std::size_t ASize, TSafeXmlNode& ARoot, std::string* AError = nullptr,
                  const TSafeXmlLimits& ALimits = SafeXmlTreeLimits);
