#!/bin/bash
# velmora-probe read: sectors of an image entry, compared byte for byte
# with dd; short reads and bad arguments.
# usage: probe_read.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# 6,144 whole sectors (3 MiB, more than one read chunk) and a 200-byte tail
# that is not a sector of the entry. Every byte position differs.
img="$scratch/pattern.img"
perl -e 'print pack("N", ($_ * 2654435761) % 4294967296) for 0 .. (3 * 1048576 / 4 - 1); print "t" x 200' > "$img"
sectors=6144

# FIRST COUNT pairs read in full.
for range in "0 1" "5 3" "1 4096" "0 $sectors" "6143 1"; do
  set -- $range
  "$probe" read "$img" 0 "$1" "$2" > "$scratch/got" || check "read $range: exit $?"
  dd if="$img" bs=512 skip="$1" count="$2" status=none > "$scratch/want"
  cmp -s "$scratch/got" "$scratch/want" || check "read $range: bytes differ from dd"
done

# Zero sectors: nothing, success.
"$probe" read "$img" 0 10 0 > "$scratch/got" || check "read 10 0: exit $?"
[ -s "$scratch/got" ] && check "read 10 0: wrote bytes"

# Past the entry's end: the whole sectors that exist, then exit 3.
"$probe" read "$img" 0 6140 10 > "$scratch/got" 2> "$scratch/err"; rc=$?
[ "$rc" = 3 ] || check "short read: exit $rc, want 3"
dd if="$img" bs=512 skip=6140 count=4 status=none > "$scratch/want"
cmp -s "$scratch/got" "$scratch/want" || check "short read: bytes differ from dd"
grep -q "short read" "$scratch/err" || check "short read: no message"
"$probe" read "$img" 0 "$sectors" 1 > "$scratch/got" 2>/dev/null; rc=$?
[ "$rc" = 3 ] || check "read at the end: exit $rc, want 3"
[ -s "$scratch/got" ] && check "read at the end: wrote bytes"

# Usage errors exit 2; an unreadable image exits 1.
for args in "0 -1 1" "0 0 -1" "0 x 1" "1 0 1" "-1 0 1" "0 0 9223372036854775807"; do
  "$probe" read "$img" $args > /dev/null 2>&1; rc=$?
  [ "$rc" = 2 ] || check "read $args: exit $rc, want 2"
done
"$probe" read "$img" 0 0 > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "three arguments: exit $rc, want 2"
"$probe" read "$scratch/missing.img" 0 0 1 > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "missing image: exit $rc, want 1"
"$probe" read "$scratch" 0 0 1 > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "folder as image: exit $rc, want 1"

# The bundled sample: the FAT32 boot sector at 2048 and a stretch of its data.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ]; then
  for range in "2048 1" "2048 2500"; do
    set -- $range
    "$probe" read "$sample" 0 "$1" "$2" > "$scratch/got" || check "sample $range: exit $?"
    dd if="$sample" bs=512 skip="$1" count="$2" status=none > "$scratch/want"
    cmp -s "$scratch/got" "$scratch/want" || check "sample $range: bytes differ from dd"
  done
fi

exit $fail
