#include "preview/uHexViewerStructure.h"

#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"

namespace {

std::string Lang(const std::string& AText, const char* ADefault) { return AText.empty() ? ADefault : AText; }

std::string Sector(std::int64_t AValue) { return "Sector " + std::to_string(AValue); }

std::string Pattern(const std::string& APattern, const std::string& AValue)
{
    const std::size_t at = APattern.find("%s");
    return at == std::string::npos ? APattern : APattern.substr(0, at) + AValue + APattern.substr(at + 2);
}

}  // namespace

std::string TableStateName(TTableState AState)
{
    static const char* const names[] = {"tsUnknown", "tsPhysical", "tsFAT",     "tsExFAT", "tsNTFS",
                                        "tsReFS",    "tsAPFS",     "tsHFS",     "tsExtX",  "tsReiserFS",
                                        "tsXFS",     "tsUFS",      "tsFile"};
    return names[static_cast<int>(AState)];
}

TTableState TableStateOf(TFileSystem AFileSystem)
{
    switch (AFileSystem) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32: return TTableState::tsFAT;
    case TFileSystem::fsExFAT: return TTableState::tsExFAT;
    case TFileSystem::fsNTFS: return TTableState::tsNTFS;
    case TFileSystem::fsReFS: return TTableState::tsReFS;
    case TFileSystem::fsAPFS: return TTableState::tsAPFS;
    case TFileSystem::fsHFS: return TTableState::tsHFS;
    case TFileSystem::fsExt2:
    case TFileSystem::fsExt3:
    case TFileSystem::fsExt4: return TTableState::tsExtX;
    case TFileSystem::fsReiserFS: return TTableState::tsReiserFS;
    case TFileSystem::fsXFS: return TTableState::tsXFS;
    case TFileSystem::fsUFS1:
    case TFileSystem::fsUFS2: return TTableState::tsUFS;
    default: return TTableState::tsUnknown;
    }
}

std::vector<std::int64_t> THexViewerStructure::LimitFragmentRows(const TFileFragments& AFragments)
{
    std::vector<std::int64_t> rows;
    std::int64_t total = static_cast<std::int64_t>(AFragments.size());
    for (const TFileFragment& f : AFragments) {
        const std::int64_t c = std::max<std::int64_t>(f.SectorCount, 0);
        const std::int64_t given = total + c <= MaxFileStructureRows
                                       ? c
                                       : std::min(c, std::max<std::int64_t>(MaxFileStructureRows - total, 11));
        rows.push_back(given);
        total += given;
    }
    return rows;
}

void THexViewerStructure::Build(THexViewerInfo& AInfo)
{
    TableState = TTableState::tsUnknown;
    TreeVisible = false;
    Caption.clear();
    Map.clear();
    FileFragments.clear();
    FragmentChildren.clear();
    Volumes.clear();
    FDrive = AInfo.DriveInfo;
    PDriveInfo d = AInfo.DriveInfo;
    if (d == nullptr)
        return;
    try {
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile) {
            TableState = TTableState::tsFile;
            const TFileInfo& fi = AInfo.aFile.FileInfo;
            if (fi.aSize > 0 && !fi.blnFolder) {
                if (fi.aDeepAnalyse) {
                    // Found by its content: one run from its first sector, in
                    // the drive's own sectors.
                    const std::int64_t bps = std::max(d->BytesPerSector, 1);
                    FileFragments.push_back({fi.FirstCluster, 0, fi.aSize / bps + (fi.aSize % bps != 0 ? 1 : 0)});
                } else {
                    const TAnalyserRow& row = AnalyserRowOf(d->FileSystem);
                    if (row.GetFileFragments)
                        row.GetFileFragments(d, AInfo.aFile, FileFragments);
                }
            }
            if (!FileFragments.empty()) {
                Caption = Lang(Lang_s_HexViewer[46], "File fragments");
                FragmentChildren = LimitFragmentRows(FileFragments);
                TreeVisible = true;
            } else {
                Caption = Lang(Lang_s_HexViewer[47], "The file has no fragments");
            }
            return;
        }
        if (TDrives::IsPhysical(d)) {
            TableState = TTableState::tsPhysical;
            if (AInfo.PhysicalVolumes.empty() && Drives) {
                for (std::int32_t i = 0; i < Drives->Count(); ++i) {
                    PDriveInfo v = Drives->Get(i);
                    if (v && v != d && v->Drive == d->Drive && !TDrives::IsPhysical(v) && !TDrives::IsSubDrive(v))
                        AInfo.PhysicalVolumes.push_back(v);
                }
                std::stable_sort(AInfo.PhysicalVolumes.begin(), AInfo.PhysicalVolumes.end(),
                                 [](PDriveInfo a, PDriveInfo b) { return a->FirstSector < b->FirstSector; });
            }
            Volumes = AInfo.PhysicalVolumes;
            if (!Volumes.empty()) {
                Caption = Lang(Lang_s_HexViewer[43], "Volumes");
                TreeVisible = true;
            } else {
                Caption = Lang(Lang_s_HexViewer[44], "No volumes found");
            }
            return;
        }
        Caption = Lang(Lang_s_HexViewer[45], "Drive areas");
        TableState = TableStateOf(d->FileSystem);
        // Every kind's rows come from its analyser.
        const TAnalyserRow& row = AnalyserRowOf(d->FileSystem);
        if (TableState != TTableState::tsUnknown && row.GetStructureMap)
            row.GetStructureMap(d, Map);
        TreeVisible = !Map.empty();
    } catch (...) {
        TreeVisible = false;
    }
}

