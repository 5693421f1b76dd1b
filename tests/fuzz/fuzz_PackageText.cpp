// libFuzzer target over the text and summary readers of Word XML and
// OpenDocument parts (document.xml, content.xml, core.xml, app.xml,
// meta.xml): the input is offered to each as the part.
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uDocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    std::vector<std::string> lines;
    ReadWordXmlText(AData, ASize, lines);
    lines.clear();
    ReadOpenDocumentText(AData, ASize, lines);
    CleanDocumentLines(lines);
    TSMWordSummaryInformation info;
    ReadWordXmlSummary(AData, ASize, AData, ASize, info);
    ReadOpenDocumentSummary(AData, ASize, info);
    IsoDateToDays(std::string(reinterpret_cast<const char*>(AData), std::min<std::size_t>(ASize, 64)));
    return 0;
}
