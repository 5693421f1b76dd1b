#!/bin/bash
# velmora-probe structure over APFS containers and HFS+ volumes: public
# images made on macOS (dfvfs, apfs-forensic, hfsplus-forensic), a
# container made by mkapfs, and an HFS+ copy given a journal by a byte
# change. APFS rows: each volume's superblock block and name equal the
# Sleuth Kit's pstat; every row's sector holds the object it names (object
# type in the header: container superblock 1, object map 0x0b, checkpoint
# map 0x0c, volume superblock 0x0d, tree roots 0x02 with subtype 0x0f for
# extent references and 0x10 for snapshot metadata). HFS+ rows: both
# volume headers hold "H+"; the special files' blocks equal istat -r's
# first run; the journal row goes to the journal's "JNLx" header.
# usage: probe_structure_apple.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export PATH=$PATH:/usr/sbin:/sbin
need_tools pstat istat xxd /usr/bin/python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0 ran=0
check() { echo "FAIL: $*" >&2; fail=1; }
# row ROOT CHILD COLUMN: one field of a row (5: its text, 6: its go-to).
row() { awk -F'\t' -v r="$1" -v c="$2" -v f="$3" '$2 == r && $3 == c { print $f }' "$scratch/out"; }
# hex IMAGE SECTOR OFFSET COUNT
hex() { xxd -s $(($2 * 512 + $3)) -l "$4" -p "$1"; }
num() { tr -d ',.  ' <<< "${1#Block }"; }

apfs() { # IMAGE
  local img="$1" name
  name=$(basename "$img")
  "$probe" structure "$img" 0 > "$scratch/out" || { check "$name: structure exit $?"; return; }
  ran=$((ran + 1))
  pstat "$img" > "$scratch/pstat" 2>&1 || { check "$name: pstat failed"; return; }
  sed -n 's/.*APSB Block Number: //p' "$scratch/pstat" > "$scratch/want-blocks"
  sed -n 's/.*Name (Role): \(.*\) (.*/\1/p' "$scratch/pstat" > "$scratch/want-names"
  local volumes k
  volumes=$(wc -l < "$scratch/want-blocks")
  [ "$volumes" -gt 0 ] || { check "$name: pstat lists no volume"; return; }
  : > "$scratch/got-blocks"
  : > "$scratch/got-names"
  for ((k = 1; k <= volumes; k++)); do
    num "$(row "$k" 0 5)" >> "$scratch/got-blocks"
    row "$k" - 5 >> "$scratch/got-names"
  done
  diff "$scratch/got-blocks" "$scratch/want-blocks" > /dev/null || check "$name: volume superblocks differ from pstat"
  diff "$scratch/got-names" "$scratch/want-names" > /dev/null || check "$name: volume names differ from pstat"
  # Object type (byte 24) and subtype (byte 28) at each row's sector.
  local spec root child want sector
  for spec in "0 0 0100" "0 1 0b00" "0 2 0c00"; do
    set -- $spec
    sector=$(row "$1" "$2" 6)
    [ "$(hex "$img" "$sector" 24 2)" = "$3" ] || check "$name: container row $2 (sector $sector) is no type $3"
  done
  for ((k = 1; k <= volumes; k++)); do
    for spec in "0 0d00 -" "1 0b00 -" "2 0200 0f00" "3 0200 1000"; do
      set -- $spec
      sector=$(row "$k" "$1" 6)
      [ "$(hex "$img" "$sector" 24 2)" = "$2" ] || check "$name: volume $k row $1 (sector $sector) is no type $2"
      [ "$3" = - ] || [ "$(hex "$img" "$sector" 28 2)" = "$3" ] ||
        check "$name: volume $k row $1 (sector $sector) has no subtype $3"
    done
  done
}

hfs() { # IMAGE
  local img="$1" name child id want sector
  name=$(basename "$img")
  "$probe" structure "$img" 0 > "$scratch/out" || { check "$name: structure exit $?"; return; }
  ran=$((ran + 1))
  for child in 0 1; do
    sector=$(row 0 "$child" 6)
    [ "$(hex "$img" "$sector" 0 2)" = 482b ] || check "$name: volume header row $child (sector $sector) holds no H+"
  done
  while IFS=$'\t' read -r child text; do
    case "$text" in
    Extents) id=3 ;; Catalog) id=4 ;; Allocation) id=6 ;; Startup) id=7 ;; Attributes) id=8 ;; *) continue ;;
    esac
    want=$(istat -f hfs -r "$img" "$id" | sed -n 's/.*Starting address: \([0-9]*\),.*/\1/p' | head -1)
    [ "$(num "$(row 1 "$child" 5)")" = "$want" ] || check "$name: $text at $(row 1 "$child" 5), istat $want"
  done < <(awk -F'\t' '$2 == 1 && $3 != "-" { print $3 "\t" $4 }' "$scratch/out")
}

