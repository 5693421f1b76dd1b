// Disk images: writing a drive's sectors to an image, mounting raw,
// compressed ".dsk" and VMware images as entries of the list, and the
// VMware sector map the sector reader consults.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>

#include "e_uAnalyse.h"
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

// At 132 x 512 = 67,584 bytes the probe also covers byte 4096, where TableSectorBytes looks for a
// GPT header. The head buffer Mount passes in has this size, so a value below 9 sectors would make
// that check fail silently.
constexpr std::int64_t kProbeSectors = 132;

// The sector size a disk image's partition table counts in: 4096 when a
// GPT header lies at byte 4096 and none at byte 512, or when an MBR's
// entries find volume boot sectors at start x 4096 and none at start x
// 512 (a copy of a disk of 4096-byte logical sectors); else 512.
std::int32_t TableSectorBytes(const std::string& AFileName, std::int32_t ADriveNumber,
                              const std::vector<std::uint8_t>& AHead)
{
    // The length is tested before the compare, so a head that is too short answers no instead of
    // being read past its end.
    auto at = [&](std::size_t AOffset, const char* AText, std::size_t ALength) {
        return AHead.size() >= AOffset + ALength && std::memcmp(AHead.data() + AOffset, AText, ALength) == 0;
    };
    // Byte 512 is asked first, so an image with a header at both places counts as 512.
    if (at(512, "EFI PART", 8))
        return 512;
    if (at(4096, "EFI PART", 8))
        return 4096;
    // Besides ruling out a head with no MBR signature, this guarantees the 512 bytes that the
    // entry loop reads without further checks.
    if (AHead.size() < 512 || AHead[510] != 0x55 || AHead[511] != 0xAA)
        return 512;
    int big = 0;
    for (std::size_t e = 0; e < 4; ++e) {
        // The four 16-byte entries begin at byte 446. Byte 4 of an entry is its type and bytes 8
        // to 11 are its start, lowest byte first: 00 08 00 00 gives 2048.
        const std::uint8_t* entry = AHead.data() + 446 + 16 * e;
        const std::uint64_t start = static_cast<std::uint64_t>(entry[8]) | (std::uint64_t{entry[9]} << 8) |
                                    (std::uint64_t{entry[10]} << 16) | (std::uint64_t{entry[11]} << 24);
        // An unused entry, the protective entry of a GPT disk and a start of 0 say nothing about
        // the unit. A start of 0 would also be the same place in both units.
        if (entry[4] == 0 || entry[4] == 0xEE || start == 0)
            continue;
        // The argument counts 512-byte sectors whichever unit is being tried. A read that falls
        // short at the end of the image is still judged if it brought at least one sector; the
        // rest of the buffer stays zero.
        auto recognised = [&](std::uint64_t ASector512) {
            std::vector<std::uint8_t> boot(kProbeSectors * 512, 0);
            if (ReadDriveSectors(AFileName, boot.data(), 512, static_cast<std::int64_t>(ASector512), kProbeSectors,
                                 ADriveNumber) < 512)
                return false;
            TFileSystem fs = TFileSystem::fsUnknown;
            return TDrives::IsPartition(boot, 0, fs, true);
        };
        // One volume found at the 512-byte position settles the matter, even when an earlier entry
        // has already counted towards 4096.
        if (recognised(start))
            return 512;
        // One 4096-byte sector is eight of 512. A start of 256 means byte 1,048,576, which is
        // 512-byte sector 2048 = 256 x 8. The product is 64-bit, so the largest 32-bit start does
        // not overflow.
        if (recognised(start * 8))
            ++big;
    }
    return big > 0 ? 4096 : 512;
}

