#!/bin/bash
# A folder moved on a FAT16 volume (mtools' mmove leaves the old entry
# deleted, naming the same cluster as the new one): its files list under the
# live folder, where fls -r -p names them too, never only under the deleted
# one.
# usage: probe_fat_moved.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1 TZ=UTC
need_tools mkfs.fat mmd mcopy mmove fls
rm -rf "$scratch"
mkdir -p "$scratch"
img="$scratch/moved.img"
mkfs.fat -C -F 16 "$img" 20000 >/dev/null
mmd -i "$img" ::/test ::/test/1 ::/test/1/1 ::/test/2
printf 'one\n' > "$scratch/1.txt"
mcopy -i "$img" "$scratch/1.txt" ::/test/1/1/
mmove -i "$img" ::/test/1/1 ::/test/2/11
fls -r -p "$img" | has_match "	test/2/11/1.txt$" || { echo "FAIL: fls does not name test/2/11/1.txt"; fls -r -p "$img"; exit 1; }
"$probe" list "$img" > "$scratch/list.txt"
awk -F'\t' '$3 == "f" && $4 == "live" && $7 == "test/2/11/1.txt"' "$scratch/list.txt" | has_match . ||
    { echo "FAIL: the live file is not listed under the live folder"; cat "$scratch/list.txt"; exit 1; }
echo "ok"
