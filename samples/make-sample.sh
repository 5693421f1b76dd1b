#!/bin/bash
# Makes the bundled sample disk image: an MBR disk with one FAT32 partition
# of 120 MiB holding a few folders, a JPEG and text files, two of them
# deleted. Needs sfdisk, mkfs.fat, mtools, cjpeg (libjpeg-turbo-progs),
# python3 and xz. Writes sample.img.xz beside this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
img="$work/sample.img"
export MTOOLS_SKIP_CHECK=1 TZ=UTC

truncate -s 128M "$img"
printf 'label: dos\nstart=2048, size=245760, type=c\n' | sfdisk -q "$img"
part="$work/part.img"
truncate -s $((245760 * 512)) "$part"
mkfs.fat -F 32 -n VELMORA -i 5eed0001 "$part" >/dev/null

# A 64x48 gradient picture.
python3 - "$work/photo.ppm" <<'PY'
import sys
w, h = 64, 48
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(bytes(v for y in range(h) for x in range(w) for v in (x * 4, y * 5, 128)))
PY
cjpeg -quality 85 "$work/photo.ppm" > "$work/holiday.jpg"
printf 'Velmora sample disk.\nThe folders hold a photo and notes; two files were deleted.\n' > "$work/readme.txt"
printf 'Shopping list\n- bread\n- milk\n' > "$work/notes.txt"
printf 'Draft letter, never sent.\n' > "$work/letter.txt"
head -c 20000 /dev/zero | tr '\0' 'x' > "$work/old-report.txt"

m() { "$@"; }
m mmd -i "$part" ::/Photos ::/Documents ::/Documents/Old
m mcopy -m -i "$part" "$work/readme.txt" ::/README.TXT
m mcopy -m -i "$part" "$work/holiday.jpg" "::/Photos/Holiday by the sea.jpg"
m mcopy -m -i "$part" "$work/notes.txt" ::/Documents/notes.txt
m mcopy -m -i "$part" "$work/letter.txt" "::/Documents/Letter to Anna.txt"
m mcopy -m -i "$part" "$work/old-report.txt" "::/Documents/Old/Quarterly report.txt"
m mdel -i "$part" "::/Documents/Letter to Anna.txt"
m mdel -i "$part" "::/Documents/Old/Quarterly report.txt"

dd if="$part" of="$img" bs=512 seek=2048 conv=notrunc status=none
xz -9 -c "$img" > "$here/sample.img.xz"
echo "wrote $here/sample.img.xz"
