#!/bin/bash
# velmora-probe zip on a FAT16 volume made by mkfs.fat and filled by mtools:
# for each method bsdtar and 7z extract the tree recover saves, zipinfo
# names the method and the UTF-8 flag, unzip -t passes; with a password 7z
# and bsdtar extract and a wrong one fails; 1 MiB volumes are cut exactly
# and join to an archive unzip accepts; an older archive survives a failed
# run and is replaced by a complete one.
# usage: probe_fat_zip.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy mmd bsdtar 7z unzip zipinfo /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src/Docs/Deep Folder" "$scratch/src/Pics"
/usr/bin/python3 - "$scratch/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
files = {
    "readme.txt": b"Velmora zip test\n",
    "Docs/Report for the year.txt": bytes(range(256)) * 600,
    "Docs/Deep Folder/noise.bin": bytes(rnd.getrandbits(8) for _ in range(3 << 20)),
    "Pics/empty.dat": b"",
    "Pics/Größe café.jpg": b"\xff\xd8\xff" + b"x" * 5000,
}
for name, data in files.items():
    with open(os.path.join(root, name), "wb") as f:
        f.write(data)
PY
img="$scratch/fat16.img"
truncate -s 16M "$img"
mkfs.fat -F 16 -n ZIPVOL "$img" >/dev/null
(cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
"$probe" recover "$img" "$scratch/ref" 0 > /dev/null || fail "recover failed"
top=$(basename "$(find "$scratch/ref" -mindepth 1 -maxdepth 1 -type d)")

for method in store fast normal best; do
    zip="$scratch/$method.zip"
    "$probe" zip "$img" "$zip" 0 --method $method > "$scratch/$method.txt" || { cat "$scratch/$method.txt"; fail "$method: zip failed"; }
    for tool in bsdtar 7z; do
        out="$scratch/x-$method-$tool"; mkdir -p "$out"
        if [ $tool = bsdtar ]; then bsdtar -xf "$zip" -C "$out"; else 7z x -y -o"$out" "$zip" >/dev/null; fi
        diff -r "$scratch/ref/$top" "$out/$top" || fail "$method: $tool's tree differs from recover's"
    done
    unzip -tq "$zip" >/dev/null || fail "$method: unzip -t"
    want=$([ $method = store ] && echo stor || echo defN)
    zipinfo "$zip" | grep "noise.bin" >/dev/null || fail "$method: zipinfo lists no noise.bin"
    case $method in
        store) zipinfo "$zip" | grep "noise.bin" | grep " stor " >/dev/null || fail "store: not stored" ;;
        *) zipinfo "$zip" | grep "noise.bin" | grep -E " def[NXFS] " >/dev/null || fail "$method: not deflated" ;;
    esac
    # The UTF-8 flag (bit 11 of the general purpose flags) on the accented name.
    /usr/bin/python3 -c '
import sys, zipfile
flags = [i.flag_bits for i in zipfile.ZipFile(sys.argv[1]).infolist() if "Größe" in i.filename]
sys.exit(0 if flags and all(f & 0x800 for f in flags) else 1)' "$zip" || fail "$method: no UTF-8 flag"
done

# A password: WinZip AES-256.
printf 'secret pass\n' > "$scratch/pw"
"$probe" zip "$img" "$scratch/enc.zip" 0 --password-file "$scratch/pw" > /dev/null || fail "password: zip failed"
mkdir -p "$scratch/x-enc7" "$scratch/x-encb"
7z x -y -p'secret pass' -o"$scratch/x-enc7" "$scratch/enc.zip" >/dev/null || fail "password: 7z x"
diff -r "$scratch/ref/$top" "$scratch/x-enc7/$top" || fail "password: 7z tree differs"
bsdtar --passphrase 'secret pass' -xf "$scratch/enc.zip" -C "$scratch/x-encb" || fail "password: bsdtar"
diff -r "$scratch/ref/$top" "$scratch/x-encb/$top" || fail "password: bsdtar tree differs"
if 7z t -p'wrong' "$scratch/enc.zip" >/dev/null 2>&1; then fail "a wrong password passed"; fi

# Volumes of 1 MiB for an archive of over 3 MiB (store).
"$probe" zip "$img" "$scratch/vol.zip" 0 --method store --volume-size 1048576 > "$scratch/vol.txt" || fail "volumes: zip failed"
n=$(grep -c $'^volume\t' "$scratch/vol.txt")
[ "$n" -ge 4 ] || { cat "$scratch/vol.txt"; fail "volumes: $n volumes"; }
for v in $(seq -f '%03g' 1 $((n - 1))); do
    [ "$(stat -c %s "$scratch/vol.zip.$v")" = 1048576 ] || fail "volume $v is not 1 MiB"
done
[ ! -e "$scratch/vol.zip" ] || fail "volumes: a plain archive written too"
7z t "$scratch/vol.zip.001" >/dev/null || fail "volumes: 7z t"
cat "$scratch"/vol.zip.0* > "$scratch/joined.zip"
unzip -tq "$scratch/joined.zip" >/dev/null || fail "volumes: joined archive fails unzip -t"
bsdtar -tf "$scratch/joined.zip" >/dev/null || fail "volumes: joined archive fails bsdtar -tf"
ls "$scratch" | grep 'velmora-.*tmp' >/dev/null && fail "temporary files left"

