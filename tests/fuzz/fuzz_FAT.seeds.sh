#!/bin/bash
# Seeds for fuzz_FAT: the first 64 KiB of small volumes of each FAT type
# (boot sector, tables, root folder) made by mkfs.fat and mtools.
#   fuzz_FAT.seeds.sh CORPUS
set -u
corpus=$1
command -v mkfs.fat >/dev/null || [ -x /usr/sbin/mkfs.fat ] || exit 0
export PATH=$PATH:/usr/sbin MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for spec in "12 512 1 1440" "16 512 4 8000" "32 512 1 34000" "16 4096 1 16000"; do
  set -- $spec
  img="$tmp/v.img"; rm -f "$img"
  mkfs.fat -C -F "$1" -S "$2" -s "$3" "$img" "$4" >/dev/null 2>&1 || continue
  mmd -i "$img" ::/Dir ::/Dir/Sub 2>/dev/null || true
  echo data > "$tmp/f.txt"; mcopy -i "$img" "$tmp/f.txt" "::/A long name.txt" 2>/dev/null || true
  mcopy -i "$img" "$tmp/f.txt" ::/Dir/short.txt 2>/dev/null || true
  mdel -i "$img" "::/A long name.txt" 2>/dev/null || true
  head -c 65536 "$img" > "$corpus/fat$1-$2-$3"
done