std::string BaseName(const std::string& APath)
{
    // "/images/a.dsk" gives "a.dsk", a name without a slash comes back unchanged, and a path
    // ending in a slash gives an empty string.
    const auto slash = APath.find_last_of('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

bool HasExtension(const std::string& AName, const char* AExtension)
{
    const std::string ext = AExtension;
    // Without this test the iterator arithmetic below would step before the beginning of a name
    // shorter than the extension.
    if (AName.size() < ext.size())
        return false;
    // Letter case is ignored, so "DISK.VMDK" matches ".vmdk". The casts matter because tolower is
    // undefined for a negative char, which bytes of a non-ASCII name can be.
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
    // stat follows symbolic links, so a link to a regular file gives the size of its target.
    // Directories, devices and missing files give -1, which cannot be confused with an empty
    // file's 0.
    if (::stat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

void TDrives::WriteImageHeader(int AFile, std::int32_t, std::int64_t ATotalSize)
{
    const std::vector<std::uint8_t> header = DskImage::EncodeHeader(ATotalSize);
    // pwrite places the header at offset 0 without moving the descriptor's file position, so a
    // caller in the middle of sequential output is not disturbed.
    if (AFile >= 0)
        (void)!::pwrite(AFile, header.data(), header.size(), 0);
}

DskImage::TImageWriteResult TDrives::Save(std::int32_t aDriveNumber, std::int64_t aFirstSector,
                                          std::int64_t SectorsCount, const std::string& FileName, bool Compressed,
                                          bool AReplaceAsked)
{
    DskImage::TImageWriteResult result;
    try {
        TDriveInfo* d = Get(aDriveNumber);
        // Negative values are refused here, before the base is added to them; a count of 0 is let
        // through to WriteImage.
        if (!d || SectorsCount < 0 || aFirstSector < 0) {
            CanSave = false;
            result.Error = "no such range";
            return result;
        }
        // Compression is tested first, so a floppy saved as a compressed image uses blocks of 128
        // and not of 1.
        const std::int64_t block = Compressed ? 128 : (IsFloppy(d) ? 1 : 1024);
        // The caller counts aFirstSector from the start of the entry, while the reader is asked
        // from this base: with a base of 2048, first sector 10 is requested as 2058.
        const std::int64_t base = FirstSector512(*d);
        TSectorReader reader = [d](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t ABps) {
            return ReadSectors(d, AStart, ACount, ABuf, ABps);
        };
        // CanSave is read after ProcessMessages, so a cancel handled during that call takes effect
        // at once. Save itself never sets CanSave to true, so it must be true before the call or
        // the first progress report already answers stop.
        auto progress = [this](double APosition) {
            if (OnSaveProgressChanged)
                OnSaveProgressChanged(APosition);
            ProcessMessages();
            return CanSave;
        };
        // A failed image clears CanSave, as a cancel does; the result tells
        // the two apart and gives the reason.
        // Every file the source is read from: the image itself and, for a
        // VMware image, its extents.
        std::vector<std::string> sources{d->Drive};
        for (const TVMwareInfo& v : VMwares)
            if (v.Drive == d->Drive)
                for (const std::string& f : VMware::BackingFiles(v))
                    sources.push_back(f);
        // The final name is worked out before the question is asked, so the user confirms the file
        // that will really be written.
        const std::string target = DskImage::ImageFileName(FileName);
        auto confirm = [&target, AReplaceAsked] {
            // A caller that has already asked about replacing passes AReplaceAsked, and the box is
            // skipped. Otherwise the second button is the default, and an answer other than yes
            // keeps the existing file.
            return AReplaceAsked || ShowMessageBox(Lang_s_FileExists[0] + ": " + target + "\n" + Lang_e_Message[3],
                                  EngineHooks::MB_YESNO | EngineHooks::MB_ICONQUESTION,
                                  EngineHooks::MB_DEFBUTTON2) == EngineHooks::IDYES;
        };
        result = DskImage::WriteImage(reader, base + aFirstSector, SectorsCount, block, Compressed, target, sources,
                                      confirm, progress);
        if (!result)
            CanSave = false;
    } catch (...) {
        // Exceptions end here and reach the caller as a failed status, with CanSave cleared as on
        // the other failure paths.
        CanSave = false;
        result.Status = DskImage::TImageWriteResult::TStatus::isFailed;
    }
    return result;
}

bool TDrives::Mount(const std::string& FileName)
{
    try {
        const std::string name = BaseName(FileName);
        {
            // Only a regular file is mounted; the open never blocks on a
            // FIFO, and every other refusal says why.
            std::string reason;
            // The descriptor serves only as a test that the file can be opened and is closed right
            // after; the reads below go through the path and the entry number.
            const int fd = OpenSourceFile(FileName, false, reason);
            if (fd < 0) {
                struct stat st {};
                // A path that does not exist is refused without a message. lstat looks at the link
                // itself, so a dangling symbolic link counts as existing and does get one.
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
        // Paths are compared as plain strings. For an image already in the list the result is
        // still false, but OnShowMounted lets the interface go to the existing entry.
        for (std::int32_t i = 0; i < Count(); ++i)
            if (List[static_cast<std::size_t>(i)].Drive == FileName) {
                Inform(FormatLangText(Lang_e_Message[15], {name}));
                if (OnShowMounted)
                    OnShowMounted(i);
                return false;
            }

        TDriveInfo fresh;
        ClearInfo(fresh);
        // The entry joins the list before the image is identified, because the sector reads below
        // take its number. The index is kept rather than a reference, since the list can grow
        // later and move its elements.
        List.push_back(fresh);
        const auto n = static_cast<std::int32_t>(List.size() - 1);
        // A failure before the image is known takes the entry away again.
        auto refuse = [this, n](const std::string& AText) {
            // Only the last entry can be popped, so the entry is removed only while it still is
            // the last one. The constant false lets callers write "return refuse(...)".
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
            // "backup.dsk" is shown as "backup". The length test keeps a file named just ".dsk"
            // from ending up with an empty name, and the comparison respects case, so "A.DSK"
            // keeps its extension.
            d.DriveLetter = name.size() > 4 && name.compare(name.size() - 4, 4, ".dsk") == 0
                                ? name.substr(0, name.size() - 4)
                                : name;
            d.VolumeName = d.Caption = d.DriveLetter;
            d.FileSystem = TFileSystem::fsUnknown;
            d.FirstSector = 0;
        }
        std::int64_t size = fileSize;
        std::vector<std::uint8_t> first(512, 0);
        // Only a VMware descriptor shorter than a sector may come back short. EIO stands in when
        // errno is 0, as strerror(0) would describe a success.
        if (ReadDriveSectors(FileName, first.data(), 512, 0, 1, n) < 512 && !(vmware && fileSize < 512))
            return refuse(WithReason(FormatLangText(Lang_e_Message[6], {name}), std::strerror(errno ? errno : EIO)));
        // Content is asked before the extension: a file carrying the signature is opened as a
        // compressed image whatever its name. From then on size is the total from the chunk table,
        // not the length of the file.
        if (DskImage::HasSignature(first.data(), first.size())) {
            TDiskImage image;
            std::int64_t total = 0;
            if (!DskImage::ReadChunkTable(FileName, image, total))
                return refuse(FormatLangText(Lang_e_Message[9], {name}));
            List[static_cast<std::size_t>(n)].DiskImage = std::move(image);
            size = total;
        } else if (vmware) {
            std::string reason;
            // size goes in as the file's length and comes back as the virtual disk's length, or 0
            // when the image was refused.
            AddVMware(FileName, size, &reason);
            if (size <= 0)
                return refuse(WithReason(FormatLangText(Lang_e_Message[9], {name}), reason));
            TDriveInfo& d = List[static_cast<std::size_t>(n)];
            d.DriveTypes = {TDriveType::dtMounted, TDriveType::dtPhysical, TDriveType::dtVMWare};
            d.FileSystem = TFileSystem::fsUnknown;
            d.BytesPerSector = 512;  // an image always counts 512-byte sectors
        }

        TDriveInfo* d = Get(n);
        // The probe is read only now that the chunk table or VMware record is in place, as the
        // sector path looks those up by the drive string. Read earlier, it would not show the
        // disk's own contents.
        std::vector<std::uint8_t> probe(static_cast<std::size_t>(kProbeSectors * 512), 0);
        ReadDriveSectors(FileName, probe.data(), 512, 0, kProbeSectors, n);
        // The maximum guards against dividing by a sector size of 0. A trailing part of a sector
        // is dropped: 1,000,000 bytes give 1953 sectors and leave 64 bytes over.
        d->SectorsCount = size / std::max<std::int32_t>(d->BytesPerSector, 512);
        d->DriveTypes.Include(TDriveType::dtMounted);
        if (!vmware) {
            // The file name put here earlier is cleared so that a non-empty value after GetInfo is
            // a real label. "backup" with the label DATA gets the caption "backup (DATA)"; without
            // a label the file name returns.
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
            // When GetInfo already knows the file system, the probe is not examined and fs still
            // holds that value. Otherwise IsPartition may set fs, and its answer decides between a
            // volume and a whole disk to be searched for partitions.
            if (d->FileSystem != TFileSystem::fsUnknown || IsPartition(probe, 0, fs, true)) {
                d->FileSystem = fs;
                d->DriveTypes.Include(TDriveType::dtVolume);
            } else {
                d->DriveTypes.Include(TDriveType::dtPhysical);
            }
        } else {
            // A VMware disk that holds one volume from its first sector (no
            // partition table) is that volume, as a raw image is.
            TFileSystem fs = TFileSystem::fsUnknown;
            if (IsPartition(probe, 0, fs, true) && fs != TFileSystem::fsUnknown) {
                // The entry was marked physical when the VMware record was added, so that mark has
                // to go; leaving it would send this single volume through the partition search
                // below.
                d->DriveTypes.Exclude(TDriveType::dtPhysical);
                d->DriveTypes.Include(TDriveType::dtVolume);
                d->FileSystem = fs;
                d->VolumeName.clear();
                GetInfo(d, true, false, false);
                // Set again because GetInfo works on the same entry and might have replaced the
                // file system just recognised.
                d->FileSystem = fs;
                if (!d->VolumeName.empty() && d->Caption.find(d->VolumeName) == std::string::npos)
                    d->Caption += " (" + d->VolumeName + ")";
                if (d->VolumeName.empty())
                    d->VolumeName = d->DriveLetter;
            }
            d->DefaultBytesPerSector = d->BytesPerSector;
        }
        d->DriveIcon = DiskIconOf(*d);
        // The Default fields keep the values found at mounting. Code that changes the current ones
        // during the mount has to change both, as the 4096-byte case below does.
        d->DefaultSystem = d->FileSystem;
        d->DefaultFirstSector = d->FirstSector;
        d->DefaultSectorsCount = d->SectorsCount;

        if (d->DriveTypes.Has(TDriveType::dtPhysical) && !vmware &&
            TableSectorBytes(FileName, n, probe) == 4096) {
            // Only the units change, not the length: an 8 GiB image goes from 16,777,216 sectors
            // to 2,097,152. This has to precede GetPhysicalDrive, which is handed the entry with
            // its sector size.
            d->BytesPerSector = d->DefaultBytesPerSector = 4096;
            d->SectorsCount = d->DefaultSectorsCount = size / 4096;
        }
        if (d->DriveTypes.Has(TDriveType::dtPhysical)) {
            TPhysicalDrive disk;
            // The entry is fetched anew, and d is not used from here on, because filling in
            // partitions can append to the list and move its elements.
            if (PartitionsInfo.GetPhysicalDrive(Get(n), disk)) {
                FPhysicalDrives.push_back(disk);
                const auto index = static_cast<std::int32_t>(FPhysicalDrives.size() - 1);
                FillDiskPartitions(FPhysicalDrives.back(), true, false);
                // The disk is addressed by index here, not through a reference held across
                // FillDiskPartitions.
                FillDiskGaps(FPhysicalDrives[static_cast<std::size_t>(index)], index, false, true);
            }
        }
        // Entries behind n are those added while partitions and gaps were filled in. Exceptions
        // from their handlers are swallowed, so OnEndUpdate still follows OnBeginUpdate. The disk
        // itself is announced last.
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
        // The image is read completely before the list is touched, so a failed read leaves an
        // earlier record of the same path as it was.
        if (!VMware::ReadImage(FileName, info, virtualBytes, AReason) || virtualBytes <= 0) {
            Size = 0;
            return;
        }
        // Removing the old record first keeps one record per path when an image is added again.
        DeleteVMware(FileName);
        VMwares.push_back(std::move(info));
        ++FVMwareGeneration;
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
    // The number rises even if nothing was erased; that costs no more than a fresh copy in
    // DetachedSectorView.
    ++FVMwareGeneration;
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
        // The grain tables were filled inside existing records, which a detached copy cannot
        // notice by itself. The new number makes DetachedSectorView copy them again.
        ++FVMwareGeneration;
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
        // False means that no VMware record belongs to this drive string. An exception is answered
        // differently, with true and Allocated false, so it is not mistaken for a drive that is
        // not a VMware image.
        if (!image)
            return false;
        return VMware::MapSectorInUnits(*image, Start, Count, BytesPerSector, ExtentPath, ExtentSector, Allocated);
    } catch (...) {
        Allocated = false;
        return true;
    }
}

std::shared_ptr<const TDetachedSectorView> TDrives::DetachedSectorView(const std::string& ADrive)
{
    // The same answers the sector path gets from the list: the last VMware
    // record of the drive string, the first compressed image entry.
    const TVMwareInfo* vmware = nullptr;
    for (const TVMwareInfo& v : VMwares)
        if (v.Drive == ADrive)
            vmware = &v;
    const TDiskImage* image = nullptr;
    for (const TDriveInfo& d : List)
        if (d.Drive == ADrive && d.DiskImage.Compressed) {
            image = &d.DiskImage;
            break;
        }
    // Copies are kept and handed out again while their source is unchanged
    // (a chunk table or grain map can be large, and every preview asks).
    TDetachedViewCache* cached = nullptr;
    for (TDetachedViewCache& c : FDetachedViews)
        if (c.View && c.View->Drive == ADrive)
            cached = &c;
    // The generation is shared by all VMware records, so a change to one image also renews the
    // copies of the others. The second test catches a record that has appeared or gone.
    const bool sameVMware = cached && cached->VMwareGeneration == FVMwareGeneration &&
                            (vmware != nullptr) == (cached->View->VMware != nullptr);
    // ImageTable is the address of the source's table, not of the copy's. A freed address can be
    // reused by another table, so the sizes and the first and last elements are compared too; the
    // empty test protects front and back.
    const bool sameImage =
        cached && (image != nullptr) == (cached->View->Image != nullptr) &&
        (image == nullptr ||
         (cached->ImageTable == image->Table.data() && cached->View->Image->Table.size() == image->Table.size() &&
          cached->View->Image->CompressedFileSize == image->CompressedFileSize &&
          (image->Table.empty() || (cached->View->Image->Table.front() == image->Table.front() &&
                                    cached->View->Image->Table.back() == image->Table.back()))));
    if (sameVMware && sameImage)
        return cached->View;
    auto view = std::make_shared<TDetachedSectorView>();
    view->Drive = ADrive;
    // The two halves are renewed separately: a new VMware generation does not force a large chunk
    // table to be copied again, since the new view shares the old one.
    if (vmware)
        view->VMware = sameVMware ? cached->View->VMware : std::make_shared<const TVMwareInfo>(*vmware);
    if (image)
        view->Image = sameImage ? cached->View->Image : std::make_shared<const TDiskImage>(*image);
    if (!cached) {
        // At most eight views are kept, and the one added first goes, however recently it was
        // used. Views already handed out live on through their shared pointers.
        if (FDetachedViews.size() >= 8)
            FDetachedViews.erase(FDetachedViews.begin());
        cached = &FDetachedViews.emplace_back();
    }
    cached->View = view;
    cached->VMwareGeneration = FVMwareGeneration;
    cached->ImageTable = image ? image->Table.data() : nullptr;
    return view;
}

namespace {

// What tells a detached copy of an entry from the entry as it is now: its
// place and kind, its size and units, the identity and size of every large
// table an analysis fills, and the list's revision and counts.
std::uint64_t EntryStamp(const TDriveInfo& AEntry, std::int32_t ANumber, std::uint64_t ARevision,
                         std::int64_t AFileCount, std::int32_t ADriveCount, const TDetachedSectorView* AView)
{
    std::uint64_t h = 1469598103934665603ull;
    // The shifts feed the previous value back in, so the order of the mixed values counts:
    // swapping two of them gives a different stamp.
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    // Only a table's address and length are mixed in, which keeps the stamp cheap for huge tables.
    // A change made in place shows only through another mixed value, such as the list's revision.
    auto table = [&mix](const auto& AVector) {
        mix(reinterpret_cast<std::uintptr_t>(AVector.data()));
        mix(AVector.size());
    };
    mix(std::hash<std::string>()(AEntry.Drive));
    mix(static_cast<std::uint64_t>(ANumber));
    mix(ARevision);
    mix(static_cast<std::uint64_t>(AFileCount));
    mix(static_cast<std::uint64_t>(ADriveCount));
    // DetachedSectorView hands out the same object while its sources are unchanged, so the view's
    // address stays equal between calls and changes when a new view is built.
    mix(reinterpret_cast<std::uintptr_t>(AView));
    mix(static_cast<std::uint64_t>(AEntry.FirstSector));
    mix(static_cast<std::uint64_t>(AEntry.SectorsCount));
    mix(static_cast<std::uint64_t>(AEntry.BytesPerSector));
    mix(static_cast<std::uint64_t>(AEntry.FileSystem));
    mix(static_cast<std::uint64_t>(AEntry.Analysed));
    mix(static_cast<std::uint64_t>(AEntry.DeepAnalysed));
    mix(AEntry.SubDrives.size());
    table(AEntry.FATInfo.FATTable);
    table(AEntry.NTFSInfo.MFTStructure);
    table(AEntry.NTFSInfo.MFTRuns);
    table(AEntry.NTFSInfo.MFTUsage);
    table(AEntry.ExtXInfo.Groups);
    table(AEntry.ReFSInfo.ObjectIDTable);
    table(AEntry.APFSInfo.Volumes);
    table(AEntry.DiskImage.Table);
    return h;
}

} // namespace

std::shared_ptr<const TDriveInfo> TDrives::DetachedEntry(std::int32_t ANumber, const TDetachedSectorView* AView)
{
    TDriveInfo* entry = Get(ANumber);
    if (!entry)
        return nullptr;
    // Never kept while an analysis may still fill the entry's tables.
    const bool keep = !Analysing;
    // -1 stands for having no file list, which keeps that case apart from an empty list with its
    // count of 0.
    const std::uint64_t stamp = EntryStamp(*entry, ANumber, FEntriesRevision,
                                           FFiles ? static_cast<std::int64_t>(FFiles->List.size()) : -1, Count(), AView);
    for (const TDetachedEntryCache& c : FDetachedEntries)
        if (keep && c.Number == ANumber && c.Stamp == stamp && c.Entry)
            return c.Entry;

    // The folder indexes can be large and no read needs them; the chunk
    // table is left out when the view holds the mounted image's. They are
    // moved aside for the copy and back, on this thread.
    const bool tableInView = entry->DiskImage.Compressed && AView && AView->Image &&
                             AView->Image->Table.size() == entry->DiskImage.Table.size() &&
                             AView->Image->CompressedFileSize == entry->DiskImage.CompressedFileSize;
    // Moving a vector hands over its buffer, so after the way back the tables lie at their old
    // addresses. Stamps and cached views that remember those addresses stay valid.
    TParentClusters parents = std::move(entry->ParentClusters);
    std::vector<std::int64_t> firstClusters = std::move(entry->FileFirstClusters);
    TDiskImage image;
    if (tableInView)
        image = std::move(entry->DiskImage);
    std::shared_ptr<TDriveInfo> copy;
    // The copy can run out of memory. The exception is held here so that the moves below still
    // run; otherwise the live entry would lose its indexes and chunk table.
    try {
        copy = std::make_shared<TDriveInfo>(*entry);
    } catch (...) {
    }
    entry->ParentClusters = std::move(parents);
    entry->FileFirstClusters = std::move(firstClusters);
    if (tableInView)
        entry->DiskImage = std::move(image);
    if (!copy)
        return nullptr;
    if (keep) {
        // One copy is kept per entry number. The outdated one goes before the limit of eight is
        // tested, so renewing an entry does not push out another's copy.
        FDetachedEntries.erase(std::remove_if(FDetachedEntries.begin(), FDetachedEntries.end(),
                                              [ANumber](const TDetachedEntryCache& c) { return c.Number == ANumber; }),
                               FDetachedEntries.end());
        if (FDetachedEntries.size() >= 8)
            FDetachedEntries.erase(FDetachedEntries.begin());
        FDetachedEntries.push_back({ANumber, stamp, copy});
    }
    return copy;
}
