#!/bin/bash
# velmora-probe over the public exFAT images. exfat_win (Windows): every
# path of exfat_win_stat.txt is listed live with its size and modification
# time (the maker's Moscow time, stamps with a +3 h zone, read under
# TZ=Europe/Moscow, to the second); what fls -r -d names is listed deleted;
# cat equals icat for every file. dissect.fat/exfat.bin (Windows): three
# files with their sizes, equal to icat. exfat_lin_part (Linux, 64 MiB disk,
# no partition listed): find reports the volume at sector 2048 and the full
# analysis lists every path of exfat_lin_part.txt with its time, under UTC
# and Asia/Tokyo alike (its stamps carry no zone).
# usage: probe_exfat_public.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export LC_ALL=C.UTF-8
. "$2/tests/scripts/support/skip.sh"
need_tools fls icat python3 xz gzip
for f in dfir_ntfs/exfat_win.raw.gz dfir_ntfs/exfat_lin_part.raw.gz dissect.fat/exfat.bin.xz; do
  [ -f "$fx/$f" ] || skip_missing "$fx/$f missing"
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
gzip -dc "$fx/dfir_ntfs/exfat_win.raw.gz" > "$scratch/win.raw"
gzip -dc "$fx/dfir_ntfs/exfat_lin_part.raw.gz" > "$scratch/lin.raw"
xz -dc "$fx/dissect.fat/exfat.bin.xz" > "$scratch/dissect.bin"
fail=0

# exfat_win.
TZ=Europe/Moscow "$probe" list "$scratch/win.raw" > "$scratch/win.list" || { echo "FAIL: list win"; fail=1; }
fls -r -p "$scratch/win.raw" > "$scratch/win.fls"
fls -r -p -d "$scratch/win.raw" > "$scratch/win.flsd"
python3 - "$scratch/win.list" "$fx/dfir_ntfs/exfat_win_stat.txt" "$scratch/win.fls" "$scratch/win.flsd" \
    > "$scratch/win.cat" <<'PY' || fail=1
import sys, datetime
listing, stat, fls, flsd = sys.argv[1:5]
ours = {}
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[2] != "v": ours[f[6]] = f
bad = 0
# The maker's list is in the Windows Cyrillic code page, with CR LF.
for line in open(stat, encoding="cp1251"):
    path, modified, _, _, size = line.rstrip("\r\n").split("\t")
    path = path.lstrip("/")
    t = datetime.datetime.fromisoformat(modified)
    want = (t + datetime.timedelta(microseconds=500000)).replace(microsecond=0).strftime("%Y-%m-%d %H:%M:%S")
    o = ours.get(path)
    if o is None or o[3] != "live" or (o[2] == "f" and o[4] != size) or o[5] != want:
        print(f"FAIL: exfat_win: {path} ({size} bytes, {want}) listed as {o}", file=sys.stderr); bad = 1
deleted = [l.rstrip("\n").partition("\t")[2] for l in open(flsd, encoding="utf-8") if "$OrphanFiles" not in l]
if len(deleted) != 5: print(f"FAIL: exfat_win: fls -d names {deleted}", file=sys.stderr); bad = 1
for path in deleted:
    if ours.get(path, [""] * 4)[3] != "deleted":
        print(f"FAIL: exfat_win: {path} not listed deleted", file=sys.stderr); bad = 1
for line in open(fls, encoding="utf-8"):
    head, _, path = line.rstrip("\n").partition("\t")
    if not head.startswith("r/r") or path.startswith("$") or "(Volume Label" in path: continue
    print(f"{path}\t{head.split()[-1].rstrip(':')}")
sys.exit(bad)
PY
# Every file saved at once through the engine's save routine (the bytes cat
# gives), then each compared with icat.
"$probe" save "$scratch/win.raw" "$scratch/saved" 0 >/dev/null 2>"$scratch/save.err" || { echo "FAIL: exfat_win: save"; fail=1; }
saved=$(find "$scratch/saved" -mindepth 1 -maxdepth 1 -type d | head -1)
while IFS=$'\t' read -r path inode; do
  [ "$(sha256sum < "$saved/$path")" = "$(icat "$scratch/win.raw" "$inode" | sha256sum)" ] ||
    { echo "FAIL: exfat_win: saved $path differs from icat"; fail=1; }
done < "$scratch/win.cat"
# cat itself on a few.
for path in "1.bin" "3.bin" "Текстовый документ.txt"; do
  inode=$(grep -P "^\Q$path\E\t" "$scratch/win.cat" | cut -f2)
  [ -n "$inode" ] && { [ "$("$probe" cat "$scratch/win.raw" 0 "$path" | sha256sum)" = "$(icat "$scratch/win.raw" "$inode" | sha256sum)" ] ||
    { echo "FAIL: exfat_win: cat $path differs from icat"; fail=1; }; }
done
[ "$(wc -l < "$scratch/win.cat")" -gt 300 ] || { echo "FAIL: exfat_win: too few files to cat"; fail=1; }

# dissect.fat/exfat.bin: the mounted volume's caption carries its label.
"$probe" list "$scratch/dissect.bin" > "$scratch/dissect.list" || { echo "FAIL: list dissect"; fail=1; }
"$probe" full "$scratch/dissect.bin" --types exfat | grep -P "\tfsExFAT\t0\t2048\t512\tdissect.bin \(THESIS\)$" >/dev/null ||
  { echo "FAIL: dissect: no caption with the label THESIS"; fail=1; }
for spec in "cat.jpg 88786" "find_me.txt 9" "directory/putty.exe 454657"; do
  set -- $spec
  grep -qP "\tf\tlive\t$2\t[^\t]*\t$1\t" "$scratch/dissect.list" || { echo "FAIL: dissect: $1 of $2 bytes not listed"; fail=1; }
  inode=$(fls -r -p "$scratch/dissect.bin" | grep -P "\t$1\$" | sed 's/.* \([0-9]*\):.*/\1/')
  [ "$("$probe" cat "$scratch/dissect.bin" 0 "$1" | sha256sum)" = "$(icat "$scratch/dissect.bin" "$inode" | sha256sum)" ] ||
    { echo "FAIL: dissect: cat $1 differs from icat"; fail=1; }
done

# exfat_lin_part: no partition listed; find and the full analysis.
"$probe" find "$scratch/lin.raw" | grep -P "\tfsExFAT\t2048\t" >/dev/null || { echo "FAIL: lin: find reports no exFAT volume at 2048"; fail=1; }
for tz in UTC Asia/Tokyo; do
  out="$scratch/lin.${tz//\//-}"
  TZ=$tz "$probe" full "$scratch/lin.raw" --types exfat > "$out" || { echo "FAIL: full lin ($tz)"; fail=1; }
  python3 - "$out" "$fx/dfir_ntfs/exfat_lin_part.txt" "$tz" <<'PY' || fail=1
import sys
listing, expected, tz = sys.argv[1:4]
ours = {}
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if len(f) == 8 and f[1] == "fsExFAT" and f[2] != "v": ours[f[6]] = f
bad = 0
for line in open(expected, encoding="utf-8"):
    if line.startswith("#"): continue
    head, _, rest = line.rstrip("\n").partition("\t")
    path, modified = rest.split("\t")[0], rest.split("\t")[1].split(" (")[0]
    o = ours.get(path)
    if o is None or o[5] != modified:
        print(f"FAIL: exfat_lin_part ({tz}): {path} ({modified}) listed as {o}", file=sys.stderr); bad = 1
sys.exit(bad)
PY
done
exit $fail
