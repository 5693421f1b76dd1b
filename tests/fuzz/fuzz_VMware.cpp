// libFuzzer target over VMware images: the input is a ".vmdk" file (a text
// descriptor or a sparse extent with its header, grain directory and grain
// tables) and, for descriptors, also the flat or sparse extent it names.
// The image is mounted through the ordinary reader and its sectors mapped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/e_uVMware.h"

namespace {

const std::string& Folder()
{
    static const std::string dir = [] {
        char t[] = "/tmp/velmora-fuzz-vmdk-XXXXXX";
        const char* d = ::mkdtemp(t);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void Write(const std::string& APath, const std::uint8_t* AData, std::size_t ASize)
{
    const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, AData, ASize);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string vmdk = Folder() + "/disk.vmdk";
    // The same bytes are also every extent a descriptor may name here.
    Write(vmdk, AData, ASize);
    Write(Folder() + "/disk-flat.vmdk", AData, ASize);
    Write(Folder() + "/disk-s001.vmdk", AData, ASize);
    TVMwareInfo info;
    std::int64_t bytes = 0;
    std::string reason;
    if (!VMware::ReadImage(vmdk, info, bytes, &reason)) return 0;
    const std::int64_t sectors = bytes / 512;
    for (std::int64_t s : {std::int64_t(0), sectors / 3, sectors / 2, sectors - 1}) {
        std::int64_t count = 1000, sector = 0;
        std::string path;
        bool allocated = false;
        if (s >= 0) VMware::MapSector(info, s, count, path, sector, allocated);
    }
    return 0;
}
