#!/bin/bash
# velmora-probe structure over XFS, UFS and ReiserFS volumes: public images
# (dissect.xfs, dissect.ffs, util-linux's ReiserFS 3) and, with xfsprogs,
# an XFS of four groups and 4096-byte sectors made by mkfs.xfs. Every row
# goes to the sector where its structure's own magic lies: XFSB, XAGF,
# XAGI, XAFL in each group, the journal's log records, UFS superblocks and
# cylinder groups, the ReiserFS superblock; UFS group rows equal fsstat's
# fragment ranges.
# usage: probe_structure_unix.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export PATH=$PATH:/usr/sbin
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0 ran=0
check() { echo "FAIL: $*" >&2; fail=1; }
# bytes IMAGE SECTOR BPS OFFSET COUNT: hex of COUNT bytes at OFFSET in SECTOR.
bytes() { xxd -s $(($2 * $3 + $4)) -l "$5" -p "$1"; }
# rows ROOT: "child<TAB>go-to" of every child row of ROOT.
rows() { awk -F'\t' -v r="$1" '$2 == r && $3 != "-" { print $3 "\t" $6 }' "$scratch/out"; }

xfs() { # IMAGE
  local img="$1" bps
  bps=$("$probe" drives "$img" | head -1 | cut -f6)
  "$probe" structure "$img" 0 > "$scratch/out" || { check "structure $img: exit $?"; return; }
  ran=$((ran + 1))
  local root magic child sector
  for spec in "1 58465342" "2 58414746" "3 58414749" "4 5841464c"; do
    set -- $spec
    root=$1 magic=$2
    [ -n "$(rows "$root")" ] || check "$(basename "$img"): root $root has no rows"
    while IFS=$'\t' read -r child sector; do
      [ "$(bytes "$img" "$sector" "$bps" 0 4)" = "$magic" ] ||
        check "$(basename "$img"): root $root group $child at sector $sector lacks $magic"
    done < <(rows "$root")
  done
  # A group's row names the group's first block (agblocks as xfs_db says).
  local agblocks
  agblocks=$(xfs_db -r -c "sb 0" -c "p agblocks" "$img" 2>/dev/null | sed -n 's/^agblocks = //p')
  if [ -n "$agblocks" ]; then
    awk -F'\t' '$2 == 0 && $3 != "-" { print $3 "\t" $5 }' "$scratch/out" | while IFS=$'\t' read -r child text; do
      [ "$(echo "$text" | tr -d ,)" = "Block $((child * agblocks))" ] ||
        check "$(basename "$img"): group row $child reads '$text', not block $((child * agblocks))"
    done
  fi
  # The journal's first block holds a log record header.
  sector=$(rows 5 | head -1 | cut -f2)
  [ -n "$sector" ] && [ "$(bytes "$img" "$sector" "$bps" 0 4)" = feedbabe ] ||
    check "$(basename "$img"): journal block 0 (sector '$sector') is no log record"
}

if [ -f "$fx/dissect.xfs/xfs.bin.gz" ]; then
  zcat "$fx/dissect.xfs/xfs.bin.gz" > "$scratch/xfs.bin" && xfs "$scratch/xfs.bin"
fi
if command -v mkfs.xfs > /dev/null; then
  truncate -s 320M "$scratch/xfs4.img"
  if mkfs.xfs -q -s size=4096 -d agcount=4 "$scratch/xfs4.img" > /dev/null 2>&1; then
    xfs "$scratch/xfs4.img"
    [ "$(awk -F'\t' '$2 == 1 && $3 != "-"' "$scratch/out" | wc -l)" = 4 ] || check "mkfs.xfs: not 4 groups"
  else
    check "mkfs.xfs failed"
  fi
fi

if [ -f "$fx/dissect.ffs/ffs.bin.gz" ]; then
  img="$scratch/ffs.bin"
  zcat "$fx/dissect.ffs/ffs.bin.gz" > "$img"
  "$probe" structure "$img" 0 > "$scratch/out" || check "structure ffs.bin: exit $?"
  ran=$((ran + 1))
  # UFS2's magic at byte 1,372 of each superblock copy, the cylinder
  # group's at byte 4 of its descriptor (little-endian on this image).
  while IFS=$'\t' read -r child sector; do
    [ "$(bytes "$img" "$sector" 512 1372 4)" = 19015419 ] || check "ffs.bin: superblock of group $child"
  done < <(rows 1)
  while IFS=$'\t' read -r child sector; do
    [ "$(bytes "$img" "$sector" 512 4 4)" = 55020900 ] || check "ffs.bin: descriptor of group $child"
  done < <(rows 2)
  # Group rows: the Sleuth Kit's fragment ranges (fragments of 4096 bytes).
  want=$(sed -n 's/^Group \([0-9]*\):$/\1/p' "$fx/dissect.ffs/ffs.bin.fsstat.txt" | wc -l)
  [ "$(rows 0 | wc -l)" = "$want" ] || check "ffs.bin: $(rows 0 | wc -l) groups, fsstat has $want"
  awk '/^Group [0-9]+:$/ { g = $2; sub(":", "", g) } g != "" && /Fragment Range:/ { print g "\t" $3 * 8; g = "" }' \
    "$fx/dissect.ffs/ffs.bin.fsstat.txt" > "$scratch/want"
  rows 0 | diff - "$scratch/want" > /dev/null || check "ffs.bin: group starts differ from fsstat"
fi

if [ -f "$fx/util-linux/reiser3.img.xz" ]; then
  img="$scratch/reiser3.img"
  xzcat "$fx/util-linux/reiser3.img.xz" > "$img"
  "$probe" structure "$img" 0 > "$scratch/out" || check "structure reiser3.img: exit $?"
  ran=$((ran + 1))
  sb=$(awk -F'\t' '$2 == 1 && $3 == "-" { print $6 }' "$scratch/out")
  [ -n "$sb" ] && [ "$(bytes "$img" "$sb" 512 52 8)" = 5265497345723346 ] || check "reiser3.img: superblock row (sector '$sb')"
  # Bitmap 0 marks the blocks up to the bitmap itself as used.
  bm=$(rows 3 | head -1 | cut -f2)
  [ -n "$bm" ] && [ "$(bytes "$img" "$bm" 512 0 1)" = ff ] || check "reiser3.img: bitmap 0 (sector '$bm')"
fi

[ "$ran" -gt 0 ] || skip_missing "no XFS, UFS or ReiserFS image and no mkfs.xfs"
exit $fail
