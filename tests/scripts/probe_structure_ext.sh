#!/bin/bash
# velmora-probe structure over ext2/3/4 volumes made by mke2fs: 1 KiB
# blocks with flexible groups, 4 KiB blocks with 64-bit descriptors, ext2
# without sparse superblocks, sparse_super2 and meta_bg. Every row is
# checked against dumpe2fs: group starts, the groups holding superblock
# copies (whose rows go to the sector holding 0xEF53 at byte 56), the
# descriptor tables, both bitmaps and the inode table of each flexible
# group's first group, and the data start of every untouched group (its
# first free block). With meta_bg only the main descriptor table is checked.
# usage: probe_structure_ext.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin:/sbin
need_tools mke2fs dumpe2fs xxd
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
# rows ROOT: "child<TAB>column 1<TAB>go-to" of every child row of ROOT.
rows() { awk -F'\t' -v r="$1" '$2 == r && $3 != "-" { print $3 "\t" $5 "\t" $6 }' "$scratch/out"; }
# The number in a "Block 8,193" text.
num() { tr -d ',.  ' <<< "${1#Block }"; }

volume() { # NAME SIZE MKE2FS-OPTIONS...
  local name="$1" size="$2"
  shift 2
  local img="$scratch/$name.img"
  truncate -s "$size" "$img"
  mke2fs -q -F "$@" "$img" > /dev/null 2>&1 || { check "$name: mke2fs $* failed"; return; }
  "$probe" structure "$img" 0 > "$scratch/out" || { check "$name: structure exit $?"; return; }
  dumpe2fs "$img" 2> /dev/null > "$scratch/dump"
  local bs flex
  bs=$(sed -n 's/^Block size: *//p' "$scratch/dump")
  flex=$(sed -n 's/^Flex block group size: *//p' "$scratch/dump")
  flex=${flex:-1}
  # dumpe2fs per group: index, first block, superblock?, descriptors,
  # block bitmap, inode bitmap, inode table, first free block, uninit?
  awk '
    /^Group [0-9]+:/ { if (g != "") print g, start, sb, gd, bb, ib, it, free, un
                       g = $2; sub(":", "", g); start = $0; sub(/^.*\(Blocks /, "", start); sub(/-.*/, "", start)
                       sb = 0; gd = "-"; bb = ib = it = free = "-"; un = (index($0, "BLOCK_UNINIT") > 0) }
    /superblock at/ { sb = 1 }
    /Group descriptors at/ { s = $0; sub(/.*Group descriptors at /, "", s); sub(/[-,].*/, "", s); gd = s }
    /Block bitmap at/ { bb = $4 }
    /Inode bitmap at/ { ib = $4 }
    /Inode table at/ { s = $4; sub(/-.*/, "", s); it = s }
    /Free blocks: [0-9]/ { s = $3; sub(/[-,].*/, "", s); free = s }
    END { if (g != "") print g, start, sb, gd, bb, ib, it, free, un }' "$scratch/dump" > "$scratch/groups"
  local groups
  groups=$(wc -l < "$scratch/groups")
  [ "$(rows 0 | wc -l)" = "$groups" ] || check "$name: $(rows 0 | wc -l) group rows, dumpe2fs has $groups"
  local g start sb gd bb ib it free un child text goto
  while read -r g start sb gd bb ib it free un; do
    text=$(rows 0 | awk -F'\t' -v c="$g" '$1 == c { print $2 }')
    [ "$(num "$text")" = "$start" ] || check "$name: group $g starts at '$text', dumpe2fs $start"
    if [ $((g % flex)) = 0 ]; then
      local j=$((g / flex)) root want
      for spec in "3 $bb" "4 $ib" "5 $it"; do
        set -- $spec
        root=$1 want=$2
        text=$(rows "$root" | awk -F'\t' -v c="$j" '$1 == c { print $2 }')
        [ "$(num "$text")" = "$want" ] || check "$name: root $root of group $g: '$text', dumpe2fs $want"
      done
    fi
    # An untouched group's data starts at its first free block.
    if [ "$un" = 1 ] && [ "$free" != - ]; then
      text=$(rows 6 | awk -F'\t' -v c="$g" '$1 == c { print $2 }')
      [ "$(num "$text")" = "$free" ] || check "$name: data of group $g at '$text', first free block $free"
    fi
  done < "$scratch/groups"
  # The groups with superblock copies, in order, and their rows' sectors.
  awk '$3 == 1 { print $1 }' "$scratch/groups" > "$scratch/want-sb"
  awk -F'\t' '$2 == 1 && $3 != "-" { sub(/^Group /, "", $4); print $4 }' "$scratch/out" |
    diff - "$scratch/want-sb" > /dev/null || check "$name: superblock groups differ from dumpe2fs"
  while IFS=$'\t' read -r child text goto; do
    [ "$(xxd -s $((goto * 512 + 56)) -l 2 -p "$img")" = 53ef ] ||
      check "$name: superblock row $child ($text, sector $goto) holds no superblock"
  done < <(rows 1)
  # The descriptor rows: where dumpe2fs puts each copy of the table (with
  # meta_bg the copies lie elsewhere and the rows show the main one only).
  [ "${META:-}" = 1 ] && return
  awk '$3 == 1 && $4 != "-" { print $4 }' "$scratch/groups" > "$scratch/want-gd"
  [ -s "$scratch/want-gd" ] && rows 2 | while IFS=$'\t' read -r child text goto; do num "$text"; done |
    diff - "$scratch/want-gd" > /dev/null || check "$name: descriptor rows differ from dumpe2fs"
  echo "$name: $groups groups, block size $bs, flex $flex" >&2
}

volume ext4-1k 300M -t ext4 -G 4
# The first superblock row: byte 1,024 of the volume, sector 2.
[ "$(awk -F'\t' '$2 == 1 && $3 == 0 { print $6 }' "$scratch/out")" = 2 ] &&
  awk -F'\t' '$2 == 1 && $3 == 0 { print $5 }' "$scratch/out" | has_match -x 'Byte 1.024' ||
  check "ext4-1k: the first superblock row is not byte 1,024 at sector 2"
# 100 groups of 16 per flexible group: the bitmap and inode roots have one
# row per flexible group, named by its first group.
volume ext4-100 800M -t ext4 -b 1024 -G 16
for root in 3 4 5; do
  [ "$(awk -F'\t' -v r=$root '$2 == r && $3 != "-" { print $4 }' "$scratch/out" | paste -sd,)" = \
    "Group 0,Group 16,Group 32,Group 48,Group 64,Group 80,Group 96" ] || check "ext4-100: root $root rows"
done
volume ext4-4k 700M -t ext4 -b 4096 -O 64bit
volume ext2 100M -t ext2 -O ^sparse_super,^resize_inode
volume sparse2 300M -t ext4 -O sparse_super2
META=1 volume metabg 300M -t ext4 -O meta_bg,^resize_inode
# A cut volume and a superblock claiming 2^32 blocks give what can be read
# or nothing, never a crash.
head -c 2M "$scratch/ext4-4k.img" > "$scratch/cut.img"
"$probe" structure "$scratch/cut.img" 0 > /dev/null 2>&1
[ $? -lt 2 ] || check "cut volume: structure crashed"
cp "$scratch/cut.img" "$scratch/huge.img"
printf '\xff\xff\xff\xff' | dd of="$scratch/huge.img" bs=1 seek=$((1024 + 4)) conv=notrunc status=none
"$probe" structure "$scratch/huge.img" 0 > /dev/null 2>&1
[ $? -lt 2 ] || check "huge block count: structure crashed"
exit $fail
