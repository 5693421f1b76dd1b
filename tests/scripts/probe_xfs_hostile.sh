#!/bin/bash
# velmora-probe over damaged XFS volumes (mkfs.xfs -p, then xfs_db -x and
# dd): a folder entry naming its own folder, a second entry naming the
# root, and a log record whose length runs past the log. The analysis ends
# (timeout) without a crash, lists each entry once, and what the intact
# parts hold is still listed and read. A drive of 200 000 copies of one
# short-form folder inode, their inode numbers falling, gives the full
# analysis every copy's names once each, in seconds.
# usage: probe_xfs_hostile.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin
need_tools mkfs.xfs xfs_db
rm -rf "$scratch" && mkdir -p "$scratch/tree/block" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
for i in $(seq 1 40); do echo "$i" > "$scratch/tree/block/b_$i.txt"; done
echo kept > "$scratch/tree/kept.txt"
img="$scratch/h.img"
"$src/tests/fixtures/xfs/make-xfs.sh" "$scratch/tree" "$img" 300m || { check "mkfs.xfs"; exit 1; }
dir=$(xfs_db -r -c "path /block" -c "p v3.inumber" "$img" | sed 's/.* = //')
root=$(xfs_db -r -c "sb 0" -c "p rootino" "$img" | sed 's/.* = //')
# Entries 2 and 3 of /block name /block itself and the root.
xfs_db -x -c "path /block" -c "dblock 0" -c "write bu[2].inumber $dir" -c "write bu[3].inumber $root" "$img" > /dev/null 2>&1
# The log's first record claims more bytes than the log holds.
logstart=$(xfs_db -r -c "sb 0" -c "p logstart" "$img" | sed 's/.* = //')
logdaddr=$(xfs_db -r -c "fsblock $logstart" -c daddr "$img" | sed 's/.* is //')
printf '\xfe\xed\xba\xbe\x00\x00\x00\x01\x00\x00\x00\x02\x7f\xff\xff\xf0' |
  dd of="$img" bs=1 seek=$((logdaddr * 512)) conv=notrunc status=none
timeout 60 "$probe" list "$img" > "$scratch/out"
rc=$?
[ $rc = 0 ] || check "list on the damaged volume: exit $rc"
grep -q $'\tkept.txt\t' "$scratch/out" || check "the intact file is not listed"
grep -q $'\tblock/b_20.txt\t' "$scratch/out" || check "the folder's other entries are not listed"
[ "$(grep -c . "$scratch/out")" -lt 100 ] || check "the loop repeated entries: $(grep -c . "$scratch/out") records"
timeout 60 "$probe" cat "$img" 0 kept.txt > "$scratch/kept" && [ "$(cat "$scratch/kept")" = kept ] || check "cat kept.txt"
ino=$(xfs_db -r -c "path /" -c daddr "$img" | sed 's/.* is //')
dd if="$img" of="$scratch/core" bs=512 skip="$ino" count=1 status=none
/usr/bin/python3 - "$scratch/core" "$scratch/cores.img" <<'PY'
import struct, sys
core = bytearray(open(sys.argv[1], 'rb').read())
n = 200000
with open(sys.argv[2], 'wb') as out:
    for i in range(n):
        core[152:160] = struct.pack('>Q', (n - i) * 7 + 1)
        out.write(core)
PY
timeout 60 "$probe" full "$scratch/cores.img" --types xfs > "$scratch/cores.out" || check "full over falling cores: exit $? (60 s)"
[ "$(awk -F'\t' 'NF == 8 && $7 ~ /\/kept\.txt$/' "$scratch/cores.out" | sort -u | wc -l)" = 200000 ] ||
  check "full over falling cores: kept.txt not listed once per copy"
rm -f "$scratch/cores.img"
exit $fail