# A complete run replaces an older archive; a failed one keeps it. (The
# FAT rule's 4,095 MiB is a unit test: it needs no 4 GiB here.)
printf 'old archive\n' > "$scratch/keep.zip"
chmod 500 "$scratch"
if [ "$(id -u)" != 0 ]; then
    "$probe" zip "$img" "$scratch/keep.zip" 0 > /dev/null 2>&1 && fail "an unwritable folder passed"
    grep -q 'old archive' "$scratch/keep.zip" || fail "the old archive was lost"
fi
chmod 700 "$scratch"
"$probe" zip "$img" "$scratch/keep.zip" 0 > /dev/null || fail "replacing: zip failed"
unzip -tq "$scratch/keep.zip" >/dev/null || fail "replacing: the new archive is not complete"
# One table of volumes whose entries are patched after mtools wrote them:
# a file and a folder of one name in one folder (the second entry's 8.3
# name is rewritten to the first's), in both orders, and a file whose size
# reaches past its cluster chain. Each archive is extracted whole by
# unzip, bsdtar and 7z into the tree the folder save writes; a short file
# is named in the end warning and the run ends with 1.
# patch_name IMAGE OLD NEW: rewrites an 11-byte 8.3 name; patch_size IMAGE NAME SIZE.
patch_entry() {
    /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path, what, name, value = sys.argv[1:5]
data = bytearray(open(path, "rb").read())
key = name.encode().ljust(11)
hits = [o for o in range(0, len(data) - 32, 32) if data[o:o + 11] == key and data[o + 11] in (0x10, 0x20)]
assert len(hits) == 1, hits
if what == "name":
    data[hits[0]:hits[0] + 11] = value.encode().ljust(11)
else:
    data[hits[0] + 28:hits[0] + 32] = struct.pack("<I", int(value))
open(path, "wb").write(data)
PY
}
for case in file-first folder-first short; do
    cimg="$scratch/case-$case.img"
    truncate -s 4M "$cimg"
    mkfs.fat -F 12 -n CASES "$cimg" >/dev/null
    printf 'inner\n' > "$scratch/INNER.TXT"
    printf 'the file\n' > "$scratch/NAME"
    mmd -i "$cimg" ::/D
    case $case in
        file-first) mcopy -i "$cimg" "$scratch/NAME" ::/D/NAME; mmd -i "$cimg" ::/D/OTHER
                    mcopy -i "$cimg" "$scratch/INNER.TXT" ::/D/OTHER/; patch_entry "$cimg" name OTHER NAME ;;
        folder-first) mmd -i "$cimg" ::/D/NAME; mcopy -i "$cimg" "$scratch/INNER.TXT" ::/D/NAME/
                      mcopy -i "$cimg" "$scratch/NAME" ::/D/OTHER; patch_entry "$cimg" name OTHER NAME ;;
        short) head -c 3000 /dev/urandom > "$scratch/SHORT.BIN"; mcopy -i "$cimg" "$scratch/SHORT.BIN" ::/D/
               patch_entry "$cimg" size "SHORT   BIN" 200000 ;;
    esac
    set +e
    "$probe" zip "$cimg" "$scratch/case-$case.zip" 0 --method store > "$scratch/case-$case.txt" 2> "$scratch/case-$case.err"
    rc=$?
    set -e
    if [ $case = short ]; then
        [ $rc = 1 ] || fail "$case: zip exit $rc, 1 expected"
        grep -qi "short.*D/SHORT.BIN" "$scratch/case-$case.err" || { cat "$scratch/case-$case.err"; fail "$case: the end warning names no short entry"; }
        unzip -tq "$scratch/case-$case.zip" >/dev/null || fail "$case: unzip -t"
        continue
    fi
    [ $rc = 0 ] || { cat "$scratch/case-$case.txt" "$scratch/case-$case.err"; fail "$case: zip failed"; }
    "$probe" recover "$cimg" "$scratch/case-$case-ref" 0 > /dev/null || fail "$case: recover failed"
    for tool in unzip bsdtar 7z; do
        out="$scratch/case-$case-$tool"; mkdir -p "$out"
        case $tool in
            unzip) unzip -q "$scratch/case-$case.zip" -d "$out" ;;
            bsdtar) bsdtar -xf "$scratch/case-$case.zip" -C "$out" ;;
            7z) 7z x -y -o"$out" "$scratch/case-$case.zip" >/dev/null ;;
        esac || fail "$case: $tool cannot extract"
        diff -r "$scratch/case-$case-ref" "$out" || fail "$case: $tool's tree differs from the folder save's"
    done
    d=$(echo "$scratch/case-$case-ref"/*/D)
    [ -f "$d/NAME" ] && [ -n "$(ls "$d/NAME (2)")" ] || { find "$d"; fail "$case: the folder is not the numbered one"; }
done
echo PASS
