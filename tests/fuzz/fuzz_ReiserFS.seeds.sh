#!/bin/bash
# Seeds for fuzz_ReiserFS: the superblock and the root leaf of a volume made
# by mkreiserfs (3.6 and 3.5 formats).
#   fuzz_ReiserFS.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin:/sbin
command -v mkreiserfs >/dev/null || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for f in 3.6 3.5; do
  truncate -s 40M "$tmp/v.img"
  mkreiserfs -q -f --format "$f" "$tmp/v.img" >/dev/null 2>&1 || continue
  dd if="$tmp/v.img" bs=4096 skip=16 count=1 status=none > "$corpus/super-$f"
  root=$(od -An -tu4 -j $((65536 + 8)) -N4 "$tmp/v.img" | tr -d ' ')
  dd if="$tmp/v.img" bs=4096 skip="$root" count=1 status=none > "$corpus/leaf-$f"
  rm -f "$tmp/v.img"
done
