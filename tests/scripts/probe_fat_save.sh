#!/bin/bash
# list, cat and save of velmora-probe on a FAT16 volume made by mkfs.fat and
# filled by mtools: list names every path that mdir names, with the sizes
# and times of the files put there; cat gives the bytes mcopy gives; save
# writes the same tree with those bytes and times, and nothing outside DEST.
# usage: probe_fat_save.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
for tool in mkfs.fat mcopy mmd mdir mdel sfdisk; do
    command -v "$tool" >/dev/null || skip_missing "$tool missing"
done
export TZ=UTC MTOOLS_SKIP_CHECK=1
rm -rf "$scratch"
mkdir -p "$scratch/src/Docs/Deep Folder" "$scratch/src/Pics"
# An MBR disk with one FAT16 partition from sector 2048.
disk="$scratch/disk.img"
truncate -s 140M "$disk"
printf 'label: dos\nstart=2048, size=245760, type=6\n' | sfdisk -q "$disk"
img="$scratch/part.img"  # the partition, filled by mtools, then put in place
truncate -s $((245760 * 512)) "$img"
mkfs.fat -F 16 -n PROBE -h 2048 "$img" >/dev/null

# Source files with known bytes and even-second times (FAT keeps 2 s).
python3 - "$scratch/src" <<'PY'
import os, sys
root = sys.argv[1]
files = {
    "readme.txt": b"Velmora probe test\n",
    "Docs/Report for the year.txt": bytes(range(256)) * 600,
    "Docs/Deep Folder/data.bin": bytes((i * 7 + 3) % 251 for i in range(300000)),
    "Pics/empty.dat": b"",
    "Pics/A name with spaces and (brackets).jpg": b"\xff\xd8\xff" + b"x" * 5000,
}
t = 1600000000
for i, (name, data) in enumerate(sorted(files.items())):
    path = os.path.join(root, name)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (t + 86400 * i, t + 86400 * i + 3600 * i))
PY
(cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
# A deleted file: listed as deleted, not compared.
printf 'gone\n' > "$scratch/gone.txt"
mcopy -m -i "$img" "$scratch/gone.txt" ::/gone.txt
mdel -i "$img" ::/gone.txt

dd if="$img" of="$disk" bs=512 seek=2048 conv=notrunc status=none
"$probe" list "$disk" > "$scratch/list.txt"
awk -F'\t' '$4 == "live" && $3 != "v" { print $7 }' "$scratch/list.txt" | sort > "$scratch/ours.txt"
if ! grep -q $'\tfsFAT16\t' "$scratch/list.txt"; then
    echo "FAIL: no FAT16 entries listed"; cat "$scratch/list.txt"; exit 1
fi

# mdir's names, folder by folder (-b: bare paths, folders end with "/").
mdir -i "$img" -/ -b ::/ | sed -e 's|^::/||' -e 's|/$||' | sort > "$scratch/mdir.txt"
if ! diff -u "$scratch/mdir.txt" "$scratch/ours.txt"; then
    echo "FAIL: listed paths differ from mdir"; exit 1
fi
grep -q $'\tdeleted\t' "$scratch/list.txt" || { echo "FAIL: deleted file not listed"; exit 1; }

status=0
drive=$(awk -F'\t' '$2 == "fsFAT16" { print $1; exit }' "$scratch/list.txt")
rm -rf "$scratch/dest"
mkdir -p "$scratch/dest"
"$probe" save "$disk" "$scratch/dest" "$drive" || { echo "FAIL: save reported a failure"; status=1; }
drivefolder=$(ls "$scratch/dest")
while IFS= read -r rel; do
    [ -f "$scratch/src/$rel" ] || continue
    # Size and time in the listing are those of the source file.
    line=$(awk -F'\t' -v p="$rel" '$7 == p && $4 == "live"' "$scratch/list.txt" | head -n1)
    size=$(stat -c %s "$scratch/src/$rel")
    when=$(date -u -d "@$(stat -c %Y "$scratch/src/$rel")" '+%Y-%m-%d %H:%M:%S')
    [ "$(cut -f5 <<<"$line")" = "$size" ] || { echo "FAIL: size of $rel: $line"; status=1; }
    [ "$(cut -f6 <<<"$line")" = "$when" ] || { echo "FAIL: time of $rel: $line, want $when"; status=1; }
    # cat gives mcopy's bytes.
    mcopy -n -i "$img" "::/$rel" "$scratch/mcopy.out"
    "$probe" cat "$disk" "$drive" "$rel" > "$scratch/cat.out"
    cmp "$scratch/mcopy.out" "$scratch/cat.out" || { echo "FAIL: cat of $rel differs from mcopy"; status=1; }
    index=$(cut -f8 <<<"$line")
    "$probe" cat "$disk" --file "$index" | cmp - "$scratch/mcopy.out" \
        || { echo "FAIL: cat --file $index differs"; status=1; }
    # The saved file has the bytes and the modification time.
    saved="$scratch/dest/$drivefolder/$rel"
    cmp "$scratch/mcopy.out" "$saved" || { echo "FAIL: saved $rel differs"; status=1; }
    [ "$(stat -c %Y "$saved")" = "$(stat -c %Y "$scratch/src/$rel")" ] \
        || { echo "FAIL: saved time of $rel"; status=1; }
done < "$scratch/ours.txt"

# Saving again keeps the first copies and numbers the new ones.
printf 'changed by the user\n' > "$scratch/dest/$drivefolder/readme.txt"
"$probe" save "$disk" "$scratch/dest" "$drive" >/dev/null 2>&1 || { echo "FAIL: second save"; status=1; }
grep -q 'changed by the user' "$scratch/dest/$drivefolder/readme.txt" \
    || { echo "FAIL: second save replaced a file"; status=1; }
cmp "$scratch/src/readme.txt" "$scratch/dest/$drivefolder/readme (2).txt" \
    || { echo "FAIL: second save did not keep both"; status=1; }

# A link planted in DEST under the drive folder's name is never followed.
rm -rf "$scratch/dest2" "$scratch/outside"
mkdir -p "$scratch/dest2" "$scratch/outside"
ln -s ../outside "$scratch/dest2/$drivefolder"
"$probe" save "$disk" "$scratch/dest2" "$drive" 2>/dev/null || { echo "FAIL: save beside a link"; status=1; }
[ -z "$(ls -A "$scratch/outside")" ] || { echo "FAIL: save followed a link out of DEST"; status=1; }
cmp "$scratch/src/readme.txt" "$scratch/dest2/$drivefolder (2)/readme.txt" \
    || { echo "FAIL: save beside a link did not write into DEST"; status=1; }

# A target that takes no files is reported.
if "$probe" save "$disk" /proc/velmora-probe-test "$drive" 2>/dev/null; then
    echo "FAIL: save into /proc reported success"; status=1
fi
[ "$status" = 0 ] && echo "OK"
exit "$status"
