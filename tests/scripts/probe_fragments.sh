#!/bin/bash
# velmora-probe fragments against what the data is:
# - a FAT12 floppy (mkfs.fat, mtools) whose file's size is patched to
#   0xFFFFFFFF: its runs end where its chain ends, with the bytes cat reads,
#   and never go round the free clusters or a loop of the chain;
# - tests/fixtures/ntfs/ntfs-streams (ntfs-3g): --stream gives the runs of a
#   named stream, whose sectors read with dd hold icat's bytes; a resident
#   stream names the sector of its record ("FILE"); --full takes --types;
#   cat --stream reads the named stream of a folder.
# usage: probe_fragments.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" src="$2" scratch="$3"
for tool in mkfs.fat mcopy icat xz sha256sum python3; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
export MTOOLS_SKIP_CHECK=1
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
# bytes IMAGE: the bytes of the runs fragments printed (stdin), from IMAGE.
bytes() {
  while IFS=$'\t' read -r first _ count _; do
    dd if="$1" bs=512 skip="$first" count="$count" status=none
  done
}

img="$scratch/floppy.img"
mkfs.fat -C -F 12 "$img" 720 > /dev/null
head -c 3072 /dev/urandom > "$scratch/A.BIN"
head -c 1000 /dev/urandom > "$scratch/B.BIN"
mcopy -i "$img" "$scratch/A.BIN" "$scratch/B.BIN" :: || exit 1
/usr/bin/python3 - "$img" << 'PY' || exit 1
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'A       BIN')
assert at > 0
data[at + 28:at + 32] = b'\xff\xff\xff\xff'
open(sys.argv[1], 'wb').write(data)
PY
"$probe" cat "$img" 0 A.bin > "$scratch/a.out" 2> /dev/null
cmp -s "$scratch/a.out" "$scratch/A.BIN" || check "floppy: cat does not give the chain's 3072 bytes"
"$probe" fragments "$img" 0 A.bin > "$scratch/runs" || check "floppy: fragments exit $?"
sectors=$(awk -F'\t' '{ n += $3 } END { print n + 0 }' "$scratch/runs")
[ "$sectors" = 6 ] || check "floppy: the runs hold $sectors sectors, the read 6"
bytes "$img" < "$scratch/runs" | cmp -s - "$scratch/A.BIN" || check "floppy: the runs' sectors are not the file's bytes"

img="$scratch/streams.img"
xz -dc "$src/tests/fixtures/ntfs/ntfs-streams.img.xz" > "$img" || exit 1
"$probe" streams "$img" 0 Docs/s.txt > "$scratch/streams" || check "streams of Docs/s.txt: exit $?"
number() { awk -F'\t' -v n="$2" '$6 == n { print $1 }' "$1"; }
frag=$(number "$scratch/streams" frag) small=$(number "$scratch/streams" small)
[ -n "$frag" ] && [ -n "$small" ] || check "Docs/s.txt: streams lists no frag or small stream"
"$probe" fragments "$img" 0 Docs/s.txt --stream "$frag" > "$scratch/runs" || check "fragments --stream $frag: exit $?"
[ "$(wc -l < "$scratch/runs")" -gt 1 ] || check "the fragmented stream has $(wc -l < "$scratch/runs") run(s)"
awk -F'\t' '$4 != "nonresident" { exit 1 }' "$scratch/runs" || check "the fragmented stream's runs are not all nonresident"
size=$(awk -F'\t' -v n="$frag" '$1 == n { print $4 }' "$scratch/streams")
[ "$(bytes "$img" < "$scratch/runs" | head -c "$size" | sha256sum)" = "$(icat "$img" 66-128-6 | sha256sum)" ] ||
  check "the fragmented stream's runs do not hold icat's bytes"
"$probe" fragments "$img" 0 Docs/s.txt --stream "$small" > "$scratch/runs" || check "fragments --stream $small: exit $?"
[ "$(cut -f4 "$scratch/runs")" = resident ] || check "the small stream is not resident: $(tr '\t\n' ' |' < "$scratch/runs")"
[ "$(bytes "$img" < "$scratch/runs" | head -c 4)" = FILE ] || check "the resident stream's run is not its record"
"$probe" fragments "$img" 0 Docs/s.txt --full --types ntfs > /dev/null 2>&1 || check "fragments --full --types ntfs: exit $?"
"$probe" streams "$img" 0 Docs > "$scratch/streams" || check "streams of Docs: exit $?"
folder=$(number "$scratch/streams" folderstream)
[ "$("$probe" cat "$img" 0 Docs --stream "$folder" 2> /dev/null | sha256sum)" = "$(icat "$img" 64-128-4 | sha256sum)" ] ||
  check "cat of the folder's stream differs from icat"
exit $fail
