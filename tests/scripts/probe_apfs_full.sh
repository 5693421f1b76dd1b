#!/bin/bash
# APFS in the full analysis, on a GPT disk holding the driver-made container
# tests/fixtures/apfs/apfs-deleted.img at 1 MiB:
# - the table wiped: one APFS sub-drive at sector 2048 lists what the intact
#   disk's list lists (live and deleted, sizes);
# - block 0 and the checkpoint descriptor area zeroed too: the container is
#   placed at 2048 by its physical objects and its volume, from the
#   superblock copies met before and after, lists the same; find reports it
#   at 2048 through a volume superblock;
# - a copy of a tree leaf of live files put before the container (filed at
#   the 2 097 152-sector flush) adds nothing, nor do two physical objects
#   claiming one block and a volume superblock naming an object map past the
#   drive; a leaf claiming 168 keys may add entries of its slack's records,
#   but loses nothing (each put before the container);
# - with apfs,deep the APFS rows are the same;
# - the container in a disk whose table counts 4096-byte sectors (fdisk -b
#   4096): one APFS sub-drive at its sector 256 lists the same (the scan's
#   512-byte positions once made a second, bogus container there).
# usage: probe_apfs_full.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools sfdisk fdisk xz
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/apfs"
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
[ -f "$fx/apfs-deleted.img.xz" ] || skip_missing "apfs-deleted.img.xz missing"

xz -dc "$fx/apfs-deleted.img.xz" > "$scratch/c.img" || exit 1
disk="$scratch/gpt.img"
truncate -s $((1024 * 1024 * 1024 + 2 * 1024 * 1024)) "$disk"
printf 'label: gpt\nstart=2048, size=2097152, type=7C3457EF-0000-11AA-AA11-00306543ECAC\n' | sfdisk -q "$disk" ||
  { check "sfdisk"; exit 1; }
dd if="$scratch/c.img" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
rm -f "$scratch/c.img"
# Rows of one drive: state, kind, size, path (first column the drive).
rows() { awk -F'\t' -v d="$2" '$1 == d && $3 != "v" { print $4 "\t" $3 "\t" $5 "\t" $7 }' "$1" | sort; }
timeout 60 "$probe" list "$disk" 1 > "$scratch/intact.list" || check "intact list exit $?"
rows "$scratch/intact.list" 1 > "$scratch/intact.rows"
cut -f4 "$scratch/intact.rows" | has_match -x "Removed/keep/live1.txt" || check "the intact list lacks keep/live1.txt"

# The full analysis's APFS sub-drive: its number and first sector.
# With AT_LEAST, hostile records may add entries: what the intact disk lists
# must all be there, its live files alone live.
full_case() {
  local name=$1 img=$2 types=${3:-apfs} mode=${4:-} at=${5:-2048}
  timeout 120 "$probe" full "$img" --types "$types" > "$scratch/$name.full" || check "$name: full exit $?"
  local subs
  subs=$(awk -F'\t' 'NF == 7 && $3 == "fsAPFS" && $2 ~ /dtVolume/ { print $1 "\t" $4 }' "$scratch/$name.full")
  # With the table intact its partition is listed too, at the same place:
  # the scan's sub-drive is the last.
  if [ "$mode" = table ]; then
    awk -F'\t' -v at="$at" '$2 != at' <<<"$subs" | has_match . && check "$name: an APFS sub-drive elsewhere: '$subs'"
    subs=$(tail -n 1 <<<"$subs")
  fi
  [ "$(wc -l <<<"$subs")" = 1 ] || { check "$name: APFS sub-drives: '$subs'"; return; }
  [ "$(cut -f2 <<<"$subs")" = "$at" ] || check "$name: sub-drive at $(cut -f2 <<<"$subs"), not $at"
  awk -F'\t' -v d="$(cut -f1 <<<"$subs")" 'NF == 8 && $1 == d && $3 != "v" { print $4 "\t" $3 "\t" $5 "\t" $7 }' \
    "$scratch/$name.full" | sort > "$scratch/$name.rows"
  if [ "$mode" = at-least ]; then
    comm -23 "$scratch/intact.rows" "$scratch/$name.rows" | has_match . && check "$name: intact entries missing"
    diff <(grep '^live' "$scratch/intact.rows") <(grep '^live' "$scratch/$name.rows") > /dev/null ||
      check "$name: live entries differ"
    return
  fi
  diff "$scratch/intact.rows" "$scratch/$name.rows" > "$scratch/$name.diff" ||
    { check "$name: the sub-drive's list differs from the intact disk's"; head "$scratch/$name.diff" >&2; }
}

