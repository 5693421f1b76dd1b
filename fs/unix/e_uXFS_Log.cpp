// The XFS log scan: directories logged in inode and buffer items, whose
// names the live tree may no longer hold.
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

void TXFS::ScanJournal(TWalk&, bool, const TSink&) {}
