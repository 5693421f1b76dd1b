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
# that is not a sector of the entry. Nearly every byte position differs.
img="$scratch/pattern.img"
perl -e 'print pack("N", ($_ * 2654435761) % 4294967296) for 0 .. (3 * 1048576 / 4 - 1); print "t" x 200' > "$img"
# No partition table: the four MBR entries at byte 446 are cleared, so the
# image is one disk entry.
dd if=/dev/zero of="$img" bs=1 seek=446 count=64 conv=notrunc status=none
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
for args in "0 -1 1" "0 0 -1" "0 x 1" "99 0 1" "-1 0 1" "0 0 9223372036854775807"; do
  "$probe" read "$img" $args > /dev/null 2>&1; rc=$?
  [ "$rc" = 2 ] || check "read $args: exit $rc, want 2"
done
"$probe" read "$img" 0 0 > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "three arguments: exit $rc, want 2"
"$probe" read "$scratch/missing.img" 0 0 1 > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "missing image: exit $rc, want 1"
"$probe" read "$scratch" 0 0 1 > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "folder as image: exit $rc, want 1"

# The bundled sample: its FAT32 partition (entry 1) read from its own first
# sector, and a read that runs past the partition's end stops there.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ] && command -v sfdisk > /dev/null; then
  read -r start size < <(sfdisk --dump "$sample" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p' | head -n 1)
  for range in "0 1" "0 2500"; do
    set -- $range
    "$probe" read "$sample" 1 "$1" "$2" > "$scratch/got" || check "sample $range: exit $?"
    dd if="$sample" bs=512 skip=$(( start + $1 )) count="$2" status=none > "$scratch/want"
    cmp -s "$scratch/got" "$scratch/want" || check "sample $range: bytes differ from dd"
  done
  "$probe" read "$sample" 1 $(( size - 2 )) 5 > "$scratch/got" 2>/dev/null; rc=$?
  [ "$rc" = 3 ] || check "sample past the partition: exit $rc, want 3"
  dd if="$sample" bs=512 skip=$(( start + size - 2 )) count=2 status=none > "$scratch/want"
  cmp -s "$scratch/got" "$scratch/want" || check "sample past the partition: bytes differ from dd"
fi

exit $fail
