#!/bin/bash
# velmora-probe preview of Windows programs on a FAT volume filled by
# mtools: programs built by mingw-w64 and windres (support/make_pe.sh)
# show the icon kind that wrestool lists first for their icon group and
# the twelve version values python3-pefile reads from StringFileInfo; a
# DLL without version information twelve empty values; a PNG-only icon,
# a cut file and foreign bytes the shell icon.
# usage: probe_preview_exe.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy wrestool /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
rc=0
bash "$2/tests/scripts/support/make_pe.sh" "$scratch/pe" >"$scratch/make.log" 2>&1 || rc=$?
[ $rc = 77 ] && skip_missing "$(tail -1 "$scratch/make.log")"
[ $rc = 0 ] || { cat "$scratch/make.log"; fail "make_pe.sh failed"; }
cd "$scratch"
# cut 100 bytes before the end of the resource section: the scan's block
# read comes up short, so no icon counts
cut=$(/usr/bin/python3 -c 'import sys, pefile
r = [s for s in pefile.PE(sys.argv[1]).sections if s.Name.rstrip(b"\0") == b".rsrc"][0]
print(r.PointerToRawData + r.SizeOfRawData - 100)' pe/app.exe)
head -c "$cut" pe/app.exe >pe/cut.exe
head -c 5000 /dev/urandom >pe/noise.dll
truncate -s 96M fat.img
mkfs.fat -F 32 fat.img >/dev/null
mcopy -i fat.img pe/app.exe pe/app8.exe pe/png.exe pe/nover.dll pe/cross.exe pe/big.exe pe/cut.exe pe/noise.dll ::/
show() { "$probe" preview fat.img 0 "$@"; }
# pefile's twelve values in the probe's order, as "version KEY VALUE" lines
pefile_of() { /usr/bin/python3 - "$1" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1]); d = {}
for fi in getattr(pe, "FileInfo", []):
    for e in fi:
        for st in getattr(e, "StringTable", []):
            for k, v in st.entries.items():
                d.setdefault(k.decode().lower(), v.decode())
for k in ("CompanyName FileDescription FileVersion InternalName LegalCopyright LegalTrademarks "
          "OriginalFileName ProductName ProductVersion Comments PrivateBuild SpecialBuild").split():
    print("version\t%s\t%s" % (k, d.get(k.lower(), "")))
PY
}
# the icon of the first image of icon group 1, from wrestool's sizes
wrestool_icon() {
  local size
  size=$(wrestool -l --type=3 --name=1 "$1" 2>/dev/null | sed -n 's/.*size=\([0-9]*\).*/\1/p' | head -1)
  case $size in
    9640) echo 48x48x32 ;; 4264) echo 32x32x32 ;; 2216) echo 32x32x8 ;; 744) echo 32x32x4 ;; *) echo shell ;;
  esac
}
for f in app.exe app8.exe nover.dll cross.exe big.exe; do
  out=$(show "$f") || fail "$f: preview failed"
  icon=$(wrestool_icon "pe/$f")
  [ "$(grep '^icon' <<<"$out")" = "icon	$icon" ] || fail "$f: $(grep '^icon' <<<"$out"), wrestool: $icon"
  [ "$(grep '^version' <<<"$out")" = "$(pefile_of "pe/$f")" ] || {
    diff <(pefile_of "pe/$f") <(grep '^version' <<<"$out") || true; fail "$f: version values differ from pefile"; }
done
show app.exe | has_match -x $'version\tCompanyName\tVelmora Test Company' || fail "app.exe: no company"
[ "$(show nover.dll | grep -c $'^version\t[A-Za-z]*\t$')" = 12 ] || fail "nover.dll: values not empty"
for f in png.exe cut.exe noise.dll; do
  [ "$(show "$f" | grep '^icon')" = $'icon\tshell' ] || fail "$f: not the shell icon"
  [ "$(show "$f" | grep -c '^version')" = 12 ] || fail "$f: not twelve version records"
done
echo OK
