#!/bin/bash
# velmora-probe over damaged and displaced ext volumes made by mke2fs and
# debugfs:
# - placement: an ext4 volume at sector 2048 of an sfdisk disk with its
#   primary superblock zeroed is found once, at 2048, through the copy of
#   group 1 and, with that zeroed too, of group 3 (1 KiB and 4 KiB blocks);
# - an extent leaf turned into an index naming itself, a double-indirect
#   block naming itself, a record length of 0, a zeroed inode-table block,
#   a folder hard-linked into its own subtree and an image cut in half:
#   every command ends, what can be read is listed, and cat of a file
#   past the cut exits 3 after the bytes before it.
# usage: probe_ext_faults.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools mke2fs debugfs dumpe2fs sfdisk fls icat python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
# Runs the probe with a time limit; its exit code.
run() { timeout 60 "$probe" "$@"; }
# The block numbers debugfs stat gives for a kind of block ("ETB0", "DIND").
block_of() { debugfs -R "stat $2" "$1" 2>/dev/null | grep -o "($3):[0-9]*" | head -1 | cut -d: -f2; }
patch() { # IMAGE BYTE-OFFSET HEX
  printf "$(sed 's/../\\x&/g' <<< "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }

# ---- Placement from superblock copies ----
for bs in 1024 4096; do
  img=disk-$bs.img
  truncate -s 80M $img
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q $img
  # Groups of 4 MiB at 1 KiB blocks, 16 MiB at 4 KiB: copies in groups 1 and 3.
  g=$((bs == 1024 ? 4096 : 4096))
  mke2fs -q -F -t ext4 -b $bs -g $g -E offset=$((2048 * 512)) $img 64M
  first=$((bs == 1024 ? 1 : 0))
  dd if=/dev/zero of=$img bs=1 seek=$((2048 * 512 + 1024)) count=1024 conv=notrunc status=none
  for copy in 1 3; do
    run find $img > found.txt || check "find ($bs, copy $copy) exit $?"
    [ "$(awk -F'\t' '$3 ~ /^fsExt/ { print $4 }' found.txt | paste -sd,)" = 2048 ] ||
      check "$bs-byte blocks, primary gone: found $(cut -f3,4 found.txt | paste -sd' ') , want one ext volume at 2048 (group $copy's copy)"
    # Zero this copy: the next one must serve.
    dd if=/dev/zero of=$img bs=1 seek=$((2048 * 512 + (copy * g + first) * bs)) count=1024 conv=notrunc status=none
  done
done

# ---- Damaged maps and directories ----
rm -rf tree && mkdir -p tree/docs/sub tree/many
for i in $(seq 1 60); do echo "entry $i" > "tree/many/f$i"; done
head -c 300000 /dev/urandom > tree/docs/big
echo hello > tree/docs/a
# ext4: a file of 40 blocks with every other block punched out holds more
# extents than the inode does, so its tree has a leaf block.
mke2fs -q -F -t ext4 -b 4096 -d tree e4.img 16M
head -c $((40 * 4096)) /dev/urandom > punched
debugfs -w -R "write punched /punched" e4.img >/dev/null 2>&1
for b in $(seq 1 2 39); do debugfs -w -R "punch /punched $b $b" e4.img >/dev/null 2>&1; done
leaf=$(block_of e4.img /punched ETB0)
if [ -z "$leaf" ]; then check "punched file has no extent leaf"; else
  # Depth 1 and its one entry naming the block itself.
  patch e4.img $((leaf * 4096 + 6)) 0100
  patch e4.img $((leaf * 4096 + 16)) "$(le32 "$leaf")0000"
  run cat e4.img 0 punched > /dev/null 2>&1
  [ $? -le 3 ] || check "extent child naming its parent: cat crashed or hung"
fi
# ext2: a double-indirect block whose first entry names itself.
mke2fs -q -F -t ext2 -b 1024 -d tree e2.img 16M
dind=$(block_of e2.img /docs/big DIND)
patch e2.img $((dind * 1024)) "$(le32 "$dind")"
run cat e2.img 0 docs/big > big.out 2>/dev/null
[ $? -le 3 ] || check "indirect block naming itself: cat crashed or hung"
cmp -s -n $((268 * 1024)) big.out tree/docs/big || check "indirect block naming itself: the blocks before it differ"
# A record length of 0 in "docs": the block ends there, the rest is listed.
docs=$(debugfs -R "stat /docs" e2.img 2>/dev/null | grep -o "(0):[0-9]*" | cut -d: -f2)
cp e2.img rec0.img
patch rec0.img $((docs * 1024 + 24 + 4)) 0000
run list rec0.img > rec0.list || check "record length 0: list exit $?"
[ "$(grep -c $'\tmany/f' rec0.list)" = 60 ] || check "record length 0: the other folders are not listed whole"
# A zeroed inode-table block: its inodes' entries stay, without sizes.
table=$(dumpe2fs e2.img 2>/dev/null | grep -m1 -o "Inode table at [0-9]*" | grep -o "[0-9]*$")
ino=$(debugfs -R "stat /many/f30" e2.img 2>/dev/null | grep -o "Inode: [0-9]*" | grep -o "[0-9]*")
cp e2.img zeroed.img
dd if=/dev/zero of=zeroed.img bs=1024 seek=$((table + (ino - 1) * 128 / 1024)) count=1 conv=notrunc status=none
run list zeroed.img > zeroed.list || check "zeroed inode table: list exit $?"
[ "$(grep -c $'\tmany/f' zeroed.list)" = 60 ] || check "zeroed inode table: entries lost"
# A folder linked into its own subtree: the walk ends, each folder once.
cp e2.img cycle.img
debugfs -w -R "ln /docs /docs/sub/back" cycle.img >/dev/null 2>&1
run list cycle.img > cycle.list || check "folder cycle: list exit $?"
[ "$(grep -c $'\tdocs/sub/back/' cycle.list)" = 0 ] || check "folder cycle: the linked folder was walked again"
fls -r -p cycle.img > cycle.fls
"$probe" fls-compare cycle.list cycle.fls > /dev/null || check "folder cycle: list differs from fls"
# An image cut in half: a file past the cut reads up to it and exits 3.
rm -rf cut && mkdir cut && head -c 6000000 /dev/urandom > cut/late
mke2fs -q -F -t ext4 -b 4096 -O ^has_journal -d cut cut.img 8M
head -c 4M cut.img > half.img
run list half.img > half.list || check "cut image: list exit $?"
run cat half.img 0 late > late.out 2>/dev/null
rc=$?
[ $rc = 3 ] || check "cut image: cat of a file past the cut exits $rc, want 3"
[ -s late.out ] && cmp -s late.out <(head -c "$(stat -c %s late.out)" cut/late) ||
  check "cut image: the bytes before the cut differ"

exit $fail
