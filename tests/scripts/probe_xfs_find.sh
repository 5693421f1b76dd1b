#!/bin/bash
# velmora-probe find and full over an XFS volume of 4096-byte XFS sectors
# at sector 2048 of a disk of 512-byte sectors (mkfs.xfs -p): with its
# primary superblock zeroed, find reports it once, at 2048, through a
# group's copy; with the partition table wiped, full --types xfs walks it
# with every path of the intact listing; a directory block and a short-form
# directory inode copied by dd past its end end on an XFS sub-drive of
# their own, as deleted names (kind and time from a core of their inode).
# With a folder's inode zeroed, the walk cannot reach its files: the scan
# binds its directory block's names to the inode cores at those inodes'
# places, and they come back deleted under the folder, with their bytes.
# usage: probe_xfs_find.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin
need_tools mkfs.xfs xfs_db sfdisk
rm -rf "$scratch" && mkdir -p "$scratch/tree/block" "$scratch/tree/short/inner" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
for i in $(seq 1 60); do echo "$i" > "$scratch/tree/block/entry_$i.txt"; done
echo x > "$scratch/tree/short/inner/only.txt"
echo y > "$scratch/tree/short/inner/second.doc"
"$src/tests/fixtures/xfs/make-xfs.sh" "$scratch/tree" "$scratch/vol" 300m -s size=4096 || { check "mkfs.xfs"; exit 1; }
truncate -s 310m "$scratch/disk.img"
echo 'start=2048, size=614400, type=83' | sfdisk -q "$scratch/disk.img" > /dev/null
dd if="$scratch/vol" of="$scratch/disk.img" bs=512 seek=2048 conv=notrunc status=none
"$probe" list "$scratch/disk.img" | awk -F'\t' '$2 == "fsXFS" && $3 != "v" { print $7 }' | sort > "$scratch/intact"
[ -s "$scratch/intact" ] || check "the intact volume lists nothing"

# Primary superblock zeroed: found once, at 2048, through a copy.
cp "$scratch/disk.img" "$scratch/nosb.img"
dd if=/dev/zero of="$scratch/nosb.img" bs=512 seek=2048 count=8 conv=notrunc status=none
"$probe" find "$scratch/nosb.img" > "$scratch/find.out"
[ "$(awk -F'\t' '$3 == "fsXFS"' "$scratch/find.out" | wc -l)" = 1 ] || check "find: $(cat "$scratch/find.out")"
[ "$(awk -F'\t' '$3 == "fsXFS" { print $4 }' "$scratch/find.out")" = 2048 ] || check "find: not at 2048"

# Table wiped, metadata copied past the volume's end.
cp "$scratch/disk.img" "$scratch/wiped.img"
dd if=/dev/zero of="$scratch/wiped.img" bs=512 count=1 conv=notrunc status=none
blk=$(xfs_db -r -c "path /block" -c "dblock 0" -c daddr "$scratch/vol" | sed 's/.* is //')
ino=$(xfs_db -r -c "path /short/inner" -c daddr "$scratch/vol" | sed 's/.* is //')
dd if="$scratch/vol" of="$scratch/wiped.img" bs=512 skip="$blk" seek=620000 count=8 conv=notrunc status=none
dd if="$scratch/vol" of="$scratch/wiped.img" bs=512 skip="$ino" seek=625000 count=1 conv=notrunc status=none
# The same block 400 times more, one after the other: its names still once.
dd if="$scratch/vol" of="$scratch/blk" bs=512 skip="$blk" count=8 status=none
for i in $(seq 400); do cat "$scratch/blk"; done | dd of="$scratch/wiped.img" bs=512 seek=626000 conv=notrunc status=none
"$probe" full "$scratch/wiped.img" --types xfs > "$scratch/full.out" || check "full exit $?"
awk -F'\t' 'NF == 7 && $3 == "fsXFS" && $4 == 2048' "$scratch/full.out" | has_match . || check "full: no XFS volume at 2048"
vol=$(awk -F'\t' 'NF == 7 && $3 == "fsXFS" && $4 == 2048 { print $1; exit }' "$scratch/full.out")
awk -F'\t' -v d="$vol" 'NF == 8 && $1 == d && $3 != "v" { print $7 }' "$scratch/full.out" | sort > "$scratch/full.paths"
diff "$scratch/intact" "$scratch/full.paths" > /dev/null || check "full: the volume's paths differ from the intact listing"
# The copies: their names deleted on another XFS sub-drive, typed by extension.
other=$(awk -F'\t' -v d="$vol" 'NF == 8 && $1 != d && $2 == "fsXFS" && $4 == "deleted"' "$scratch/full.out")
for n in entry_7.txt only.txt second.doc; do
  echo "$other" | awk -F'\t' -v n="$n" '$7 ~ ("(^|/)" n "$") && $3 == "f"' | has_match . || check "full: $n of the copied metadata not listed"
