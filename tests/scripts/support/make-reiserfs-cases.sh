#!/bin/bash
# make-reiserfs-cases.sh OUT.img: a ReiserFS 3.6 volume written by the
# reiserfs driver under uml-run for the walk's harder cases: a file moved
# into a folder made after it (its name then sorts after its own items),
# and 3 000 files of which 2 000 are removed (internal nodes left with
# stale child pointers to freed leaves). Writes OUT.img.manifest
# (STATE SIZE MD5 PATH INODE, as the make-*.sh examples do).
set -eu
out=$1
ex=${UML_EXAMPLES:-/work/shared/tools/examples}
uml_run=${UML_RUN:-$ex/../uml-run}
rm -f -- "$out"
truncate -s 96M -- "$out"
dir=$(cd "$(dirname -- "$out")" && pwd -P)
name=$(basename -- "$out")
{ cat "$ex/guest-lib.sh"; cat <<'GUEST'; } | "$uml_run" --disk "$out" --share "$dir" -- - "$name.manifest"
mkreiserfs -q -f --format 3.6 -l CASES /dev/ubda >/dev/null 2>&1
mount -t reiserfs /dev/ubda "$mnt"
mkdir "$mnt/D"
put /D/f 5000 text
mkdir "$mnt/D/E"
mv "$mnt/D/f" "$mnt/D/E/f"
mkdir "$mnt/many"
i=0
while [ $i -lt 3000 ]; do echo "file $i" >"$mnt/many/n$i.txt"; i=$((i + 1)); done
sync
# One rm for all 2 000: a process costs tens of milliseconds in the guest.
(cd "$mnt/many" && seq -f 'n%.0f.txt' 0 1999 | xargs rm)
sync
record_live
umount "$mnt"
GUEST
