// The deleted-file scan that follows the APFS walk. Not built yet: the
// walk's visited sets (AWalk.AnalysedBlocks, one per volume) are what it
// starts from; until it exists the analysis goes from the walk's 0.6 of
// the progress straight to 1 and the listing holds the live tree only.
#include "e_uAPFS.h"

void TAPFS::AnalyseDeletedFiles(TWalk& AWalk) { (void)AWalk; }

void TAPFS::ListDeletedFiles(TWalk& AWalk, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    (void)AWalk;
    (void)AResult;
    (void)ARootDirOnly;
    (void)OnFilesGotten;
}
