#!/bin/bash
# velmora-probe over an HFS+ file of more than eight extents. A 64 MiB
# volume made by tests/fixtures/hfs/mkhfs.py, where the Linux hfsplus
# driver under uml-run appends to frag.bin and writes a padding file in
# turn, with a sync after each write, so that frag.bin ends in many
# extents (its later ones in the extents overflow file, which is not
# read). icat (which reads the overflow file) is the reference:
# - cat of frag.bin writes the bytes its catalog record's eight extents
#   hold, a prefix of icat's, as long as those extents' blocks, and exits 3
#   (a short read);
# - save names frag.bin's short read and fails, while every padding file
#   saves equal to icat.
# usage: probe_hfs_fragmented.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
uml_run=${UML_RUN:-$src/../shared/tools/uml-run}
[ -x "$uml_run" ] || skip_missing "uml-run missing"
need_tools fls icat istat /usr/bin/python3 cmp
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
scratch=$(cd "$scratch" && pwd -P)
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

img="$scratch/frag.img"
/usr/bin/python3 "$src/tests/fixtures/hfs/mkhfs.py" "$img" 64 --name "Frag" > /dev/null || { echo "FAIL: mkhfs"; exit 1; }
"$uml_run" --timeout 300 --disk "$img" --share "$scratch" -- - > "$scratch/uml.log" 2>&1 <<'GUEST' ||
mnt=/tmp/mnt; mkdir -p $mnt
mount -t hfsplus /dev/ubda $mnt || exit 1
i=0
while [ $i -lt 40 ]; do
  yes "frag $i" | head -c 70000 >> $mnt/frag.bin; sync
  yes "pad $i" | head -c 70000 > $mnt/pad$i.bin; sync
  i=$((i + 1))
done
umount $mnt
GUEST
  { tail -20 "$scratch/uml.log" >&2; echo "FAIL: the driver did not write the volume"; exit 1; }

inode=$(fls -p "$img" | sed -n 's/^r\/r \([0-9]*\):\tfrag\.bin$/\1/p')
[ -n "$inode" ] || { echo "FAIL: fls lists no frag.bin"; exit 1; }
icat "$img" "$inode" > "$scratch/frag.icat"
# The bytes the catalog record's eight extents hold: the first eight
# block runs istat gives, 4096-byte blocks.
runs=$(istat "$img" "$inode" | /usr/bin/python3 -c '
import re, sys
text = sys.stdin.read()
# Block ranges ("322-339") and single blocks; adjoining ones form one extent.
runs = []
for a, b, one in re.findall(r"(\d+)-(\d+)|(\d+)", text.split("Data Fork Blocks:")[1].split("Attributes")[0]):
    s, e = (int(a), int(b)) if a else (int(one), int(one))
    if runs and s == runs[-1][1] + 1: runs[-1][1] = e
    else: runs.append([s, e])
print(len(runs), sum(e - s + 1 for s, e in runs[:8]) * 4096)
') || check "istat gives no data fork blocks"
read -r extents bytes <<< "$runs"
[ "${extents:-0}" -gt 8 ] || check "frag.bin has ${extents:-0} extents, want more than eight"

"$probe" cat "$img" 0 frag.bin > "$scratch/frag.cat" 2> "$scratch/frag.err"
status=$?
[ "$status" = 3 ] || check "cat of frag.bin exits $status, want 3 (a short read)"
[ "$(stat -c %s "$scratch/frag.cat")" = "$bytes" ] || check "cat of frag.bin gives $(stat -c %s "$scratch/frag.cat") bytes, its eight extents hold $bytes"
cmp -s -n "$bytes" "$scratch/frag.cat" "$scratch/frag.icat" || check "cat of frag.bin is no prefix of icat's"

"$probe" save "$img" "$scratch/saved" 0 > /dev/null 2> "$scratch/save.err"
[ $? -ne 0 ] || check "save of a short file reports success"
grep -q "frag.bin: short read" "$scratch/save.err" || check "save does not name frag.bin's short read"
saved=$(find "$scratch/saved" -mindepth 1 -maxdepth 1 -type d | head -1)
while IFS=$'\t' read -r head name; do
  [[ $name == pad*.bin ]] || continue
  n=${head##* }; n=${n%:}
  cmp -s "$saved/$name" <(icat "$img" "$n") || check "saved $name differs from icat"
done < <(fls -p "$img")
exit $fail
