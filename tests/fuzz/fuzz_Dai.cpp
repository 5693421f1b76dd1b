// libFuzzer target over the ".dai" reader: the whole file read from a
// memfd through the buffered reader and every field table. A damaged file
// must be refused with TDaiFormatError, never crash or allocate beyond what
// the file's own size allows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "recovery/e_uDaiFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static const int fd = ::memfd_create("velmora-fuzz-dai", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, AData, ASize, 0) != static_cast<ssize_t>(ASize))
        return 0;
    for (const bool thumbnailsOnly : {false, true}) {
        TDaiReader r(fd);
        TDaiContent content;
        try {
            ReadDaiContent(r, thumbnailsOnly, content);
        } catch (const TDaiFormatError&) {
        }
    }
    return 0;
}
