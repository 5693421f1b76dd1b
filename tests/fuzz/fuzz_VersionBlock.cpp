// The version block walker over hostile bytes: the twelve string queries
// and a few other paths.
#include <cstddef>
#include <cstdint>

#include "preview/uPreviewExe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    using namespace PreviewExe;
    (void)ReadVersionStrings(AData, ASize);
    const std::uint8_t* Value = nullptr;
    std::size_t Bytes = 0;
    bool Text = false;
    for (const char* Path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo", "\\\\a\\b\\c\\d\\e\\f\\g\\h\\i"})
        if (VerQueryValue(AData, ASize, Path, Value, Bytes, Text) && Bytes > 0)
            (void)(Value[0] + Value[Bytes - 1]);
    return 0;
}
