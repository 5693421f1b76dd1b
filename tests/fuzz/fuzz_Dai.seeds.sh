#!/bin/bash
# Seeds for fuzz_Dai: our own saves of small FAT volumes made by mkfs.fat.
#   fuzz_Dai.seeds.sh CORPUS PROBE
corpus="$1"
probe="$2"
[ -x "$probe" ] || exit 0
command -v mkfs.fat >/dev/null || [ -x /usr/sbin/mkfs.fat ] || exit 0
export PATH=$PATH:/usr/sbin MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for spec in "12 4000" "16 20000"; do
  set -- $spec; fat=$1
  mkfs.fat -C -F "$fat" "$tmp/v.img" "$2" >/dev/null 2>&1 || continue
  echo data > "$tmp/f.txt"
  mcopy -i "$tmp/v.img" "$tmp/f.txt" "::/A long name.txt" 2>/dev/null || true
  mdel -i "$tmp/v.img" "::/A long name.txt" 2>/dev/null || true
  "$probe" dai-save "$tmp/v.img" "$corpus/fat$fat.dai" >/dev/null 2>&1 || true
  rm -f "$tmp/v.img"
done
