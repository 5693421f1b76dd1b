/*
 * Maps file-system and drive-type values to fixed text spelled like the enumerators themselves.
 * The results are string literals, so callers must not free them.
 */
#include "e_uDriveInfo.h"

const char* FileSystemName(TFileSystem AFileSystem)
{
    switch (AFileSystem) {
    case TFileSystem::fsUnknown: return "fsUnknown";
    case TFileSystem::fsFAT12: return "fsFAT12";
    case TFileSystem::fsFAT16: return "fsFAT16";
    case TFileSystem::fsFAT32: return "fsFAT32";
    case TFileSystem::fsExFAT: return "fsExFAT";
    case TFileSystem::fsNTFS: return "fsNTFS";
    case TFileSystem::fsReFS: return "fsReFS";
    case TFileSystem::fsAPFS: return "fsAPFS";
    case TFileSystem::fsHFS: return "fsHFS";
    case TFileSystem::fsExt2: return "fsExt2";
    case TFileSystem::fsExt3: return "fsExt3";
    case TFileSystem::fsExt4: return "fsExt4";
    case TFileSystem::fsReiserFS: return "fsReiserFS";
    case TFileSystem::fsXFS: return "fsXFS";
    case TFileSystem::fsUFS1: return "fsUFS1";
    case TFileSystem::fsUFS2: return "fsUFS2";
    }
    // Reached only by a value outside the enumeration, for instance one cast from a stored byte;
    // it is reported as unknown.
    return "fsUnknown";
}

const char* DriveTypeName(TDriveType AType)
{
    switch (AType) {
    case TDriveType::dtPhysical: return "dtPhysical";
    case TDriveType::dtVolume: return "dtVolume";
    case TDriveType::dtRemovable: return "dtRemovable";
    case TDriveType::dtRaid: return "dtRaid";
    case TDriveType::dtFound: return "dtFound";
    case TDriveType::dtMounted: return "dtMounted";
    case TDriveType::dtVirtual: return "dtVirtual";
    case TDriveType::dtVMWare: return "dtVMWare";
    }
    // TDriveType has no unknown member, so a value outside it gives an empty string, never a null
    // pointer.
    return "";
}
