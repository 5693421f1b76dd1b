#!/bin/bash
# velmora-probe over the public UFS images of dissect.ffs: ffs.bin (FreeBSD
# newfs, UFS2) and ffs_symlink_test1-3 (BSD UFS1) list as their fls listings
# with the symbolic links left out; test_file holds "test contents\n" and the
# file the links lead to "resolved!\n". On a makefs UFS1 "structure" puts
# every group's superblock copy and header where their magic lies, group 0's
# superblock at 8192 bytes, and the group rows at fsstat's fragment ranges.
# usage: probe_ufs_public.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}/dissect.ffs
[ -f "$fx/ffs.bin.gz" ] || skip_missing "dissect.ffs fixtures"
need_tools makefs fsstat
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
for n in ffs ffs_symlink_test1 ffs_symlink_test2 ffs_symlink_test3; do
  img="$scratch/$n.bin"
  zcat "$fx/$n.bin.gz" > "$img" || { check "$n: unpack"; continue; }
  timeout 60 "$probe" list "$img" > "$scratch/$n.list" || check "$n: list exit $?"
  awk -F'\t' '$3 != "v" { print ($3 == "d" ? "d" : "r") " " $7 }' "$scratch/$n.list" | sort > "$scratch/ours"
  grep -v -e '^l/l' -e '\$OrphanFiles' "$fx/$n.bin.fls.txt" | sed 's/^\(.\)\/[^\t]*\t/\1 /' | sort > "$scratch/want"
  diff "$scratch/want" "$scratch/ours" > /dev/null || { check "$n: listing differs from fls"; diff "$scratch/want" "$scratch/ours" >&2; }
done
[ "$("$probe" cat "$scratch/ffs.bin" 0 test_file)" = "test contents" ] || check "ffs.bin: test_file"
for n in 1 2 3; do
  [ "$("$probe" cat "$scratch/ffs_symlink_test$n.bin" 0 other/path/target/to/my/file.ext)" = "resolved!" ] ||
    check "ffs_symlink_test$n: file.ext"
done

# structure of a makefs UFS1 (little-endian) against fsstat and the magics.
mkdir -p "$scratch/tree/d" && echo x > "$scratch/tree/d/f"
img="$scratch/ufs1.img"
makefs -t ffs -B le -o version=1,bsize=4096,fsize=1024 -s 96m "$img" "$scratch/tree" > /dev/null || check "makefs"
"$probe" structure "$img" 0 > "$scratch/out" || check "structure exit $?"
rows() { awk -F'\t' -v r="$1" '$2 == r && $3 != "-" { print $3 "\t" $6 }' "$scratch/out"; }
bytes() { xxd -s $(($2 * 512 + $3)) -l "$4" -p "$1"; }
[ "$(rows 1 | wc -l)" -gt 1 ] || check "ufs1: fewer than two groups"
while IFS=$'\t' read -r g sector; do
  [ "$(bytes "$img" "$sector" 1372 4)" = 54190100 ] || check "ufs1: superblock of group $g (sector $sector)"
done < <(rows 1)
[ "$(rows 1 | head -1 | cut -f2)" = 16 ] || check "ufs1: group 0's superblock not at 8192 bytes"
while IFS=$'\t' read -r g sector; do
  [ "$(bytes "$img" "$sector" 4 4)" = 55020900 ] || check "ufs1: group header $g (sector $sector)"
done < <(rows 2)
fsstat "$img" | awk '/^Group [0-9]+:$/ { g = $2; sub(":", "", g) } g != "" && /Fragment Range:/ { print g "\t" $3 * 2; g = "" }' \
  > "$scratch/want"
rows 0 | diff - "$scratch/want" > /dev/null || check "ufs1: group starts differ from fsstat"
fsstat "$img" | awk '/^Group [0-9]+:$/ { g = $2; sub(":", "", g) } g != "" && /Inode Table:/ { print g "\t" $3 * 2; g = "" }' \
  > "$scratch/want"
rows 3 | diff - "$scratch/want" > /dev/null || check "ufs1: inode tables differ from fsstat"
exit $fail