for f in dfvfs/apfs.raw.xz apfs-forensic/apfs_content.bin.xz util-linux/apfs.img.xz; do
  [ -f "$fx/$f" ] || continue
  xzcat "$fx/$f" > "$scratch/$(basename "$f" .xz)" && apfs "$scratch/$(basename "$f" .xz)"
done
# A container superblock naming an object map past the 63-bit block range
# (a negative number): its row shows that number and goes nowhere.
if [ -f "$scratch/apfs.raw" ]; then
  cp "$scratch/apfs.raw" "$scratch/far.raw"
  printf '\xff\xff\xff\xff\xff\xff\xff\xff' | dd of="$scratch/far.raw" bs=1 seek=160 conv=notrunc status=none
  "$probe" structure "$scratch/far.raw" 0 > "$scratch/out" || check "far.raw: structure exit $?"
  [ "$(row 0 1 5)" = "Block -1" ] && [ "$(row 0 1 6)" = "-" ] ||
    check "far.raw: object map row '$(row 0 1 5)' going to '$(row 0 1 6)'"
fi
if command -v mkapfs > /dev/null; then
  truncate -s 600M "$scratch/mkapfs.img"
  mkapfs -L "MK VOL" "$scratch/mkapfs.img" > /dev/null 2>&1 && apfs "$scratch/mkapfs.img" || check "mkapfs failed"
fi

for f in dfvfs/hfsplus.raw.xz hfsplus-forensic/hfs_plus_volume.bin.xz; do
  [ -f "$fx/$f" ] || continue
  xzcat "$fx/$f" > "$scratch/$(basename "$f" .xz)" && hfs "$scratch/$(basename "$f" .xz)"
done
# A journal, by a byte change of the dfvfs volume (4096-byte blocks, 1014
# of them, the last ones free): the header's journalInfoBlock (byte 12 of
# the header at 1024) names block 1000, whose JournalInfoBlock puts the
# journal at block 1001 (offset at byte 36), which starts with "JNLx"
# (little-endian, with the endianness marker and the journal's size at 0x18).
if [ -f "$scratch/hfsplus.raw" ]; then
  cp "$scratch/hfsplus.raw" "$scratch/journal.raw"
  /usr/bin/python3 - "$scratch/journal.raw" << 'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(1024 + 12); f.write(struct.pack(">I", 1000))
    f.seek(1000 * 4096); f.write(struct.pack(">I", 1) + bytes(32) + struct.pack(">QQ", 1001 * 4096, 8 * 4096))
    f.seek(1001 * 4096); f.write(struct.pack("<II", 0x4A4E4C78, 0x12345678))
    f.seek(1001 * 4096 + 0x18); f.write(struct.pack("<Q", 8 * 4096))
EOF
  "$probe" structure "$scratch/journal.raw" 0 > "$scratch/out" || check "journal.raw: structure exit $?"
  child=$(awk -F'\t' '$2 == 1 && $4 == "Journal" { print $3 }' "$scratch/out")
  [ -n "$child" ] && [ "$(num "$(row 1 "$child" 5)")" = 1001 ] &&
    [ "$(hex "$scratch/journal.raw" "$(row 1 "$child" 6)" 0 4)" = 784c4e4a ] || check "journal.raw: no journal row at block 1001"
fi

# A container's first block alone: its rows, nothing past the end, no crash.
if [ -f "$fx/apfs-forensic/apfs_nxsb_head.bin.xz" ]; then
  xzcat "$fx/apfs-forensic/apfs_nxsb_head.bin.xz" > "$scratch/head.bin"
  "$probe" structure "$scratch/head.bin" 0 > /dev/null 2>&1
  [ $? -lt 2 ] || check "apfs_nxsb_head.bin: structure crashed"
fi

[ "$ran" -gt 0 ] || skip_missing "no APFS or HFS+ image and no mkapfs"
exit $fail
