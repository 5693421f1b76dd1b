// libFuzzer target over the contact readers: the input as a vCard file
// (split, parsed and mapped) and as a Windows Contacts XML file.
#include <cstdint>
#include <vector>

#include "preview/uPreviewContactRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> data(AData, AData + ASize);
    int count = 0;
    ReadVCardFile(data, &count);
    ReadContactXmlFile(data);
    return 0;
}