int THexViewerStructure::RootCount() const
{
    if (!TreeVisible)
        return 0;
    switch (TableState) {
    case TTableState::tsPhysical: return static_cast<int>(Volumes.size());
    case TTableState::tsFile: return static_cast<int>(FileFragments.size());
    default: return static_cast<int>(std::min<std::size_t>(Map.size(), INT32_MAX));
    }
}

std::int64_t THexViewerStructure::ChildCount(int ARoot) const
{
    if (ARoot < 0 || ARoot >= RootCount())
        return 0;
    const auto r = static_cast<std::size_t>(ARoot);
    switch (TableState) {
    case TTableState::tsPhysical: return 0;
    case TTableState::tsFile: return FragmentChildren[r];
    default: return std::max<std::int64_t>(Map[r].Size(), 0);
    }
}

bool THexViewerStructure::IsTruncationRow(int ARoot, std::int64_t AChild) const
{
    if (TableState != TTableState::tsFile || ARoot < 0 || ARoot >= RootCount())
        return false;
    const auto r = static_cast<std::size_t>(ARoot);
    return AChild >= 0 && AChild == FragmentChildren[r] - 1 && FileFragments[r].SectorCount > FragmentChildren[r];
}

bool THexViewerStructure::IsDeletedRecord(int ARoot, std::int64_t AChild) const
{
    if (TableState == TTableState::tsPhysical || TableState == TTableState::tsFile || AChild < 0 ||
        AChild >= ChildCount(ARoot))
        return false;
    return Map[static_cast<std::size_t>(ARoot)].At(AChild).Deleted;
}

std::string THexViewerStructure::Text(int ARoot, std::int64_t AChild, int AColumn) const
{
    if (ARoot < 0 || ARoot >= RootCount() || AChild >= ChildCount(ARoot))
        return {};
    const auto r = static_cast<std::size_t>(ARoot);
    switch (TableState) {
    case TTableState::tsPhysical:
        return AColumn == 0 && AChild < 0 ? Volumes[r]->Caption : std::string();
    case TTableState::tsFile:
        if (AChild < 0)
            return AColumn == 0 ? "Fragment " + std::to_string(ARoot)
                                : "[" + std::to_string(FileFragments[r].SectorCount) + " sectors]";
        if (IsTruncationRow(ARoot, AChild))
            return AColumn == 0 ? std::string() : "[Truncated]";
        if (AColumn == 0)
            return std::to_string(AChild);
        return FileFragments[r].FirstSectorInDrive == -1 ? "[Sparse]"
                                                         : Sector(FileFragments[r].FirstSectorInDrive + AChild);
    default: {
        const TStructureGroup& g = Map[r];
        if (AChild < 0)
            return AColumn == 0 ? g.Name : g.Value;
        const TStructureRecord rec = g.At(AChild);
        if (AColumn == 0)
            return rec.Name;
        if (rec.Value)
            return *rec.Value;
        return (g.AddressInSectors ? "Sector " : "Block ") + FormatNumber(rec.Address);
    }
    }
}

bool THexViewerStructure::GoToSector(int ARoot, std::int64_t AChild, std::int64_t& ASector) const
{
    if (ARoot < 0 || ARoot >= RootCount() || AChild >= ChildCount(ARoot))
        return false;
    const auto r = static_cast<std::size_t>(ARoot);
    switch (TableState) {
    case TTableState::tsPhysical:
        if (AChild >= 0)
            return false;
        ASector = Volumes[r]->FirstSector;
        return ASector >= 0;
    case TTableState::tsFile:
        if (AChild < 0)
            return false;
        ASector = FileFragments[r].FirstSectorInFile + AChild;
        return ASector >= 0;
    default: {
        const TStructureGroup& g = Map[r];
        if (AChild < 0) {
            if (g.GoTo < 0)
                return false;
            ASector = g.GoTo;
            return true;
        }
        const TStructureRecord rec = g.At(AChild);
        const std::int64_t at =
            rec.GoTo ? *rec.GoTo : (g.AddressInSectors ? rec.Address : rec.Address * std::max<std::int64_t>(g.SectorsPerBlock, 1));
        if (at < 0)
            return false;
        ASector = at;
        return true;
    }
    }
}

std::vector<std::string> THexViewerStructure::VolumeLines(int ARoot) const
{
    if (TableState != TTableState::tsPhysical || ARoot < 0 || ARoot >= RootCount() || !Drives)
        return {};
    PDriveInfo v = Volumes[static_cast<std::size_t>(ARoot)];
    const std::string size = FormatSize(Drives->GetSize(v, false));
    const std::string fs = TDrives::GetSystemNameBySystem(v, false);
    return {v->Caption, fs.empty() ? size : size + " [" + fs + "]", Drives->GetDriveTypeCaption(v),
            Pattern(Lang(Lang_s_Goto[8], "Sector: %s"), FormatNumber(v->FirstSector))};
}
