#!/bin/bash
# The full analysis with NTFS chosen over a disk with two NTFS partitions
# (tests/fixtures/ntfs/ntfs-lost-disk: sfdisk, 100 MiB each, the second
# made with mkntfs -s 4096, both filled through ntfs-3g).
# - Table zeroed: both volumes are found at their first sectors (the second
#   counting 4096-byte sectors) and bound at their $MFT; every path the
#   intact disk lists is listed under its own volume with the same kind,
#   state and size, and every file written reads back byte-exact.
# - Table and both of the first volume's boot sectors zeroed: the volume is
#   placed from its $MFT record (first cluster and cluster size), confirmed
#   by the $MFTMirr's copy or, with the mirror zeroed too, by the $AttrDef
#   or $UpCase tables; every path is listed, every file written and every deleted
#   file reads back byte-exact (deleted ones against icat of the intact disk).
# - With mirror, $AttrDef and $UpCase zeroed as well nothing confirms a start: the
#   paths are still listed under an NTFS sub-drive at the disk's start in the
#   tree their parents give (records far from any numbered one resolved
#   after the scan), resident files byte-exact. The second volume is bound
#   in every case, and no other NTFS sub-drive lists anything.
# - ntfs3_attrlist (public): all 100 names of record 27, whose attributes
#   need an attribute list, are listed by the full analysis.
# usage: probe_ntfs_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export LC_ALL=C.UTF-8
need_tools xz dd sha256sum
py=/usr/bin/python3
[ -x "$py" ] || skip_missing "/usr/bin/python3 missing"
fx="$src/tests/fixtures/ntfs"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
xz -dc "$fx/ntfs-lost-disk.img.xz" | cp --sparse=always /dev/stdin "$scratch/intact.img" || exit 1
xz -dc "$fx/ntfs-lost-disk.manifest.xz" > "$scratch/manifest" || exit 1
fail=0
"$probe" list "$scratch/intact.img" > "$scratch/intact.list" || { echo "FAIL: list intact"; exit 1; }
"$probe" list "$scratch/intact.img" --ids > "$scratch/intact.ids" || { echo "FAIL: list intact --ids"; exit 1; }
cp --sparse=always "$scratch/intact.img" "$scratch/notable.img"
dd if=/dev/zero of="$scratch/notable.img" bs=512 count=1 conv=notrunc status=none
cp --sparse=always "$scratch/notable.img" "$scratch/noboot.img"
# The first volume: boot sector at 2048, its copy in the last sector
# (2048 + 204799), 4 KiB clusters; $MFTMirr at cluster 12799, $AttrDef at
# 3206, $UpCase from 3273 (istat of the fixture).
dd if=/dev/zero of="$scratch/noboot.img" bs=512 seek=2048 count=1 conv=notrunc status=none
dd if=/dev/zero of="$scratch/noboot.img" bs=512 seek=206847 count=1 conv=notrunc status=none
cp --sparse=always "$scratch/noboot.img" "$scratch/nomirror.img"
dd if=/dev/zero of="$scratch/nomirror.img" bs=512 seek=$((2048 + 12799 * 8)) count=8 conv=notrunc status=none
cp --sparse=always "$scratch/nomirror.img" "$scratch/noattrdef.img"
dd if=/dev/zero of="$scratch/noattrdef.img" bs=512 seek=$((2048 + 3206 * 8)) count=8 conv=notrunc status=none
cp --sparse=always "$scratch/noattrdef.img" "$scratch/noconfirm.img"
dd if=/dev/zero of="$scratch/noconfirm.img" bs=512 seek=$((2048 + 3273 * 8)) count=8 conv=notrunc status=none

# Compares a full analysis with the intact listing; prints "PART DRIVE" per
# volume found. Intact drives 1 and 2 are the two partitions.
compare() { # CASE
  "$py" - "$scratch/intact.list" "$scratch/$1.full" "$1" <<'PY'
import sys
intact, full, case = sys.argv[1:4]
def entries(fn, drive):
    r = {}
    for l in open(fn, encoding="utf-8"):
        f = l.rstrip("\n").split("\t")
        if len(f) >= 8 and f[0] == drive and f[1] == "fsNTFS" and f[6] != "Deep Scan Results":
            r[f[6]] = (f[2], f[3], f[4])
    return r
drives = [l.rstrip("\n").split("\t") for l in open(full, encoding="utf-8") if len(l.split("\t")) == 7]
subs = [d for d in drives if d[2] == "fsNTFS"]
# Where each volume is expected: (first sector, bytes per sector) or None
# for the one whose boot sector is gone (an NTFS sub-drive at the disk's start).
want = {"1": ("0", "512") if case == "noconfirm" else ("2048", "512"), "2": ("25856", "4096")}
bad = 0
listed = {l.split("\t")[0] for l in open(full, encoding="utf-8") if len(l.split("\t")) >= 8}
for d in subs:
    if (d[3], d[5]) not in want.values() and d[0] in listed:
        print(f"FAIL: {case}: an NTFS sub-drive lists entries at {d[3]} x {d[5]}", file=sys.stderr)
        bad = 1
for part, place in want.items():
    hits = [d for d in subs if (d[3], d[5]) == place]
    if len(hits) != 1:
        print(f"FAIL: {case}: volume {part}: no single NTFS sub-drive at {place}: {subs}", file=sys.stderr)
        bad = 1
        continue
    drive = hits[0][0]
    a, b = entries(intact, part), entries(full, drive)
    for path, facts in a.items():
        if b.get(path) != facts:
            print(f"FAIL: {case}: volume {part}: {path} {facts} listed as {b.get(path)}", file=sys.stderr)
            bad = 1
    print(part, drive)
sys.exit(bad)
PY
}

