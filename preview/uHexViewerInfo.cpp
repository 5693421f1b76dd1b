/*
 * Turns a volume's file system type into display facts through switches on TFileSystem.
 * HexViewerCountsBlocks holds the list that parts block systems from the rest:
 * HexViewerShowsAttributes negates it and HexViewerClusterGeometry picks its branch by it. A file
 * system added to that list therefore changes both at once, while the access-time text has a
 * switch of its own.
 */
#include "preview/uHexViewerInfo.h"

#include "core/e_uFormat.h"

std::string HexViewerAccessedText(TFileSystem AFileSystem, TDateTime AAccessed)
{
    switch (AFileSystem) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32:
    case TFileSystem::fsExFAT:
        return FormatFileDate("ddddd", AAccessed);
    case TFileSystem::fsUnknown:
        return {};
    default:
        return FormatFileDate("c", AAccessed);
    }
}

bool HexViewerCountsBlocks(TFileSystem AFileSystem)
{
    switch (AFileSystem) {
    case TFileSystem::fsAPFS:
    case TFileSystem::fsHFS:
    case TFileSystem::fsExt2:
    case TFileSystem::fsExt3:
    case TFileSystem::fsExt4:
    case TFileSystem::fsReiserFS:
    case TFileSystem::fsXFS:
    case TFileSystem::fsUFS1:
    case TFileSystem::fsUFS2:
        return true;
    default:
        return false;
    }
}

bool HexViewerShowsAttributes(TFileSystem AFileSystem)
{
    return !HexViewerCountsBlocks(AFileSystem);
}

THexViewerClusterGeometry HexViewerClusterGeometry(const TDriveInfo& ADrive)
{
    THexViewerClusterGeometry g;
    g.Blocks = HexViewerCountsBlocks(ADrive.FileSystem);
    const std::int64_t bps = ADrive.BytesPerSector;
    if (g.Blocks) {
        std::int64_t block = 0;
        switch (ADrive.FileSystem) {
        case TFileSystem::fsAPFS: block = ADrive.APFSInfo.BlockSize; break;
        case TFileSystem::fsHFS: block = ADrive.HFSInfo.BlockSize; break;
        case TFileSystem::fsReiserFS: block = ADrive.ReiserFSInfo.BlockSize; break;
        case TFileSystem::fsXFS: block = ADrive.XFSInfo.BlockSize; break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2: block = ADrive.UFSInfo.BlockSize; break;
        // The three Ext types land here. A type newly listed in HexViewerCountsBlocks needs its
        // own case, or its size is read from ExtXInfo.
        default: block = ADrive.ExtXInfo.BlockSize; break;
        }
        // Whole sectors: a 4096-byte block over 512-byte sectors gives 8, a block smaller than a
        // sector gives 0.
        g.SectorsPerCluster = bps > 0 ? block / bps : 0;
        g.ClusterSize = block;
        return g;
    }
    std::int64_t spc = 0;
    switch (ADrive.FileSystem) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32: spc = ADrive.FATInfo.SectorsPerCluster; break;
    case TFileSystem::fsExFAT: spc = ADrive.exFATInfo.SectorsPerCluster; break;
    case TFileSystem::fsNTFS: spc = ADrive.NTFSInfo.SectorsPerCluster; break;
    case TFileSystem::fsReFS: spc = ADrive.ReFSInfo.SectorsPerCluster; break;
    default: break;
    }
    // A negative count becomes 0, so the size can't turn negative; 8 sectors of 512 bytes give
    // 4096.
    if (spc < 0)
        spc = 0;
    g.SectorsPerCluster = spc;
    g.ClusterSize = spc * (bps > 0 ? bps : 0);
    return g;
}
