#!/bin/bash
# velmora-probe over ext journals written by debugfs and damaged by hand:
# - the journal road: mke2fs -d volumes (ext4 defaults, ^metadata_csum,
#   ^64bit, ext3 with a file in its direct blocks) where debugfs logs a copy
#   of a file's inode-table block (jo, jw -b BLOCK copy, jc), then punches
#   the file to 0, sets its size 0 and unlinks it: the file is listed
#   deleted with its old size and cat gives the original bytes; logdump -O
#   names the copy. A live file emptied the same way after the copy stays
#   empty, and the other live files keep their sizes and bytes; one volume
#   has the file in a later group of a flexible group, one is grown by
#   resize2fs and has it in a group whose table lies outside that run;
# - corrupt journals: block size 0 and 3000, a descriptor whose tags run
#   past its block, a tag naming a block past the volume, a journal inode
#   whose extent leaves the volume: every command ends, the live files are
#   still listed.
# usage: probe_ext_journal.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools mke2fs debugfs dumpe2fs resize2fs python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
run() { timeout 60 "$probe" "$@"; }
patch() { # IMAGE BYTE-OFFSET HEX
  printf "$(sed 's/../\\x&/g' <<< "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
be32() { printf '%08x' "$1"; }
# "BLOCK" of the inode-table block holding a path's inode.
itable_block() { debugfs -R "imap $2" "$1" 2>/dev/null | awk '/located at block/ { sub(",", "", $4); print $4 }'; }
# A listed file's state and size: "deleted 20000".
listed() { awk -F'\t' -v n="$2" '$7 == n { print $4, $5 }' "$1"; }
# The journal block of journal inode 8 that holds byte offset 0 of the journal.
journal_start() { debugfs -R "bmap <8> ${2:-0}" "$1" 2>/dev/null; }

mkdir -p tree/docs tree/a
# Forty files beside the victim: with 8 inodes a group it lands past group 0.
for i in $(seq 1 40); do echo "$i" > "tree/a/f$i"; done
head -c 20000 /dev/urandom > tree/victim
head -c 7000 /dev/urandom > tree/emptied
head -c 3000 /dev/urandom > tree/docs/keep
echo live > tree/live

# ---- The journal road ----
road() { # NAME MKE2FS-OPTIONS...
  local name=$1 img=$1.img; shift
  mke2fs -q -F "$@" -d tree "$img" 16M || { check "$name: mke2fs failed"; return; }
  local bs blk
  bs=$(dumpe2fs -h "$img" 2>/dev/null | awk -F: '/^Block size/ { gsub(/ /, "", $2); print $2 }')
  blk=$(itable_block "$img" /victim)
  debugfs -R "imap /victim" "$img" > "$name.imap" 2>/dev/null
  local blk2; blk2=$(itable_block "$img" /emptied)
  dd if="$img" of=copy bs="$bs" skip="$blk" count=1 status=none
  dd if="$img" of=copy2 bs="$bs" skip="$blk2" count=1 status=none
  printf 'jo\njw -b %s copy\njc\njo\njw -b %s copy2\njc\n' "$blk" "$blk2" > log.cmds
  debugfs -w -f log.cmds "$img" > /dev/null 2>&1
  debugfs -R "logdump -O -a" "$img" 2>/dev/null | has_match "FS block $blk logged at" ||
    check "$name: logdump names no copy of block $blk"
  printf 'punch /victim 0\nsif /victim size 0\nunlink /victim\npunch /emptied 0\nsif /emptied size 0\n' > del.cmds
  debugfs -w -f del.cmds "$img" > /dev/null 2>&1
  run list "$img" > "$name.list" || check "$name: list exit $?"
  [ "$(listed "$name.list" victim)" = "deleted 20000" ] ||
    check "$name: victim listed as '$(listed "$name.list" victim)', want deleted 20000"
  run cat "$img" 0 victim > victim.out 2>/dev/null
  cmp -s victim.out tree/victim || check "$name: cat victim differs from the original"
  [ "$(listed "$name.list" emptied)" = "live 0" ] ||
    check "$name: live emptied file listed as '$(listed "$name.list" emptied)', want live 0"
  [ "$(listed "$name.list" docs/keep)" = "live 3000" ] || check "$name: docs/keep changed"
  run cat "$img" 0 docs/keep | cmp -s - tree/docs/keep || check "$name: cat docs/keep differs"
}
road e4 -t ext4
road e4nocsum -t ext4 -O ^metadata_csum
road e4no64 -t ext4 -O ^64bit
# 8 inodes a group, flexible groups of 16: the copy is of a later group's table,
# inside the flexible group's run of tables.
road e4group6 -t ext4 -N 64 -g 1024
grep -Eq "block group ([1-9]|1[0-5])$" e4group6.imap ||
  check "e4group6: victim not in groups 1-15 ($(head -1 e4group6.imap))"
# ext3: victim's 20 blocks of 1 KiB pass the 12 direct ones, so the 4 KiB
# volume keeps it inside them.
road e3 -t ext3 -b 4096

# resize2fs-grown: the added groups' tables lie outside the flexible
# group's run (group 4's at block 690 of group 0's block range), so the
# copy is matched by the table that holds it, not by the block's group.
mke2fs -q -F -t ext4 -N 32 -g 1024 rs.img 4M
for i in $(seq 1 21); do echo "write tree/live f$i"; done > fill.cmds
debugfs -w -f fill.cmds rs.img > /dev/null 2>&1
resize2fs rs.img 16M > /dev/null 2>&1 || check "resized: resize2fs failed"
printf 'write tree/live g1\nwrite tree/live g2\nwrite tree/live g3\nwrite tree/victim victim\n' > fill.cmds
debugfs -w -f fill.cmds rs.img > /dev/null 2>&1
grep -q "block group 4$" <(debugfs -R "imap /victim" rs.img 2>/dev/null) ||
  check "resized: victim not in group 4 ($(debugfs -R "imap /victim" rs.img 2>/dev/null | head -1))"
blk=$(itable_block rs.img /victim)
dd if=rs.img of=copy bs=1024 skip="$blk" count=1 status=none
printf 'jo\njw -b %s copy\njc\npunch /victim 0\nsif /victim size 0\nunlink /victim\n' "$blk" > log.cmds
debugfs -w -f log.cmds rs.img > /dev/null 2>&1
run list rs.img > rs.list || check "resized: list exit $?"
[ "$(listed rs.list victim)" = "deleted 20000" ] ||
  check "resized: victim listed as '$(listed rs.list victim)', want deleted 20000"
run cat rs.img 0 victim 2>/dev/null | cmp -s - tree/victim || check "resized: cat victim differs from the original"

# ---- Corrupt journals ----
mke2fs -q -F -t ext4 -d tree bad.img 16M
bs=$(dumpe2fs -h bad.img 2>/dev/null | awk -F: '/^Block size/ { gsub(/ /, "", $2); print $2 }')
jsb=$(journal_start bad.img 0)
corrupt() { # NAME: runs list on bad-NAME.img, which the caller made
  run list "bad-$1.img" > "bad-$1.list"
  local rc=$?
  [ $rc -le 3 ] || check "$1: list exit $rc (crash or hang)"
  [ "$(listed "bad-$1.list" live)" = "live 5" ] || check "$1: the live file is not listed"
}
for size in 0 3000; do
  cp bad.img bad-bs$size.img
  patch bad-bs$size.img $((jsb * bs + 12)) "$(be32 $size)"
  corrupt bs$size
done
# A descriptor at journal block 1 whose tags never end (no last-tag flag) and
# run to the block's end, each naming a block past the volume or an
# inode-table block; the blocks after it are taken as logged copies.
cp bad.img bad-tags.img
jd=$(journal_start bad.img 1)
python3 - "$((jd * bs))" "$bs" <<'EOF'
import struct, sys
at, bs = int(sys.argv[1]), int(sys.argv[2])
block = struct.pack(">III", 0xC03B3998, 1, 1)
while len(block) + 16 <= bs:
    block += struct.pack(">IHHII", 0xFFFFFFF0, 0, 0x2, 0, 0)
with open("bad-tags.img", "r+b") as f:
    f.seek(at)
    f.write(block[:bs])
EOF
corrupt tags
# The journal inode's first extent moved past the end of the volume.
cp bad.img bad-extent.img
ino=$(debugfs -R "imap <8>" bad.img 2>/dev/null | awk '/located at block/ { sub(",", "", $4); print $4; exit }')
off=$(debugfs -R "imap <8>" bad.img 2>/dev/null | awk '/offset/ { print $NF; exit }')
patch bad-extent.img $((ino * bs + off + 40 + 12 + 8)) "00ffffff"
corrupt extent
exit $fail
