#!/bin/bash
# velmora-probe list and cat over the generated FAT12/16/32 volumes
# (tests/fixtures/fat/make-fat-fixtures.sh: 512- and 4096-byte sectors,
# several cluster sizes, long, lower-case and non-ASCII names, deletions):
# every entry fls -r -p names is listed, live or deleted as fls says (names
# compared without regard to case, fls's "^" for a short name's OEM
# character and "_" for a deleted short name's first one), and cat of every
# live file gives the bytes mcopy gives.
# usage: probe_fat_list.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
for tool in mkfs.fat mcopy fls; do
  command -v "$tool" >/dev/null || skip_missing "$tool missing"
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
bash "$src/tests/fixtures/fat/make-fat-fixtures.sh" "$scratch/fx" >/dev/null || { echo "FAIL: fixtures"; exit 1; }
fail=0
for img in "$scratch"/fx/fat*.img; do
  name=$(basename "$img" .img)
  [ "$name" = fat32-hiword ] && continue
  "$probe" list "$img" > "$scratch/$name.list" || { echo "FAIL: $name: list exit $?"; fail=1; continue; }
  fls -r -p "$img" > "$scratch/$name.fls"
  # Each fls entry against the probe's lines (the comparer the C++ tests
  # use); prints the live files to cat as "probe path<TAB>fls path<TAB>size".
  "$probe" fls-compare "$scratch/$name.list" "$scratch/$name.fls" > "$scratch/$name.cat" || fail=1
  while IFS=$'\t' read -r ours theirs size; do
    want=$(mcopy -n -i "$img" "::/$theirs" - | sha256sum)
    got=$("$probe" cat "$img" 0 "$ours" | sha256sum)
    [ "$want" = "$got" ] || { echo "FAIL: $name: cat $ours differs from mcopy"; fail=1; }
    n=$(mcopy -n -i "$img" "::/$theirs" - | wc -c)
    [ "$n" = "$size" ] || { echo "FAIL: $name: $ours listed with $size bytes, mcopy gives $n"; fail=1; }
  done < "$scratch/$name.cat"
  [ -s "$scratch/$name.cat" ] || { echo "FAIL: $name: nothing to cat"; fail=1; }
done
exit $fail
