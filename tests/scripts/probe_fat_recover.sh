#!/bin/bash
# velmora-probe recover (the recovery wizard's folder save) on FAT12, FAT16
# and FAT32 volumes made by mkfs.fat and filled by mtools: the saved tree
# equals mcopy -s of the live tree, a deleted file equals its copy, names
# patched into long-name entries ("..", ".", "a/b", control characters)
# all land inside DEST, and a file-size limit gives named failures and exit 1.
# usage: probe_fat_recover.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy mdel prlimit icat fls /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1
rm -rf "$scratch"
mkdir -p "$scratch/src/Docs/Deep Folder" "$scratch/src/Pics"
/usr/bin/python3 - "$scratch/src" <<'PY'
import os, sys
root = sys.argv[1]
files = {
    "readme.txt": b"Velmora recover test\n",
    "Docs/Report for the year.txt": bytes(range(256)) * 600,
    "Docs/Deep Folder/data.bin": bytes((i * 7 + 3) % 251 for i in range(300000)),
    "Pics/empty.dat": b"",
    "Pics/A name with spaces (1).jpg": b"\xff\xd8\xff" + b"x" * 5000,
}
for name, data in files.items():
    with open(os.path.join(root, name), "wb") as f:
        f.write(data)
PY
printf 'deleted file body\n%.0s' {1..300} > "$scratch/gone.txt"

fail() { echo "FAIL: $*"; exit 1; }

