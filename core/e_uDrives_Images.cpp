// Disk images: writing a drive's sectors to an image, mounting raw,
// compressed ".dsk" and VMware images as entries of the list, and the
// VMware sector map the sector reader consults.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>

#include "e_uDiskImage.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uDrives_Linux.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uSectors.h"
#include "e_uVMware.h"
#include "uPartitionsInfo.h"

namespace {

constexpr std::int64_t kProbeSectors = 132;

std::string BaseName(const std::string& APath)
{
    const auto slash = APath.find_last_of('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

bool HasExtension(const std::string& AName, const char* AExtension)
{
    const std::string ext = AExtension;
    if (AName.size() < ext.size())
        return false;
    return std::equal(ext.begin(), ext.end(), AName.end() - static_cast<std::ptrdiff_t>(ext.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

void Inform(const std::string& AText)
{
    ShowMessageBox(AText, EngineHooks::MB_OK | EngineHooks::MB_ICONINFORMATION);
}

// A refusal's message followed by its own reason, when there is one.
std::string WithReason(const std::string& AText, const std::string& AReason)
{
    return AReason.empty() ? AText : AText + "\n" + AReason;
}

}  // namespace

std::int64_t TDrives::GetImageFileSize(const std::string& AFileName)
{
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

void TDrives::WriteImageHeader(int AFile, std::int32_t, std::int64_t ATotalSize)
{
    const std::vector<std::uint8_t> header = DskImage::EncodeHeader(ATotalSize);
    if (AFile >= 0)
        (void)!::pwrite(AFile, header.data(), header.size(), 0);
}

void TDrives::Save(std::int32_t aDriveNumber, std::int64_t aFirstSector, std::int64_t SectorsCount,
                   const std::string& FileName, bool Compressed)
{
    try {
        TDriveInfo* d = Get(aDriveNumber);
        if (!d || SectorsCount < 0 || aFirstSector < 0) {
            CanSave = false;
            return;
        }
        const std::int64_t block = Compressed ? 128 : (IsFloppy(d) ? 1 : 1024);
        const std::int64_t base = FirstSector512(*d);
        TSectorReader reader = [d](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t ABps) {
            return ReadSectors(d, AStart, ACount, ABuf, ABps);
        };
        auto progress = [this](double APosition) {
            if (OnSaveProgressChanged)
                OnSaveProgressChanged(APosition);
            ProcessMessages();
            return CanSave;
        };
        // A file that cannot be created or written is a failed image: the
        // caller learns it from CanSave, as it learns of a cancel.
        // Every file the source is read from: the image itself and, for a
        // VMware image, its extents.
        std::vector<std::string> sources{d->Drive};
        for (const TVMwareInfo& v : VMwares)
            if (v.Drive == d->Drive)
                for (const std::string& f : VMware::BackingFiles(v))
                    sources.push_back(f);
        const std::string target = DskImage::ImageFileName(FileName);
        auto confirm = [&target] {
            return ShowMessageBox(Lang_s_FileExists[0] + ": " + target + "\n" + Lang_e_Message[3],
                                  EngineHooks::MB_YESNO | EngineHooks::MB_ICONQUESTION,
                                  EngineHooks::MB_DEFBUTTON2) == EngineHooks::IDYES;
        };
        if (!DskImage::WriteImage(reader, base + aFirstSector, SectorsCount, block, Compressed, target, sources,
                                  confirm, progress))
            CanSave = false;
    } catch (...) {
        CanSave = false;
    }
}

bool TDrives::Mount(const std::string& FileName)
{
    try {
        const std::string name = BaseName(FileName);
        {
            // Only a regular file is mounted; the open never blocks on a
            // FIFO, and every other refusal says why.
            std::string reason;
            const int fd = OpenSourceFile(FileName, false, reason);
            if (fd < 0) {
                struct stat st {};
                if (::lstat(FileName.c_str(), &st) != 0 && errno == ENOENT)
                    return false;
                Inform(WithReason(FormatLangText(Lang_e_Message[6], {name}), reason));
                return false;
            }
            ::close(fd);
        }
        const std::int64_t fileSize = GetImageFileSize(FileName);
        if (fileSize < 0)
            return false;
        const bool vmware = HasExtension(FileName, ".vmdk");
        // A VMware descriptor is text and may be shorter than a sector.
        if (fileSize < 512 && !vmware) {
            Inform(FormatLangText(Lang_e_Message[8], {name}));
            return false;
        }
        for (std::int32_t i = 0; i < Count(); ++i)
            if (List[static_cast<std::size_t>(i)].Drive == FileName) {
                Inform(FormatLangText(Lang_e_Message[15], {name}));
                if (OnShowMounted)
                    OnShowMounted(i);
                return false;
            }

        TDriveInfo fresh;
        ClearInfo(fresh);
        List.push_back(fresh);
        const auto n = static_cast<std::int32_t>(List.size() - 1);
        // A failure before the image is known takes the entry away again.
        auto refuse = [this, n](const std::string& AText) {
            if (n == Count() - 1)
                List.pop_back();
            CloseDriveHandle();
            Inform(AText);
            return false;
        };
        {
            TDriveInfo& d = List[static_cast<std::size_t>(n)];
            d.Drive = FileName;
            d.DriveKind = TDriveStringKind::dskImage;
            d.DriveLetter = name.size() > 4 && name.compare(name.size() - 4, 4, ".dsk") == 0
                                ? name.substr(0, name.size() - 4)
                                : name;
            d.VolumeName = d.Caption = d.DriveLetter;
            d.FileSystem = TFileSystem::fsUnknown;
            d.FirstSector = 0;
        }
        std::int64_t size = fileSize;
        std::vector<std::uint8_t> first(512, 0);
        if (ReadDriveSectors(FileName, first.data(), 512, 0, 1, n) < 512 && !(vmware && fileSize < 512))
            return refuse(WithReason(FormatLangText(Lang_e_Message[6], {name}), std::strerror(errno ? errno : EIO)));
        if (DskImage::HasSignature(first.data(), first.size())) {
            TDiskImage image;
            std::int64_t total = 0;
            if (!DskImage::ReadChunkTable(FileName, image, total))
                return refuse(FormatLangText(Lang_e_Message[9], {name}));
            List[static_cast<std::size_t>(n)].DiskImage = std::move(image);
            size = total;
        } else if (vmware) {
            std::string reason;
            AddVMware(FileName, size, &reason);
            if (size <= 0)
                return refuse(WithReason(FormatLangText(Lang_e_Message[9], {name}), reason));
            TDriveInfo& d = List[static_cast<std::size_t>(n)];
            d.DriveTypes = {TDriveType::dtMounted, TDriveType::dtPhysical, TDriveType::dtVMWare};
            d.FileSystem = TFileSystem::fsUnknown;
            d.BytesPerSector = 512;  // an image always counts 512-byte sectors
        }

        TDriveInfo* d = Get(n);
        std::vector<std::uint8_t> probe(static_cast<std::size_t>(kProbeSectors * 512), 0);
        ReadDriveSectors(FileName, probe.data(), 512, 0, kProbeSectors, n);
        d->SectorsCount = size / std::max<std::int32_t>(d->BytesPerSector, 512);
        d->DriveTypes.Include(TDriveType::dtMounted);
        if (!vmware) {
            d->VolumeName.clear();
            GetInfo(d, true, false, false);
            d->DefaultBytesPerSector = d->BytesPerSector;
            if (!d->VolumeName.empty()) {
                if (d->Caption.find(d->VolumeName) == std::string::npos)
                    d->Caption += " (" + d->VolumeName + ")";
            } else {
                d->VolumeName = d->DriveLetter;
            }
            TFileSystem fs = d->FileSystem;
            if (d->FileSystem != TFileSystem::fsUnknown || IsPartition(probe, 0, fs, true)) {
                d->FileSystem = fs;
                d->DriveTypes.Include(TDriveType::dtVolume);
            } else {
                d->DriveTypes.Include(TDriveType::dtPhysical);
            }
        } else {
            d->DefaultBytesPerSector = d->BytesPerSector;
        }
        d->DriveIcon = DiskIconOf(*d);
        d->DefaultSystem = d->FileSystem;
        d->DefaultFirstSector = d->FirstSector;
        d->DefaultSectorsCount = d->SectorsCount;

        if (d->DriveTypes.Has(TDriveType::dtPhysical)) {
            TPhysicalDrive disk;
            if (PartitionsInfo.GetPhysicalDrive(Get(n), disk)) {
                FPhysicalDrives.push_back(disk);
                const auto index = static_cast<std::int32_t>(FPhysicalDrives.size() - 1);
                FillDiskPartitions(FPhysicalDrives.back(), true, false);
                FillDiskGaps(FPhysicalDrives[static_cast<std::size_t>(index)], index, false, true);
            }
        }
        if (Count() - 1 > n) {
            if (OnBeginUpdate)
                OnBeginUpdate();
            try {
                if (OnAdded)
                    for (std::int32_t i = n + 1; i < Count(); ++i)
                        OnAdded(i);
            } catch (...) {
            }
            if (OnEndUpdate)
                OnEndUpdate();
        }
        if (OnAdded)
            OnAdded(n);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- VMware ----------------------------------------------------------------

void TDrives::AddVMware(const std::string& FileName, std::int64_t& Size, std::string* AReason)
{
    try {
        TVMwareInfo info;
        std::int64_t virtualBytes = 0;
        if (!VMware::ReadImage(FileName, info, virtualBytes, AReason) || virtualBytes <= 0) {
            Size = 0;
            return;
        }
        DeleteVMware(FileName);
        VMwares.push_back(std::move(info));
        Size = virtualBytes;
    } catch (...) {
        Size = 0;
    }
}

void TDrives::DeleteVMware(const std::string& APath)
{
    VMwares.erase(std::remove_if(VMwares.begin(), VMwares.end(),
                                 [&APath](const TVMwareInfo& v) { return v.Drive == APath; }),
                  VMwares.end());
}

void TDrives::FillVMwareStructure(std::int32_t aDriveNumber)
{
    try {
        const TDriveInfo* d = Get(aDriveNumber);
        if (!d)
            return;
        for (TVMwareInfo& v : VMwares)
            if (v.Drive == d->Drive)
                for (TVMwareFile& f : v.Files)
                    VMware::ReadGrainTables(f, v.GrainSize);
    } catch (...) {
    }
}

bool TDrives::MapVMwareSector(const std::string& Drive, std::int64_t Start, std::int64_t& Count,
                              std::int32_t BytesPerSector, std::string& ExtentPath, std::int64_t& ExtentSector,
                              bool& Allocated) const
{
    try {
        const TVMwareInfo* image = nullptr;
        for (const TVMwareInfo& v : VMwares)
            if (v.Drive == Drive)
                image = &v;
        if (!image)
            return false;
        // The map counts 512-byte sectors.
        const std::int64_t per = std::max<std::int32_t>(BytesPerSector, 512) / 512;
        std::int64_t count512 = Count * per;
        std::int64_t sector512 = 0;
        ExtentPath = Drive;
        if (!VMware::MapSector(*image, Start * per, count512, ExtentPath, sector512, Allocated)) {
            ExtentSector = Start;
            Allocated = true;
            return true;
        }
        Count = std::max<std::int64_t>(1, count512 / per);
        ExtentSector = sector512 / per;
        if (Allocated && sector512 % per != 0)
            Allocated = false;  // not on a boundary of the caller's sectors
        return true;
    } catch (...) {
        Allocated = false;
        return true;
    }
}
