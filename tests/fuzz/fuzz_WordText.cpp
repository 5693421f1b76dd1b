// libFuzzer target over the Word 97-2003 text reader (the FIB and piece
// table), the OLE property set reader and the Write reader. The input's
// first four bytes give the length of the WordDocument stream that
// follows; the rest is the table stream.
#include <cstdint>
#include <string>

#include "preview/uDocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    if (ASize < 4)
        return 0;
    std::size_t wordSize = AData[0] | (AData[1] << 8) | (AData[2] << 16) | (static_cast<std::size_t>(AData[3]) << 24);
    const std::uint8_t* word = AData + 4;
    wordSize = std::min(wordSize, ASize - 4);
    const std::uint8_t* table = word + wordSize;
    const std::size_t tableSize = ASize - 4 - wordSize;
    std::string text;
    bool encrypted = false;
    ReadWordText(word, wordSize, table, tableSize, table, tableSize, text, encrypted);
    TSMWordSummaryInformation info;
    ReadOleSummary(word, wordSize, table, tableSize, info);
    ReadWriteText(AData, ASize, text);
    return 0;
}