for fat in 12 16 32; do
    img="$scratch/fat$fat.img"
    case $fat in 12) size=4M ;; 16) size=16M ;; *) size=40M ;; esac
    truncate -s $size "$img"
    mkfs.fat -F $fat -n VOL$fat "$img" >/dev/null
    (cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
    mcopy -m -i "$img" "$scratch/gone.txt" ::/gone.txt
    mdel -i "$img" ::/gone.txt
    ref="$scratch/ref$fat"; mkdir -p "$ref"
    (cd "$ref" && mcopy -s -m -i "$img" ::/* .)
    out="$scratch/out$fat"
    "$probe" recover "$img" "$out" 0 --only existing > "$scratch/rec$fat.txt" ||
        { cat "$scratch/rec$fat.txt"; fail "FAT$fat: recover failed"; }
    top=$(find "$out" -mindepth 1 -maxdepth 1 -type d)
    [ -n "$top" ] || fail "FAT$fat: no top folder"
    # The empty signature-search folder is made like every live folder.
    diff -r -x "Deep Scan Results" "$ref" "$top" || fail "FAT$fat: saved tree differs from mcopy -s"
    # Modification times as mcopy -m gives them (the entry's time).
    times() { (cd "$1" && find . -type f ! -path './Deep Scan Results/*' -printf '%P %TY-%Tm-%Td %TH:%TM:%.2TS\n' | sort); }
    diff <(times "$ref") <(times "$top") || fail "FAT$fat: saved times differ from mcopy -m"
    # The counted size is the bytes of the live files.
    want=$(find "$ref" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
    grep -qx "size	$want" "$scratch/rec$fat.txt" || fail "FAT$fat: counted size is not $want"
    # The deleted file alone (its first letter is lost: "?one.txt", saved under a replaced name).
    del="$scratch/del$fat"
    "$probe" recover "$img" "$del" 0 '?one.txt' --bad-names replace _ > "$scratch/del$fat.txt" ||
        { cat "$scratch/del$fat.txt"; fail "FAT$fat: deleted file not saved"; }
    cmp "$scratch/gone.txt" "$del/_one.txt" || fail "FAT$fat: deleted file differs from its copy"
done

# Hostile names: long-name entries patched after mtools wrote them. Each
# file "hostileN.text" and the folder "hostdir1.dirx" get one long-name entry of
# their own (lower case); its characters are rewritten in place (the
# checksum covers the short name only, so the entries stay valid).
img="$scratch/hostile.img"
truncate -s 16M "$img"
mkfs.fat -F 16 -n HOSTILE "$img" >/dev/null
for i in 1 2 3 4 5; do printf 'file %s\n' $i > "$scratch/hostile$i.text"; mcopy -i "$img" "$scratch/hostile$i.text" ::/; done
mkdir -p "$scratch/hostdir1.dirx"; printf 'inside\n' > "$scratch/hostdir1.dirx/inner.txt"
mcopy -s -i "$img" "$scratch/hostdir1.dirx" ::/
/usr/bin/python3 - "$img" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
new = {"hostile1.text": "..", "hostile2.text": ".", "hostile3.text": "a/b",
       "hostile4.text": "c\x01d\x1f", "hostile5.text": "a_b", "hostdir1.dirx": ".."}
def lfn_chars(entry):
    raw = entry[1:11] + entry[14:26] + entry[28:32]
    return [raw[i] | raw[i + 1] << 8 for i in range(0, 26, 2)]
def set_chars(entry, chars):
    raw = bytearray()
    for c in chars:
        raw += bytes([c & 0xFF, c >> 8])
    entry[1:11], entry[14:26], entry[28:32] = raw[0:10], raw[10:22], raw[22:26]
done = 0
for off in range(0, len(data) - 32, 32):
    e = data[off:off + 32]
    if e[11] != 0x0F or e[0] & 0x3F != 1:
        continue
    chars = lfn_chars(e)
    name = "".join(chr(c) for c in chars if c not in (0, 0xFFFF))
    if name in new:
        want = [ord(ch) for ch in new[name]]
        want += [0] + [0xFFFF] * (13 - len(want) - 1)
        set_chars(e, want)
        data[off:off + 32] = e
        done += 1
assert done == len(new), done
open(path, "wb").write(data)
PY
out="$scratch/hostile-out"
mkdir -p "$out"
"$probe" recover "$img" "$out" 0 --bad-names replace _ --clash rename-all > "$scratch/hostile.txt" ||
    { cat "$scratch/hostile.txt"; fail "hostile names: recover failed"; }
# Nothing outside DEST: the scratch folder holds only what this script made.
stray=$(find "$scratch" -mindepth 1 -maxdepth 1 -newer "$img" ! -name hostile-out ! -name hostile.txt)
[ -z "$stray" ] || fail "written outside DEST: $stray"
n=$(find "$out" -type f | wc -l)
[ "$n" = 6 ] || { find "$out"; fail "hostile names: $n files saved, 6 expected"; }
grep -qE $'^saved\t[^\t]*/__( \\(2\\))?/inner.txt\t' "$scratch/hostile.txt" || { cat "$scratch/hostile.txt"; fail "folder \"..\" not saved inside"; }
# Skipped when the rename dialog skips (its headless answer).
out2="$scratch/hostile-skip"
"$probe" recover "$img" "$out2" 0 > "$scratch/hostile-skip.txt" || true
[ "$(grep -c $'^skipped\t' "$scratch/hostile-skip.txt")" = 4 ] || { cat "$scratch/hostile-skip.txt"; fail "bad names not skipped"; }

# A public FAT32 image whose folders were deleted: the deleted tree saved
# equals icat's bytes of each entry.
fixture="${VELMORA_FIXTURES_DIR:-$2/../shared/fixtures}/dfir_ntfs/fat_deleted_dir.raw.gz"
[ -f "$fixture" ] || skip_missing "fixture $fixture missing"
if true; then
    zcat "$fixture" > "$scratch/fdd.img"
    "$probe" recover "$scratch/fdd.img" "$scratch/fdd" 0 test_2 --only deleted > "$scratch/fdd.txt" ||
        { cat "$scratch/fdd.txt"; fail "fat_deleted_dir: recover failed"; }
    for entry in $(fls -r "$scratch/fdd.img" | awk -F'\t' '/^\+ r\/r \* [0-9]+:\t[12]\.txt$/ { sub(/.* /, "", $1); sub(/:$/, "", $1); print $1 ":" $2 }'); do
        inode=${entry%%:*}; name=${entry#*:}
        cmp <(icat "$scratch/fdd.img" "$inode") "$scratch/fdd/test_2/$name" || fail "fat_deleted_dir: test_2/$name differs from icat"
    done
    [ "$(grep -c $'^saved\ttest_2/' "$scratch/fdd.txt")" = 2 ] || { cat "$scratch/fdd.txt"; fail "fat_deleted_dir: test_2 not saved whole"; }
fi

# A file-size limit, with SIGXFSZ at its default as a user's shell leaves
# it: the big files fail by name with the system's reason, the walk goes
# on, the exit status is 1 and no temporary file is left; a ZIP run fails
# naming the file and leaves nothing in its folder.
lim="$scratch/limited"
trap - XFSZ
set +e
prlimit --fsize=100000 "$probe" recover "$scratch/fat16.img" "$lim" 0 > "$scratch/limited.txt" 2>/dev/null
rc=$?
mkdir -p "$scratch/limited-zip"
prlimit --fsize=100000 "$probe" zip "$scratch/fat16.img" "$scratch/limited-zip/out.zip" 0 --method store \
    > "$scratch/limited-zip.txt" 2> "$scratch/limited-zip.err"
zrc=$?
set -e
[ $rc = 1 ] || fail "size limit: exit $rc, 1 expected"
grep -q $'^failed\t.*Deep Folder/data.bin\t.*\tFile too large$' "$scratch/limited.txt" || { cat "$scratch/limited.txt"; fail "size limit: data.bin not named with its reason"; }
grep -q $'^saved\t.*readme.txt\t' "$scratch/limited.txt" || fail "size limit: the walk did not go on"
[ -z "$(find "$lim" -name data.bin)" ] || fail "size limit: a cut data.bin kept under its name"
[ -z "$(find "$lim" -name '.velmora-*')" ] || fail "size limit: temporary files left"
[ $zrc = 1 ] || fail "size limit: zip exit $zrc, 1 expected"
grep -q "Report for the year.txt: File too large" "$scratch/limited-zip.err" || { cat "$scratch/limited-zip.err"; fail "size limit: zip does not name the file"; }
[ -z "$(ls -A "$scratch/limited-zip")" ] || fail "size limit: zip left $(ls -A "$scratch/limited-zip")"

# A full target (a 300 KiB tmpfs, in a mount namespace of its own): no
# file is left cut under its real name; once there is room, a second save
# into the same folder answering Skip All gives every file whole.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(-r)
if unshare "${as_root[@]}" -m true 2>/dev/null; then
    full="$scratch/full"
    mkdir -p "$full"
    unshare "${as_root[@]}" -m bash -c '
        set -e
        mount -t tmpfs -o size=300k tmpfs "$2"
        "$1" recover "$3" "$2/out" 0 --only existing > "$2/../full-1.txt" && exit 9
        mount -o remount,size=20m "$2"
        "$1" recover "$3" "$2/out" 0 --only existing --clash skip-all > "$2/../full-2.txt"
        cp -a "$2/out" "$2/../full-out"
    ' _ "$probe" "$full" "$scratch/fat16.img" || { cat "$scratch"/full-*.txt; fail "full target: the saves did not end as expected"; }
    grep -q $'^failed\t.*No space left on device$' "$scratch/full-1.txt" || { cat "$scratch/full-1.txt"; fail "full target: no file failed for want of space"; }
    diff -r -x "Deep Scan Results" "$scratch/ref16" "$scratch/full-out/"*/ || fail "full target: a file is not whole after the second save"
else
    skip_missing "mount namespaces (unshare -m) not available"
fi
echo "PASS"