# The same container on a disk of 4096-byte sectors, its table intact.
disk4k="$scratch/4k.img"
truncate -s 1100M "$disk4k"
printf 'o\nn\np\n1\n256\n+1G\nt\naf\nw\n' | fdisk -b 4096 "$disk4k" > /dev/null 2>&1 || check "fdisk -b 4096"
dd if="$disk" of="$disk4k" bs=1M skip=1 seek=1 count=1024 conv=notrunc,sparse status=none
full_case 4k "$disk4k" apfs table 256
rm -f "$disk4k"

wipe() {  # the primary and backup tables
  dd if=/dev/zero of="$1" bs=512 count=34 conv=notrunc status=none
  dd if=/dev/zero of="$1" bs=512 seek=$(( $(stat -c %s "$1") / 512 - 33 )) count=33 conv=notrunc status=none
}
wipe "$disk"
full_case wiped "$disk"

# Block 0 and the checkpoint descriptor area (base and block count from the
# superblock) zeroed.
read -r base count < <(/usr/bin/python3 - "$disk" <<'PY'
import struct, sys
f = open(sys.argv[1], "rb"); f.seek(2048 * 512); b = f.read(4096)
print(struct.unpack_from("<Q", b, 112)[0], struct.unpack_from("<I", b, 104)[0] & 0x7FFFFFFF)
PY
)
[ "${count:-0}" -gt 0 ] || check "no checkpoint descriptor area"
dd if=/dev/zero of="$disk" bs=4096 seek=256 count=1 conv=notrunc status=none
dd if=/dev/zero of="$disk" bs=4096 seek=$((256 + base)) count="$count" conv=notrunc status=none
full_case nosb "$disk"
# The lost-partition search finds it too, through a volume superblock: the
# volume holds little, but the container reaches past that superblock.
timeout 120 "$probe" find "$disk" > "$scratch/nosb.find" || check "nosb: find exit $?"
awk -F'\t' '$3 == "fsAPFS" && $4 == 2048 && $2 ~ /dtFound/ { f = 1 } $3 == "fsAPFS" && $4 != 2048 { bad = 1 }
            END { exit !(f && !bad) }' "$scratch/nosb.find" || check "nosb: find $(cat "$scratch/nosb.find")"
full_case nosb-deep "$disk" apfs,deep

# Hostile and stray objects before the container: a copy of a tree leaf of
# live files (the first non-root file-system leaf of the container),
# physical objects with equal block numbers, a leaf claiming 168 keys, a
# volume superblock copy naming an object map past the drive.
/usr/bin/python3 - "$disk" <<'PY' || check "placing the stray objects"
import struct, sys
f = open(sys.argv[1], "r+b")
def block(n):
    f.seek(2048 * 512 + n * 4096); return bytearray(f.read(4096))
def put(sector, b):
    f.seek(sector * 512); f.write(b)
leaf = apsb = None
for n in range(1, 262144):
    b = block(n)
    t, st = b[24], b[28]
    if leaf is None and t == 3 and st == 14 and struct.unpack_from("<H", b, 34)[0] == 0:
        recs = struct.unpack_from("<I", b, 36)[0]
        if recs > 4: leaf = b
    if apsb is None and b[32:36] == b"APSB" and struct.unpack_from("<Q", b, 16)[0] > 1: apsb = b
    if leaf is not None and apsb is not None: break
put(64, leaf)
twin = bytearray(4096); struct.pack_into("<QQHHH", twin, 8, 77, 5, 3, 0x4000, 11)
struct.pack_into("<HHIHH", twin, 32, 2, 0, 3, 0, 24)
put(200, twin); put(208, twin)
full = bytearray(leaf); struct.pack_into("<I", full, 36, 168); put(400, full)
far = bytearray(apsb); struct.pack_into("<Q", far, 128, 1 << 60); far[240:256] = bytes(range(16)); put(600, far)
PY
full_case stray "$disk" apfs at-least
exit $fail
