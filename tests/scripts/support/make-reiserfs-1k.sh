#!/bin/bash
# make-reiserfs-1k.sh OUT.img: a ReiserFS 3.6 volume of 1 KiB blocks (the
# superblock at block 64, bitmaps every 8 192 blocks) written by the
# reiserfs driver under uml-run: tails, a block file with a tail, a file of
# many indirect blocks, sparse files. Writes OUT.img.manifest (STATE SIZE
# MD5 PATH INODE).
set -eu
out=$1
ex=${UML_EXAMPLES:-/work/shared/tools/examples}
uml_run=${UML_RUN:-$ex/../uml-run}
rm -f -- "$out"
truncate -s 64M -- "$out"
dir=$(cd "$(dirname -- "$out")" && pwd -P)
name=$(basename -- "$out")
{ cat "$ex/guest-lib.sh"; cat <<'GUEST'; } | "$uml_run" --disk "$out" --share "$dir" -- - "$name.manifest"
mkreiserfs -q -f -b 1024 --format 3.6 -l ONEK /dev/ubda >/dev/null 2>&1
mount -t reiserfs /dev/ubda "$mnt"
put /a/tail.txt 700 text
put /a/mid.bin 5000 bin
put /b/big.bin 300000 bin
put /b/c/small.txt 20 text
# Holes: data after a gap, a tail grown by truncate, blocks far apart.
printf 'sparse-end' | dd of="$mnt/sparse" bs=1 seek=1000000 2>/dev/null
printf 'abc' >"$mnt/grown" && truncate -s 5000000 "$mnt/grown"
printf 'head' >"$mnt/mid" && printf 'tail' | dd of="$mnt/mid" bs=1 seek=300000 conv=notrunc 2>/dev/null
dd if=/dev/urandom of="$mnt/holey" bs=1024 count=3 2>/dev/null
dd if=/dev/urandom of="$mnt/holey" bs=1024 count=2 seek=50 conv=notrunc 2>/dev/null
sync
record_live
umount "$mnt"
GUEST
