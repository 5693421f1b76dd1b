#!/bin/bash
# Seeds for fuzz_UFS: superblocks of makefs UFS1 and UFS2 volumes in both
# byte orders, and the first directory block of a folder of each.
#   fuzz_UFS.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin
command -v makefs >/dev/null || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/sub" && echo hello > "$tmp/src/a.txt" && echo x > "$tmp/src/sub/b"
for v in 1 2; do
  for e in le be; do
    makefs -t ffs -B "$e" -o "version=$v,bsize=4096,fsize=512" -s 4m "$tmp/v.img" "$tmp/src" > /dev/null 2>&1 || continue
    dd if="$tmp/v.img" bs=8192 skip=1 count=1 status=none > "$corpus/sb$v$e"
    # The root directory: the first data block after the first group's inode table.
    /usr/bin/python3 "$(dirname "$0")/../fixtures/ufs/ufs-edit.py" offset "$tmp/v.img" sub > "$tmp/at" 2>/dev/null &&
      dd if="$tmp/v.img" bs=512 skip=$(($(cat "$tmp/at") / 512)) count=1 status=none > "$corpus/dir$v$e"
  done
done
