#!/bin/bash
# The full analysis over a disk with one exFAT partition (sfdisk, 120 MiB,
# 4 KiB clusters; tests/fixtures/exfat/lost-disk, each folder's first file
# written right after the folder). With the partition table wiped the volume
# is found at its first sector with every path the intact disk lists; with
# the boot regions (sectors 0-23 of the volume) wiped too, the paths are
# listed under the exFAT sub-drive with the cluster size inferred, and every
# file (all contiguous here) reads back byte-exact through cat --full.
# usage: probe_exfat_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export LC_ALL=C.UTF-8
. "$2/tests/scripts/support/skip.sh"
need_tools xz python3 dd
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/exfat"
xz -dc "$fx/lost-disk.img.xz" > "$scratch/intact.img" || exit 1
fail=0
"$probe" list "$scratch/intact.img" > "$scratch/intact.list" || { echo "FAIL: list intact"; exit 1; }
cp "$scratch/intact.img" "$scratch/notable.img"
dd if=/dev/zero of="$scratch/notable.img" bs=512 count=1 conv=notrunc status=none
cp "$scratch/notable.img" "$scratch/noboot.img"
dd if=/dev/zero of="$scratch/noboot.img" bs=512 seek=2048 count=24 conv=notrunc status=none
for case in notable noboot; do
  "$probe" full "$scratch/$case.img" --types exfat > "$scratch/$case.full" || { echo "FAIL: full $case"; fail=1; continue; }
  python3 - "$scratch/intact.list" "$scratch/$case.full" "$case" > "$scratch/$case.drive" <<'PY' || fail=1
import sys
intact, full, case = sys.argv[1:4]
want = {l.split("\t")[6]: l.split("\t")[2] for l in open(intact, encoding="utf-8") if l.split("\t")[2] != "v"}
drives = [l.rstrip("\n").split("\t") for l in open(full, encoding="utf-8") if len(l.split("\t")) == 7]
subs = [d for d in drives if d[2] == "fsExFAT"]
if len(subs) != 1:
    print(f"FAIL: {case}: exFAT sub-drives {subs}", file=sys.stderr); sys.exit(1)
sub = subs[0]
start = "2048" if case == "notable" else "0"
if sub[3] != start:
    print(f"FAIL: {case}: the sub-drive starts at {sub[3]}, not {start}", file=sys.stderr); sys.exit(1)
got = {}
for l in open(full, encoding="utf-8"):
    f = l.rstrip("\n").split("\t")
    if len(f) == 8 and f[0] == sub[0]: got[f[6]] = f[2]
bad = 0
for path, kind in want.items():
    if got.get(path) != kind:
        print(f"FAIL: {case}: {path} ({kind}) listed as {got.get(path)}", file=sys.stderr); bad = 1
print(sub[0])
sys.exit(bad)
PY
done
drive=$(cat "$scratch/noboot.drive" 2>/dev/null)
if [ -n "$drive" ]; then
  while IFS=$'\t' read -r state size digest path; do
    got=$("$probe" cat "$scratch/noboot.img" "$drive" "$path" --full | sha256sum | cut -d' ' -f1)
    [ "$got" = "$digest" ] || { echo "FAIL: noboot: cat --full $path differs from the bytes written"; fail=1; }
  done < "$fx/lost-disk.manifest"
fi
exit $fail
