// The full analysis's scan for ReiserFS: found volumes bound to sub-drives
// and walked, loose leaves anywhere else read for deleted files.
#include "e_uReiserFS.h"

void TReiserFS::PartRecDoBeforeAnalyse()
{
    FAnalysedBlocks.clear();
    FAnalysedFiles.clear();
    FAnalysedNames.Clear();
}
