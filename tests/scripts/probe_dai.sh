#!/bin/bash
# dai-save and dai-load of velmora-probe on FAT12/16/32 volumes made by
# mkfs.fat and filled by mtools: a load in a new process, with the image
# mounted, lists what list listed after the analysis; without the image the
# drive is added with its entries; a damaged file is refused with exit 1.
# A second reader written from the file format alone (support/dai_reader.py)
# walks each saved file to its end marker and agrees on drives and entries.
# usage: probe_dai.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
probe="$1"
scratch="$3"
. "$2/tests/scripts/support/skip.sh"
need_tools mkfs.fat mcopy mdel
export TZ=UTC MTOOLS_SKIP_CHECK=1
rm -rf "$scratch"
mkdir -p "$scratch/src/Docs"
printf 'hello\n' > "$scratch/src/a.txt"
head -c 70000 /dev/urandom > "$scratch/src/Docs/b.bin"
printf 'gone\n' > "$scratch/gone.txt"
# The entries without the drive and index columns, which a load renumbers,
# and without the time of virtual folders (the analysis's own clock: list
# and dai-save each run one).
# The reader's entries against list's: kind (a virtual folder is a folder in
# the file), state, size, the file times, the base name; the volume's top
# entry, which list does not print, left out.
from_list() { awk -F'\t' -v OFS='\t' '{ k = $3 == "f" ? "f" : "d"; n = split($7, p, "/"); print k, $4, $5, k == "f" ? $6 : "-", p[n] }' "$1" | sort; }
from_reader() { awk -F'\t' -v OFS='\t' -v cap="$2" '$1 == "entry" && !($3 == "d" && $7 == cap) { print $3, $4, $5, $3 == "f" ? $6 : "-", $7 }' "$1" | sort; }
strip() { awk -F'\t' -v OFS='\t' '{ if ($3 == "v") $6 = "-"; print $2, $3, $4, $5, $6, $7 }' "$1"; }
for fat in 12 16 32; do
    img="$scratch/fat$fat.img"
    truncate -s $((fat == 32 ? 40 : 20))M "$img"
    mkfs.fat -F "$fat" -n "DAI$fat" "$img" >/dev/null
    (cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
    mcopy -m -i "$img" "$scratch/gone.txt" ::/gone.txt
    mdel -i "$img" ::/gone.txt
    "$probe" list "$img" > "$scratch/list$fat.txt" 2>/dev/null
    [ "$(wc -l < "$scratch/list$fat.txt")" -ge 4 ] || { echo "FAIL: fat$fat: nothing listed"; exit 1; }
    "$probe" dai-save "$img" "$scratch/fat$fat.dai" 2>/dev/null
    "$probe" dai-load "$scratch/fat$fat.dai" "$img" > "$scratch/load$fat.txt" 2>/dev/null
    grep -v '^drive' "$scratch/load$fat.txt" > "$scratch/loaded$fat.txt" || true
    if ! diff -u <(strip "$scratch/list$fat.txt") <(strip "$scratch/loaded$fat.txt"); then
        echo "FAIL: fat$fat: loaded entries differ from list"; exit 1
    fi
    grep -q $'^drive\t0\t0\t' "$scratch/load$fat.txt" || { echo "FAIL: fat$fat: drive not merged into itself"; exit 1; }
    /usr/bin/python3 "$2/tests/scripts/support/dai_reader.py" "$scratch/fat$fat.dai" > "$scratch/read$fat.txt" \
        || { echo "FAIL: fat$fat: the format reader refused the saved file"; exit 1; }
    caption=$(awk -F'\t' '$1 == "drive" { print $4; exit }' "$scratch/load$fat.txt")
    grep -q "^drive"$'\t'"0"$'\t'"$caption"$'\t'"fsFAT$fat"$'\t' "$scratch/read$fat.txt" \
        || { echo "FAIL: fat$fat: the format reader disagrees on the drive"; exit 1; }
    if ! diff -u <(from_list "$scratch/list$fat.txt") <(from_reader "$scratch/read$fat.txt" "$caption"); then
        echo "FAIL: fat$fat: the format reader disagrees on the entries"; exit 1
    fi
    # Without the image: added at the end, entries kept.
    "$probe" dai-load "$scratch/fat$fat.dai" > "$scratch/alone$fat.txt" 2>/dev/null
    grep -v '^drive' "$scratch/alone$fat.txt" > "$scratch/alone-entries$fat.txt" || true
    if ! diff -u <(strip "$scratch/list$fat.txt") <(strip "$scratch/alone-entries$fat.txt"); then
        echo "FAIL: fat$fat: entries of the added drive differ"; exit 1
    fi
    # Cut short: refused, exit 1, nothing printed.
    size=$(stat -c %s "$scratch/fat$fat.dai")
    head -c $((size - 1)) "$scratch/fat$fat.dai" > "$scratch/cut.dai"
    if "$probe" dai-load "$scratch/cut.dai" "$img" > "$scratch/cut.txt" 2> "$scratch/cut.err"; then
        echo "FAIL: fat$fat: a cut file loaded"; exit 1
    fi
    [ ! -s "$scratch/cut.txt" ] || { echo "FAIL: fat$fat: a refused load printed entries"; exit 1; }
done
echo "PASS"
