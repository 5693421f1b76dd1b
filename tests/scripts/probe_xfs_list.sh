#!/bin/bash
# velmora-probe list, cat and facts over XFS volumes made by mkfs.xfs -p
# (tests/fixtures/xfs/make-xfs.sh) in every layout that changes how the
# volume is read: v5 defaults (big-time), -m bigtime=0, v4 without
# directory file types, 1024-byte blocks, 8 KiB directory blocks,
# 1024-byte inodes, and 4096-byte XFS sectors in a partition at sector 2048
# of a disk of 512-byte sectors. The tree holds short-form, block, leaf and
# node folders. Expected answers come from the tree itself, from
# fsxfsinfo -H (libfsxfs) and from xfs_db: every live path once, bytes equal
# to the sources, modification times as xfs_db prints them, facts as the
# superblock holds them.
# usage: probe_xfs_list.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin
need_tools mkfs.xfs xfs_db fsxfsinfo sfdisk
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

tree="$scratch/tree"
mkdir -p "$tree/short/inner" "$tree/block" "$tree/leaf" "$tree/node" "$tree/Ordner_mit_Ümlaut"
echo hello > "$tree/a.txt"
head -c 300000 /dev/urandom > "$tree/short/big.bin"
: > "$tree/short/empty.dat"
echo inner > "$tree/short/inner/x.txt"
echo umlaut > "$tree/Ordner_mit_Ümlaut/datei.txt"
for i in $(seq 1 40); do echo "$i" > "$tree/block/b_$i.txt"; done
for i in $(seq 1 400); do echo "$i" > "$tree/leaf/leaf_entry_name_$i.txt"; done
for i in $(seq 1 3000); do : > "$tree/node/node_entry_with_a_long_name_$i"; done
ln -s a.txt "$tree/link"
(cd "$tree" && find . -mindepth 1 ! -type l | sed 's|^\./||' | LC_ALL=C sort) > "$scratch/want"

