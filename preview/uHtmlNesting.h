// Web pages and mail bodies flattened before layout: elements nested
// deeper than a fixed depth are not opened (their content stays, under the
// deepest open element), as browsers cap their trees. Qt's HTML importer
// takes time that grows with the square of the nesting; flattened, a page
// takes time linear in its length. Plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

constexpr int MaxHtmlNestingDepth = 512;

// The page (UTF-8 or any ASCII-compatible text) with every start tag past
// AMaxDepth open elements left out, together with its end tag; text,
// comments, script and style bodies and every other tag are kept as they
// stand. Void elements and those whose end tag may be left out (p, li, td,
// tr...) never count as nesting.
std::string FlattenHtmlNesting(std::string_view AHtml, int AMaxDepth = MaxHtmlNestingDepth);