for case in notable noboot nomirror noattrdef noconfirm; do
  "$probe" full "$scratch/$case.img" --types ntfs > "$scratch/$case.full" ||
    { echo "FAIL: full $case"; fail=1; continue; }
  compare "$case" > "$scratch/$case.drives" || fail=1
done

# Bytes through save --full (one analysis per case): every file of the
# placed volumes, deleted ones against icat of the intact disk; of the
# volume whose start nothing confirms, the resident ones (its clusters
# cannot be placed). One file through cat --full as well.
command -v icat > /dev/null || echo "note: icat missing, deleted files not compared"
check_bytes() { # CASE PART MAXSIZE FIRST512
  local drive dest top caption
  drive=$(awk -v p="$2" '$1 == p { print $2 }' "$scratch/$1.drives")
  [ -n "$drive" ] || return 0
  caption=$(awk -F'\t' -v d="$drive" 'NF == 7 && $1 == d { print $7 }' "$scratch/$1.full")
  dest="$scratch/save-$1"
  [ -d "$dest" ] || "$probe" save "$scratch/$1.img" "$dest" --full --types ntfs > /dev/null 2>&1
  top="$dest/$caption"
  [ -n "$caption" ] && [ -d "$top" ] || { echo "FAIL: $1: save --full wrote no folder for volume $2"; fail=1; return; }
  "$py" - "$scratch/manifest" "$top" "$1" "$2" "$3" <<'PY' || fail=1
import hashlib, sys
manifest, top, case, part, limit = sys.argv[1:6]
bad = 0
for l in open(manifest, encoding="utf-8"):
    p, size, digest, path = l.rstrip("\n").split("\t")
    if p != part or int(size) > int(limit):
        continue
    try:
        got = hashlib.sha256(open(top + path, "rb").read()).hexdigest()
    except OSError:
        got = None
    if got != digest:
        print(f"FAIL: {case}: saved {path} of volume {part} differs from the bytes written", file=sys.stderr)
        bad = 1
sys.exit(bad)
PY
  if [ "$3" -gt 100 ] && command -v icat > /dev/null; then
    awk -F'\t' -v p="$2" '$1 == p && $3 == "f" && $4 == "deleted" { print $9 "\t" $7 }' "$scratch/intact.ids" |
      while IFS=$'\t' read -r rec path; do
        [ "$(icat -o "$4" "$scratch/intact.img" "$rec" | sha256sum)" = "$(sha256sum < "$top/$path")" ] ||
          { echo "FAIL: $1: saved deleted $path of volume $2 differs from icat"; exit 1; }
      done || fail=1
  fi
  got=$("$probe" cat "$scratch/$1.img" "$drive" Docs/readme.txt --full --types ntfs | sha256sum | cut -d' ' -f1)
  want=$(awk -F'\t' -v p="$2" '$1 == p && $4 == "/Docs/readme.txt" { print $3 }' "$scratch/manifest")
  [ "$got" = "$want" ] || { echo "FAIL: $1: cat --full Docs/readme.txt of volume $2"; fail=1; }
}
for case in notable noboot nomirror noattrdef; do
  check_bytes $case 1 999999999 2048
  check_bytes $case 2 999999999 206848
done
check_bytes noconfirm 1 100 0
check_bytes noconfirm 2 999999999 206848

attr="$(dirname "$src")/shared/fixtures/dfir_ntfs/ntfs3_attrlist.raw.gz"
[ -n "${VELMORA_FIXTURES_DIR:-}" ] && attr="$VELMORA_FIXTURES_DIR/dfir_ntfs/ntfs3_attrlist.raw.gz"
if [ -f "$attr" ]; then
  gzip -dc "$attr" > "$scratch/attrlist.img"
  names=$("$probe" list "$scratch/attrlist.img" --full --types ntfs --ids | awk -F'\t' '$9 == 27' | wc -l)
  [ "$names" = 100 ] || { echo "FAIL: ntfs3_attrlist: the full analysis lists $names names of record 27, not 100"; fail=1; }
else
  skip_missing "ntfs3_attrlist.raw.gz missing"
fi
rm -rf "$scratch"/*.img "$scratch"/save-*
exit $fail