# run NAME IMAGE DRIVE: list, cat and times of one volume against the tree.
run() {
  local name="$1" img="$2" drive="$3" out="$scratch/$1"
  "$probe" list "$img" "$drive" --ids > "$out.list" || { check "$name: list exit $?"; return; }
  awk -F'\t' '$2 == "fsXFS" && $3 != "v"' "$out.list" > "$out.xfs"
  cut -f7 "$out.xfs" | LC_ALL=C sort > "$out.got"
  diff "$scratch/want" "$out.got" > "$out.diff" || check "$name: listed paths differ from the tree: $(head -5 "$out.diff")"
  awk -F'\t' '$4 != "live"' "$out.xfs" | has_match . && check "$name: a live volume lists deleted entries"
  # fsxfsinfo -H: the same paths (it also lists the link).
  local part=()
  [ "$drive" != 0 ] && part=(-o $((2048 * 512)))
  # (libfsxfs 20201117 gives up on some layouts, 1 KiB blocks and 8 KiB
  # directory blocks among them: it is asked only where it reads the tree.)
  if fsxfsinfo -H "${part[@]}" "$img" > "$out.fsxfs.raw" 2>/dev/null; then
    grep '^/.' "$out.fsxfs.raw" | sed 's|^/||' | grep -vx link | LC_ALL=C sort > "$out.fsxfs"
    diff "$out.fsxfs" "$out.got" > /dev/null || check "$name: paths differ from fsxfsinfo -H"
  fi
  for f in a.txt short/big.bin short/empty.dat "Ordner_mit_Ümlaut/datei.txt" leaf/leaf_entry_name_400.txt; do
    "$probe" cat "$img" "$drive" "$f" 2>/dev/null | cmp -s - "$tree/$f" || check "$name: cat $f differs"
  done
  # Sizes and modification times of a few inodes as xfs_db prints them.
  local dbimg="$img"
  [ "$drive" != 0 ] && { dbimg="$scratch/$name.part"; dd if="$img" of="$dbimg" bs=512 skip=2048 status=none; }
  while IFS=$'\t' read -r _ _ kind _ size mtime path _ ino; do
    local sec want
    sec=$(xfs_db -r -c "inode $ino" -c "p core.mtime" "$dbimg" 2>/dev/null | sed -n 's/^core.mtime.sec = //p')
    want=$(TZ=UTC date -d "$sec" '+%Y-%m-%d %H:%M:%S' 2>/dev/null)
    local nsec
    nsec=$(xfs_db -r -c "inode $ino" -c "p core.mtime" "$dbimg" 2>/dev/null | sed -n 's/^core.mtime.nsec = //p')
    # Times are held to the millisecond and printed to the nearest second.
    [ $(( (${nsec:-0} + 500000) / 1000000 )) -ge 500 ] && want=$(TZ=UTC date -d "$sec + 1 second" '+%Y-%m-%d %H:%M:%S')
    [ "$mtime" = "$want" ] || check "$name: $path mtime $mtime, xfs_db says $want ($sec)"
    if [ "$kind" = f ]; then
      [ "$size" = "$(xfs_db -r -c "inode $ino" -c "p core.size" "$dbimg" | sed 's/.* = //')" ] || check "$name: $path size $size"
    fi
  done < <(grep -E $'\t(a.txt|short|short/big.bin|node/node_entry_with_a_long_name_3000|leaf)\t' "$out.xfs")
  # facts: the superblock's fields as xfs_db prints them.
  "$probe" facts "$img" "$drive" > "$out.facts" 2>/dev/null || { check "$name: facts exit"; return; }
  local sb
  sb=$(xfs_db -r -c "sb 0" -c p "$dbimg")
  for pair in BlockSize:blocksize TotalBlockCount:dblocks AGSize:agblocks AGCount:agcount InodeSize:inodesize \
              RootInode:rootino JournalBlock:logstart JournalSize:logblocks AllocatedInodes:icount FreeBlockCount:fdblocks; do
    local ours=${pair%%:*} theirs=${pair##*:} a b
    a=$(awk -F'\t' -v f="$ours" '$(NF-1) == f || $1 == f { print $NF }' "$out.facts" | head -1)
    b=$(echo "$sb" | sed -n "s/^$theirs = //p")
    [ "$a" = "$b" ] || check "$name: facts $ours '$a', xfs_db $theirs '$b'"
  done
}

mk() { "$src/tests/fixtures/xfs/make-xfs.sh" "$tree" "$@" 2>"$scratch/mkfs.err" && return 0; check "mkfs.xfs $*: $(head -1 "$scratch/mkfs.err")"; return 1; }
mk "$scratch/v5.img" 300m && run v5 "$scratch/v5.img" 0
mk "$scratch/nobig.img" 300m -m bigtime=0 && run nobigtime "$scratch/nobig.img" 0
mk "$scratch/v4.img" 300m -m crc=0 -n ftype=0 && run v4 "$scratch/v4.img" 0
mk "$scratch/b1k.img" 300m -b size=1024 && run b1k "$scratch/b1k.img" 0
mk "$scratch/n8k.img" 300m -n size=8192 && run n8k "$scratch/n8k.img" 0
mk "$scratch/i1k.img" 300m -i size=1024 && run i1k "$scratch/i1k.img" 0
# 4096-byte XFS sectors in a partition of a 512-byte disk.
mk "$scratch/s4k.vol" 300m -s size=4096
truncate -s 310m "$scratch/disk.img"
echo 'start=2048, type=83' | sfdisk -q "$scratch/disk.img" > /dev/null
dd if="$scratch/s4k.vol" of="$scratch/disk.img" bs=512 seek=2048 conv=notrunc status=none
drive=$("$probe" drives "$scratch/disk.img" | awk -F'\t' '$3 == "fsXFS" { print $1; exit }')
if [ -z "$drive" ]; then check "s4k: no XFS partition listed"; else
  [ "$("$probe" drives "$scratch/disk.img" | awk -F'\t' -v d="$drive" '$1 == d { print $6 }')" = 512 ] ||
    check "s4k: the partition is not read in the disk's 512-byte sectors"
  run s4k "$scratch/disk.img" "$drive"
fi
exit $fail
