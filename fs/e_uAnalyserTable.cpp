// The analyser table: which module serves each file system, the order in
// which their recognition tests run, and the making of their program-wide
// instances.
//
// Adding a file system: its module defines its row (a function returning a
// const TAnalyserRow&, see core/e_uAnalyserTable.h) and this file names it
// once in the declarations, once in the switch and once in the recognition
// order. A file system without a module has the empty row of its kind.
#include "e_uAnalyserTable.h"

#include <array>
#include <cstdlib>

#include "core/e_uAnalyserTable.h"
#include "fs/windows/e_uAllFS.h"
#include "fs/windows/e_uSignatures.h"

// The rows the modules define.
const TAnalyserRow& FATAnalyserRow();
const TAnalyserRow& ExFATAnalyserRow();
const TAnalyserRow& NTFSAnalyserRow();
const TAnalyserRow& ReFSAnalyserRow();
const TAnalyserRow& APFSAnalyserRow();
const TAnalyserRow& HFSAnalyserRow();
const TAnalyserRow& ExtXAnalyserRow();
const TAnalyserRow& ReiserFSAnalyserRow();
const TAnalyserRow& XFSAnalyserRow();
const TAnalyserRow& UFSAnalyserRow();

namespace {

// The row of a file system that has no analyser yet.
template <TPartRecAnalyseType AKind>
const TAnalyserRow& NotBuiltRow()
{
    static const TAnalyserRow row{.Kind = AKind};
    return row;
}

}  // namespace

const TAnalyserRow& AnalyserRowOf(TFileSystem AFileSystem)
{
    using K = TPartRecAnalyseType;
    switch (AFileSystem) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32:
        return FATAnalyserRow();
    case TFileSystem::fsExFAT:
        return ExFATAnalyserRow();
    case TFileSystem::fsNTFS:
        return NTFSAnalyserRow();
    case TFileSystem::fsReFS:
        return ReFSAnalyserRow();
    case TFileSystem::fsAPFS:
        return APFSAnalyserRow();
    case TFileSystem::fsHFS:
        return HFSAnalyserRow();
    case TFileSystem::fsExt2:
    case TFileSystem::fsExt3:
    case TFileSystem::fsExt4:
        return ExtXAnalyserRow();
    case TFileSystem::fsReiserFS:
        return ReiserFSAnalyserRow();
    case TFileSystem::fsXFS:
        return XFSAnalyserRow();
    case TFileSystem::fsUFS1:
    case TFileSystem::fsUFS2:
        return UFSAnalyserRow();
    case TFileSystem::fsUnknown:
        break;
    }
    // fsUnknown (and a value from a damaged record): no analyser.
    static const TAnalyserRow none{.Kind = K::atDeep};
    return none;
}

const std::vector<const TAnalyserRow*>& AnalyserRecognitionOrder()
{
    // The first test that recognises the bytes decides. UFS tests UFS1
    // before UFS2, ext tells ext2, ext3 and ext4 apart itself.
    static const std::vector<const TAnalyserRow*> order = {
        &AnalyserRowOf(TFileSystem::fsAPFS),     &AnalyserRowOf(TFileSystem::fsHFS),
        &AnalyserRowOf(TFileSystem::fsExt2),     &AnalyserRowOf(TFileSystem::fsReiserFS),
        &AnalyserRowOf(TFileSystem::fsXFS),      &AnalyserRowOf(TFileSystem::fsUFS1),
        &AnalyserRowOf(TFileSystem::fsReFS),     &AnalyserRowOf(TFileSystem::fsExFAT),
        &AnalyserRowOf(TFileSystem::fsNTFS),     &AnalyserRowOf(TFileSystem::fsFAT12),
    };
    return order;
}

const TAnalyserRow* AnalyserRowOfKind(TPartRecAnalyseType AKind)
{
    static const auto byKind = [] {
        std::array<const TAnalyserRow*, static_cast<std::size_t>(TPartRecAnalyseType::atDeep) + 1> rows{};
        for (const TAnalyserRow* row : AnalyserRecognitionOrder())
            rows[static_cast<std::size_t>(row->Kind)] = row;
        return rows;
    }();
    const auto i = static_cast<std::size_t>(AKind);
    return i < byKind.size() ? byKind[i] : nullptr;
}

// ---- Instances -------------------------------------------------------------------

TEngineAnalysers::TEngineAnalysers()
{
    // The window makes the signature table in a step of its own, earlier.
    if (!FileSignatures)
        FInstances.push_back(InstallProgramInstance(FileSignatures));
    for (const TAnalyserRow* row : AnalyserRecognitionOrder())
        if (row->CreateInstance)
            FInstances.push_back(row->CreateInstance());
    FInstances.push_back(InstallProgramInstance(AllFS));
}

TEngineAnalysers::~TEngineAnalysers()
{
    while (!FInstances.empty())
        FInstances.pop_back();
}

namespace {
std::unique_ptr<TEngineAnalysers> ProgramAnalysers;
}

TEngineAnalysers& CreateEngineAnalysers()
{
    if (!ProgramAnalysers) {
        // A program that ends by exit() while they exist frees them before
        // the modules' own program-wide tables (the signature table...) are
        // destroyed: a function registered now runs before the destructors
        // of everything made before it, while the holder, made at load
        // time, would be destroyed after them.
        static const bool FreedAtExit = std::atexit([] { FreeEngineAnalysers(); }) == 0;
        (void)FreedAtExit;
        ProgramAnalysers = std::make_unique<TEngineAnalysers>();
    }
    return *ProgramAnalysers;
}

void FreeEngineAnalysers()
{
    ProgramAnalysers.reset();
}
