#!/bin/bash
# Seeds for fuzz_XFS: the first 192 KiB of small XFS volumes made by
# mkfs.xfs -p (superblock, group headers, the root's inodes and a folder's
# blocks with 1 KiB blocks), v5 and v4.
#   fuzz_XFS.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin
command -v mkfs.xfs >/dev/null || exit 0
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/t/d"
for i in $(seq 1 30); do echo "$i" > "$tmp/t/d/file_$i.txt"; done
echo x > "$tmp/t/a.txt"
for opts in "-b size=1024" "-b size=1024 -m crc=0 -n ftype=0"; do
  "$here/../fixtures/xfs/make-xfs.sh" "$tmp/t" "$tmp/v.img" 300m $opts 2>/dev/null || continue
  head -c 196608 "$tmp/v.img" > "$corpus/xfs-${opts//[ =]/_}"
done
