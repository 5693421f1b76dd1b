#!/bin/bash
# A lost FAT16 volume whose files all lie in its root folder (no sub-folder,
# so no "." entry to bind its boot sector by), on a disk whose partition
# table is gone: the full analysis makes it a sub-drive at its boot sector
# and lists its files, as the lost-partition search finds it; list, cat and
# save with --full read them back.
# usage: probe_fat_rootonly_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1 TZ=UTC
need_tools mkfs.fat mcopy
rm -rf "$scratch"
mkdir -p "$scratch"
disk="$scratch/disk.img" part="$scratch/part.img"
start=2048 sectors=61440  # 30 MiB
truncate -s 64M "$disk"
truncate -s $((sectors * 512)) "$part"
mkfs.fat -F 16 -n ROOTONLY "$part" >/dev/null
printf 'first file\n' > "$scratch/one.txt"
head -c 50000 /dev/urandom > "$scratch/two.bin"
mcopy -i "$part" "$scratch/one.txt" "$scratch/two.bin" ::/
dd if="$part" of="$disk" bs=512 seek=$start conv=notrunc status=none
rm -f "$part"

"$probe" find "$disk" > "$scratch/find.txt"
grep -q "	fsFAT16	$start	" "$scratch/find.txt" || { echo "FAIL: find misses the volume"; cat "$scratch/find.txt"; exit 1; }

"$probe" full "$disk" --types fat > "$scratch/full.txt"
grep -q "	fsFAT16	$start	" "$scratch/full.txt" || { echo "FAIL: no sub-drive at $start"; cat "$scratch/full.txt"; exit 1; }
for name in one.txt two.bin; do
    awk -F'\t' -v n="$name" 'NF == 8 && $3 == "f" && $4 == "live" && $7 == n' "$scratch/full.txt" | has_match . ||
        { echo "FAIL: the full analysis does not list $name"; cat "$scratch/full.txt"; exit 1; }
done

# list, cat and save with --full see what the full analysis found.
"$probe" list "$disk" --full --types fat > "$scratch/list.txt"
# (a virtual folder's time is the time it was made: left out)
records() { awk -F'\t' -v OFS='\t' 'NF == 8 { $6 = ""; print }' "$1"; }
diff <(records "$scratch/full.txt") <(records "$scratch/list.txt") ||
    { echo "FAIL: list --full differs from full's records"; exit 1; }
index=$(awk -F'\t' '$3 == "f" && $7 == "two.bin" { print $8; exit }' "$scratch/list.txt")
"$probe" cat "$disk" --full --types fat --file "$index" | cmp -s - "$scratch/two.bin" ||
    { echo "FAIL: cat --full gives other bytes"; exit 1; }
"$probe" save "$disk" "$scratch/saved" --full --types fat
saved=$(find "$scratch/saved" -name two.bin | head -1)
[ -n "$saved" ] && cmp -s "$saved" "$scratch/two.bin" || { echo "FAIL: save --full did not write two.bin"; find "$scratch/saved"; exit 1; }
echo "ok"