done
[ "$(echo "$other" | awk -F'\t' '$7 ~ /(^|\/)entry_7\.txt$/' | wc -l)" = 1 ] || check "full: entry_7.txt of the copies not listed once"
# Their times come from the cores of their inodes (those in the volume).
echo "$other" | awk -F'\t' '$7 ~ /(^|\/)entry_7\.txt$/ && $6 != "-"' | has_match . || check "full: entry_7.txt of the copy has no time"

# The volume alone (the scanned drive is itself the volume): its own
# listing, live, nothing more.
"$probe" list "$scratch/vol" | awk -F'\t' '$3 != "v" { print $3, $4, $7 }' | sort > "$scratch/vol.list"
"$probe" list "$scratch/vol" --full --types xfs | awk -F'\t' '$3 != "v" { print $3, $4, $7 }' | sort > "$scratch/vol.full"
[ -s "$scratch/vol.list" ] && diff "$scratch/vol.list" "$scratch/vol.full" > /dev/null ||
  check "full over the volume alone: $(diff "$scratch/vol.list" "$scratch/vol.full" | head -3)"

# A folder's inode zeroed inside the volume: its names are bound through
# the scan to the inode cores at their places.
cp "$scratch/disk.img" "$scratch/noinode.img"
dd if=/dev/zero of="$scratch/noinode.img" bs=512 count=1 conv=notrunc status=none
bino=$(xfs_db -r -c "path /block" -c daddr "$scratch/vol" | sed 's/.* is //')
dd if=/dev/zero of="$scratch/noinode.img" bs=512 seek=$((2048 + bino)) count=1 conv=notrunc status=none
"$probe" full "$scratch/noinode.img" --types xfs > "$scratch/noinode.out" || check "full (no inode) exit $?"
vol=$(awk -F'\t' 'NF == 7 && $3 == "fsXFS" && $4 == 2048 { print $1; exit }' "$scratch/noinode.out")
for i in 7 42; do
  awk -F'\t' -v d="$vol" -v p="block/entry_$i.txt" -v s="$(stat -c %s "$scratch/tree/block/entry_$i.txt")" \
    'NF == 8 && $1 == d && $7 == p && $3 == "f" && $4 == "deleted" && $5 == s' "$scratch/noinode.out" | has_match . ||
    check "full (no inode): block/entry_$i.txt not listed deleted with its size"
  "$probe" cat "$scratch/noinode.img" "$vol" "block/entry_$i.txt" --full --types xfs > "$scratch/got" 2> /dev/null
  cmp -s "$scratch/got" "$scratch/tree/block/entry_$i.txt" || check "full (no inode): block/entry_$i.txt bytes differ"
done
[ "$(awk -F'\t' -v d="$vol" 'NF == 8 && $1 == d && $7 == "block/entry_7.txt"' "$scratch/noinode.out" | wc -l)" = 1 ] ||
  check "full (no inode): block/entry_7.txt listed more than once"
exit $fail
