#!/bin/bash
# velmora-probe structure: the hex viewer's structure panel of FAT12/16/32
# volumes by mkfs.fat at 512 and 4096 bytes per sector (FAT32 also with its
# backup boot sector moved by -b 8) against the Sleuth Kit's fsstat; a file
# fragmented by interleaved mcopy and mdel against istat's sector list; the
# sample disk's volume row against sfdisk.
# usage: probe_structure.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
export MTOOLS_SKIP_CHECK=1
for tool in mkfs.fat mcopy mdel fsstat istat; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
# go ROW_KEY: the go-to column of the first structure row whose kind, root,
# child and column 0 match ("tsFAT 0 1 Copy").
go() { awk -F'\t' -v k="$1" '$1" "$2" "$3" "$4" " == k" " { print $6; exit }' "$scratch/out"; }

for spec in "12 512 6000" "16 512 40000" "32 512 140000" "32 512 140000 -b 8" "12 4096 6000" "16 4096 80000" "32 4096 600000"; do
  set -- $spec
  img="$scratch/v.img"
  rm -f "$img"
  mkfs.fat -C -F "$1" -S "$2" ${4:+$4 $5} "$img" "$3" > /dev/null 2>&1 || { check "mkfs.fat $spec"; continue; }
  "$probe" structure "$img" 0 > "$scratch/out" || { check "structure $spec: exit $?"; continue; }
  fsstat "$img" > "$scratch/fsstat"
  want() { sed -n "s/^[* ]*$1: \([0-9]*\).*/\1/p" "$scratch/fsstat" | head -n 1; }
  [ "$(go 'tsFAT 0 0 Main')" = "$(want 'Boot Sector')" ] || check "$spec: main boot sector"
  if [ "$1" = 32 ]; then
    [ "$(go 'tsFAT 0 1 Copy')" = "$(want 'Backup Boot Sector')" ] || check "$spec: backup boot sector $(go 'tsFAT 0 1 Copy') vs $(want 'Backup Boot Sector')"
  else
    [ -z "$(go 'tsFAT 0 1 Copy')" ] || check "$spec: FAT$1 has one boot sector"
  fi
  [ "$(go 'tsFAT 1 0 FAT 0')" = "$(want 'FAT 0')" ] || check "$spec: FAT 0"
  [ "$(go 'tsFAT 1 1 FAT 1')" = "$(want 'FAT 1')" ] || check "$spec: FAT 1"
  # The data area row is where clusters begin (fsstat's cluster area; on
  # FAT12/16 its data area also holds the root directory before them).
  [ "$(go 'tsFAT 2 - Data area')" = "$(want 'Cluster Area')" ] || check "$spec: data area"
  [ "$(go 'tsFAT 3 - Root directory')" = "$(want 'Root Directory')" ] || check "$spec: root directory"
done

# A fragmented file: its rows' sectors are istat's, in order.
img="$scratch/frag.img"
rm -f "$img"
mkfs.fat -C -F 16 "$img" 20000 > /dev/null
head -c 3000 /dev/urandom > "$scratch/A.BIN"; head -c 3000 /dev/urandom > "$scratch/B.BIN"
head -c 3000 /dev/urandom > "$scratch/D.BIN"; head -c 20000 /dev/urandom > "$scratch/C.BIN"
mcopy -i "$img" "$scratch/A.BIN" "$scratch/B.BIN" "$scratch/D.BIN" :: && mdel -i "$img" ::A.BIN ::D.BIN &&
  mcopy -i "$img" "$scratch/C.BIN" :: || check "making the fragmented file"
name=$("$probe" list "$img" 0 2> /dev/null | awk -F'\t' '$3 == "f" && $5 == 20000 { print $7; exit }')
"$probe" structure "$img" 0 --path "$name" > "$scratch/out" || check "structure of the file: exit $?"
awk -F'\t' '$1 == "tsFile" && $3 != "-" { sub(/^Sector /, "", $5); print $5 }' "$scratch/out" > "$scratch/got"
inode=$(fls "$img" | sed -n 's/^r\/r \([0-9]*\):\tC.BIN$/\1/p')
istat "$img" "$inode" | sed -n '/^Sectors:/,$p' | tail -n +2 | tr ' ' '\n' | grep -v '^$' | head -n 40 > "$scratch/want"
cmp -s "$scratch/got" "$scratch/want" || { check "fragment sectors differ from istat"; diff "$scratch/got" "$scratch/want" | head >&2; }
[ "$(awk -F'\t' '$1 == "tsFile" && $3 == "-"' "$scratch/out" | wc -l)" -ge 2 ] || check "the file is not fragmented"

# The sample disk: one volume row, going to the partition's first sector.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ] && command -v sfdisk > /dev/null; then
  start=$(sfdisk --dump "$sample" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n 1)
  "$probe" structure "$sample" 0 > "$scratch/out" || check "sample disk: exit $?"
  [ "$(awk -F'\t' '$1 == "tsPhysical" { n++ } END { print n }' "$scratch/out")" = 1 ] || check "sample: one volume row"
  [ "$(awk -F'\t' '$1 == "tsPhysical" { print $6; exit }' "$scratch/out")" = "$start" ] || check "sample: volume at $start"
fi
exit $fail
