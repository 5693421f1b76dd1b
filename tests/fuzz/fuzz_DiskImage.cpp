// libFuzzer target over the ".dsk" format: the input is an image file
// (header, chunk table, chunks); its table is read, and every chunk is read
// back through the ordinary sector path of a drive list holding the image.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/e_uDiskImage.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"

namespace {

std::string ImagePath()
{
    static const std::string path = [] {
        char t[] = "/tmp/velmora-fuzz-dsk-XXXXXX";
        const char* d = ::mkdtemp(t);
        return std::string(d ? d : "/tmp") + "/image.dsk";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string path = ImagePath();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return 0;
        (void)!::write(fd, AData, ASize);
        ::close(fd);
    }
    CloseSectorHandles();  // the file was replaced under the same name
    TDiskImage image;
    std::int64_t total = 0;
    if (!DskImage::ReadChunkTable(path, image, total)) return 0;
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = path;
    d.DriveKind = TDriveStringKind::dskImage;
    d.BytesPerSector = 512;
    d.SectorsCount = total / 512;
    d.DiskImage = image;
    std::vector<std::uint8_t> buf(128 * 512);
    const std::int64_t chunks = static_cast<std::int64_t>(image.Table.size());
    for (std::int64_t c = 0; c < std::min<std::int64_t>(chunks, 64); ++c)
        ReadSectors(&d, c * 128, 128, buf.data(), 512);
    ReadSectors(&d, d.SectorsCount > 0 ? d.SectorsCount - 1 : 0, 1, buf.data(), 512);
    return 0;
}
