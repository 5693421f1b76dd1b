// libFuzzer target over the FTP listing reader: the input is a server's
// listing, read both as MLSD and as LIST; no entry may come back empty,
// as "." or "..", or holding "/", CR, LF or NUL.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recovery/e_uFTPListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    for (const bool mlsd : {true, false})
        for (const TFilesList& e : ParseListing(text, mlsd, 46000.5))
            if (e.FileName.empty() || e.FileName == "." || e.FileName == ".." ||
                e.FileName.find_first_of(std::string_view("/\r\n\0", 4)) != std::string::npos || e.Size < 0)
                std::abort();
    return 0;
}
