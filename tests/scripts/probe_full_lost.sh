#!/bin/bash
# Lost FAT volumes: an MBR disk made by sfdisk with a FAT16 and a FAT32
# partition (mkfs.fat, filled by mtools), whose partition table is then
# zeroed. The lost-partition search and the full analysis find both volumes
# at their first sectors, and the full analysis lists every live file the
# fast analysis of the intact disk lists, with its size. With the FAT16 boot
# sector wiped too, the volume is still bound through its folders' "."
# entries and its files list under the sub-drive made for it.
# usage: probe_full_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
for tool in mkfs.fat mcopy mmd sfdisk python3; do
    command -v "$tool" >/dev/null || skip_missing "$tool missing"
done
export TZ=UTC MTOOLS_SKIP_CHECK=1
rm -rf "$scratch"
mkdir -p "$scratch"
disk="$scratch/disk.img"
p1=2048 n1=409600      # FAT16, 200 MiB
p2=413696 n2=614400    # FAT32, 300 MiB
truncate -s 560M "$disk"
printf 'label: dos\nstart=%d, size=%d, type=6\nstart=%d, size=%d, type=c\n' $p1 $n1 $p2 $n2 |
    sfdisk -q --no-reread --no-tell-kernel "$disk"

fill() {  # fill IMAGE NAME: folders and files of known sizes
    local img="$1" src="$scratch/src-$2"
    mkdir -p "$src/Docs/Deep" "$src/Pics" "$src/Music"
    python3 - "$src" "$2" <<'PY'
import os, sys
root, tag = sys.argv[1], sys.argv[2]
sizes = {"readme.txt": 19, "Docs/report.txt": 153600, "Docs/Deep/data.bin": 300000,
         "Pics/a.jpg": 5003, "Pics/b.jpg": 70000, "Music/song.mp3": 1200000}
for i in range(40):  # enough entries that Pics spans several clusters
    sizes["Pics/photo%02d.png" % i] = 1000 + 37 * i
for name, size in sizes.items():
    with open(os.path.join(root, name), "wb") as f:
        f.write(bytes((i * 7 + len(name) + len(tag)) % 251 for i in range(size)))
PY
    (cd "$src" && mcopy -s -m -i "$img" ./* ::/)
}
part="$scratch/part.img"
truncate -s $((n1 * 512)) "$part"
mkfs.fat -F 16 -n LOSTA -h $p1 "$part" >/dev/null
fill "$part" a
dd if="$part" of="$disk" bs=512 seek=$p1 conv=notrunc status=none
rm -f "$part"
truncate -s $((n2 * 512)) "$part"
mkfs.fat -F 32 -s 8 -n LOSTB -h $p2 "$part" >/dev/null
fill "$part" b
dd if="$part" of="$disk" bs=512 seek=$p2 conv=notrunc status=none
rm -f "$part"

# The fast analysis of the intact disk: live files with their sizes.
"$probe" list "$disk" > "$scratch/fast.txt"
awk -F'\t' '$3 == "f" && $4 == "live" { print $2 "\t" $5 "\t" $7 }' "$scratch/fast.txt" | sort > "$scratch/fast-files.txt"
[ "$(wc -l < "$scratch/fast-files.txt")" -ge 80 ] || { echo "FAIL: the fast analysis lists too little"; cat "$scratch/fast.txt"; exit 1; }

# The table goes.
dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none

"$probe" find "$disk" > "$scratch/find.txt"
# (mkfs.fat may give a volume a few sectors less than its partition.)
for want in "fsFAT16	$p1	" "fsFAT32	$p2	"; do
    if ! grep -q "dtVolume,dtFound,dtMounted	$want" "$scratch/find.txt"; then
        echo "FAIL: find did not report a volume at $want"; cat "$scratch/find.txt"; exit 1
    fi
done

"$probe" full "$disk" --types fat > "$scratch/full.txt"
for want in "fsFAT16	$p1	" "fsFAT32	$p2	"; do
    if ! grep -q "dtVolume,dtMounted	$want" "$scratch/full.txt"; then
        echo "FAIL: the full analysis made no sub-drive at $want"; cat "$scratch/full.txt"; exit 1
    fi
done
awk -F'\t' 'NF == 8 && $3 == "f" && $4 == "live" { print $2 "\t" $5 "\t" $7 }' "$scratch/full.txt" | sort -u > "$scratch/full-files.txt"
missing=$(comm -23 "$scratch/fast-files.txt" "$scratch/full-files.txt")
if [ -n "$missing" ]; then
    echo "FAIL: the full analysis misses files the fast analysis lists:"; echo "$missing"; exit 1
fi

# The FAT16 boot sector goes too: bound through the "." entries of its folders.
dd if=/dev/zero of="$disk" bs=512 seek=$p1 count=1 conv=notrunc status=none
"$probe" full "$disk" --types fat > "$scratch/wiped.txt"
sub=$(awk -F'\t' 'NF == 7 && $3 == "fsFAT16" { print $1; exit }' "$scratch/wiped.txt")
[ -n "$sub" ] || { echo "FAIL: no FAT16 sub-drive without its boot sector"; cat "$scratch/wiped.txt"; exit 1; }
awk -F'\t' -v sd="$sub" 'NF == 8 && $1 == sd && $3 == "f" && $4 == "live" { print $2 "\t" $5 "\t" $7 }' \
    "$scratch/wiped.txt" | sort -u > "$scratch/wiped-files.txt"
missing=$(grep "^fsFAT16" "$scratch/fast-files.txt" | comm -23 - "$scratch/wiped-files.txt")
if [ -n "$missing" ]; then
    echo "FAIL: the FAT16 volume without its boot sector misses files:"; echo "$missing"; exit 1
fi
# The FAT32 volume is still found at its boot sector.
grep -q "	fsFAT32	$p2	" "$scratch/wiped.txt" || { echo "FAIL: FAT32 volume lost"; exit 1; }

# That analysis saved and loaded in a new process with the disk mounted:
# the sub-drives come back with the entries list --full gives, and the
# independent format reader agrees on the drive count.
"$probe" dai-save "$disk" "$scratch/wiped.dai" --full --types fat 2>/dev/null
"$probe" list "$disk" --full --types fat > "$scratch/wiped-list.txt"
"$probe" dai-load "$scratch/wiped.dai" "$disk" > "$scratch/wiped-load.txt" 2>/dev/null
entries() { awk -F'\t' -v OFS='\t' '$1 != "drive" && $3 != "v" { print $2, $3, $4, $5, $6, $7 }' "$1" | sort; }
if ! diff -u <(entries "$scratch/wiped-list.txt") <(entries "$scratch/wiped-load.txt"); then
    echo "FAIL: the loaded analysis differs from list --full"; exit 1
fi
saved=$(/usr/bin/python3 "$2/tests/scripts/support/dai_reader.py" "$scratch/wiped.dai" | grep -c '^drive')
merged=$(grep -c '^drive' "$scratch/wiped-load.txt")
[ "$saved" -ge 3 ] && [ "$saved" = "$merged" ] ||
    { echo "FAIL: $saved drives saved (format reader), $merged merged"; cat "$scratch/wiped-load.txt"; exit 1; }

# A drive that is itself one volume ends with no sub-drive: the files the
# scan gathered move to the drive.
vol="$scratch/volume.img"
truncate -s 64M "$vol"
mkfs.fat -F 16 -n SINGLE "$vol" >/dev/null
mmd -i "$vol" ::/A ::/B
printf 'hello\n' > "$scratch/hi.txt"
mcopy -i "$vol" "$scratch/hi.txt" ::/A/hi.txt
"$probe" full "$vol" --types fat > "$scratch/single.txt"
if [ "$(awk -F'\t' 'NF == 7' "$scratch/single.txt" | wc -l)" -ne 1 ] ||
    ! grep -q $'^0\tfsFAT16\tf\tlive\t6\t.*\tA/hi.txt\t' "$scratch/single.txt"; then
    echo "FAIL: a one-volume drive kept a sub-drive or lost its files"; cat "$scratch/single.txt"; exit 1
fi
echo "ok"
