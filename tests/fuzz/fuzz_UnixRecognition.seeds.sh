#!/bin/bash
# Seeds for fuzz_UnixRecognition: the first 72 KiB of ext2, ext3 and ext4
# volumes made by mke2fs (the superblock 1024 bytes in).
#   fuzz_UnixRecognition.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin
command -v mke2fs >/dev/null || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for v in 2 3 4; do
  truncate -s 4M "$tmp/v.img"
  mke2fs -q -F -t "ext$v" "$tmp/v.img" >/dev/null 2>&1 && head -c 73728 "$tmp/v.img" > "$corpus/ext$v"
  rm -f "$tmp/v.img"
done
