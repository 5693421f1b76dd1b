#!/bin/bash
# velmora-probe over a macOS-made HFS+ volume (dfvfs/hfsplus.raw) that the
# Linux hfsplus driver then filled (../shared/tools/examples/make-hfsplus.sh:
# a folder tree, files deleted and a folder removed; names stored
# decomposed). Every live file of the manifest (the macOS ones too) is
# listed live under its name as the volume stores it and saves with the
# manifest's MD5; every file listed deleted is a deleted file of the
# manifest, and where check-manifest.sh --raw finds the deleted file's bytes
# on the volume, its save gives that MD5.
# usage: probe_hfs_macos_driver.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
tools=$src/../shared/tools
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
[ -x "${UML_RUN:-$tools/uml-run}" ] || skip_missing "uml-run missing"
[ -x "$tools/examples/make-hfsplus.sh" ] || skip_missing "make-hfsplus.sh missing"
[ -f "$fx/dfvfs/hfsplus.raw.xz" ] || skip_missing "$fx/dfvfs/hfsplus.raw.xz missing"
need_tools xz md5sum /usr/bin/python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
img="$scratch/mac.img"
UML_RUN=${UML_RUN:-$tools/uml-run} "$tools/examples/make-hfsplus.sh" "$img" "$fx/dfvfs/hfsplus.raw.xz" \
  > "$scratch/make.log" 2>&1 || { echo "FAIL: make-hfsplus.sh"; cat "$scratch/make.log"; exit 1; }
bash "$tools/examples/check-manifest.sh" --raw "$img" > "$scratch/raw" 2>&1
"$probe" list "$img" 0 > "$scratch/list" || { echo "FAIL: list exit $?"; exit 1; }
"$probe" save "$img" "$scratch/saved" 0 > /dev/null 2>&1
saved=$(find "$scratch/saved" -mindepth 1 -maxdepth 1 -type d | head -1)
/usr/bin/python3 - "$img.manifest" "$scratch/list" "$saved" "$scratch/raw" <<'PY'
import hashlib, sys, unicodedata
manifest, listing, saved, raw = sys.argv[1:5]
nfd = lambda p: unicodedata.normalize("NFD", p)
listed = {}
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[2] == "f":
        listed.setdefault("/" + f[6], []).append(f[3])
# "on-disk   PATH (STATE, byte N)"
on_disk = {l[len("on-disk"):l.rindex(" (")].strip() for l in open(raw, encoding="utf-8") if l.startswith("on-disk")}
def md5(path):
    try: return hashlib.md5(open(saved + path, "rb").read()).hexdigest()
    except OSError: return None
bad = 0
def fail(text):
    global bad
    print("FAIL: " + text, file=sys.stderr); bad = 1
deleted = set()
for line in open(manifest, encoding="utf-8"):
    state, size, want, path, _ = line.rstrip("\n").split("\t")
    p = nfd(path)
    if state == "live":
        if "live" not in listed.get(p, []): fail(f"live {path} listed {listed.get(p)}")
        elif md5(p) != want: fail(f"live {path} saves {md5(p)}, want {want}")
    elif state == "deleted":
        deleted.add(p)
        if path in on_disk and "deleted" in listed.get(p, []) and md5(p) != want:
            fail(f"deleted {path}: its bytes are on the volume, the save gives {md5(p)}, want {want}")
for p, states in listed.items():
    if "deleted" in states and p not in deleted: fail(f"listed deleted but no deleted file of the manifest: {p}")
sys.exit(bad)
PY
