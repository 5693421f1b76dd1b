// Web pages and mail bodies flattened before layout: elements nested
// deeper than a fixed depth are not opened (their content stays, under the
// deepest open element), as browsers cap their trees. Qt's HTML importer
// takes time that grows with the square of the nesting; flattened, a page
// takes time linear in its length. Plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

constexpr int MaxHtmlNestingDepth = 512;
// Qt lays out nested tables in time that doubles with each level past a
// dozen (16 levels take a second, 32 more than a minute): tables nest 8
// deep at most. A table past that is flattened with its rows and cells
// (each of its cells and rows becomes a space).
constexpr int MaxHtmlTableDepth = 8;
// Every list item costs Qt time by its list's depth: lists nest 16 deep
// at most (their items stay, in the deepest list kept).
constexpr int MaxHtmlListDepth = 16;

// The page (UTF-8 or any ASCII-compatible text) with every start tag past
// AMaxDepth open elements left out, together with its end tag; text,
// comments, script and style bodies and every other tag are kept as they
// stand. Void elements and those whose end tag may be left out (p, li, td,
// tr...) never count as nesting; tables and lists past their own caps go as
// above.
std::string FlattenHtmlNesting(std::string_view AHtml, int AMaxDepth = MaxHtmlNestingDepth);
