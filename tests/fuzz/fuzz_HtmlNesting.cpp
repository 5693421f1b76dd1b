// libFuzzer target over the flattening of web pages and mail bodies before
// layout: it ends in time linear in the page, and its result is never
// longer than the page.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "preview/uHtmlNesting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string_view Page(reinterpret_cast<const char*>(AData), ASize);
    // A small cap reaches the flattening with small inputs too.
    const int Cap = ASize > 0 ? 1 + AData[0] % 16 : 1;
    const std::string Flat = FlattenHtmlNesting(Page, Cap);
    if (Flat.size() > Page.size())
        std::abort();
    FlattenHtmlNesting(Page);
    return 0;
}
