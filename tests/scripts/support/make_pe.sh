#!/bin/bash
# Builds small Windows programs with mingw-w64 and windres, icons by
# icotool, into DIR:
#   app.exe    icons 48x48 32-bit, 32x32 8-bit and 4-bit; a VERSIONINFO
#              with all twelve string keys (one of them non-ASCII)
#   app8.exe   icons 32x32 8-bit and 4-bit only
#   png.exe    one 256-pixel icon stored as PNG only
#   nover.dll  a library with an icon and no VERSIONINFO
#   cross.exe  the version block across a 64 KiB block of the resource
#              section (padding before it chosen through pefile)
#   big.exe    a resource section over 16 MiB (20 MiB of data)
# usage: make_pe.sh DIR    (exit 77 when a tool is missing)
set -euo pipefail
dir=$1
for t in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres icotool convert /usr/bin/python3; do
  command -v "$t" >/dev/null 2>&1 || { echo "SKIP: $t missing"; exit 77; }
done
/usr/bin/python3 -c 'import pefile' 2>/dev/null || { echo "SKIP: python3-pefile missing"; exit 77; }
mkdir -p "$dir"
cd "$dir"
cc=x86_64-w64-mingw32-gcc
rc=x86_64-w64-mingw32-windres
# Pictures with few colours (the 4-bit icon takes 16 at most).
convert -size 48x48 xc:red -fill blue -draw 'rectangle 4,4 30,30' -fill yellow -draw 'circle 36,36 40,40' -type TrueColorAlpha png32:p48.png
convert -size 32x32 xc:green -fill white -draw 'rectangle 2,2 20,20' -colors 8 -type Palette png8:p32.png
convert -size 256x256 xc:orange -fill black -draw 'circle 128,128 128,30' png32:p256.png
icotool -c -o app.ico -b 32 p48.png -b 8 p32.png -b 4 p32.png
icotool -c -o app8.ico -b 8 p32.png -b 4 p32.png
icotool -c -o png.ico -r p256.png
cat >main.c <<'EOF'
int main(void) { return 0; }
EOF
cat >lib.c <<'EOF'
__declspec(dllexport) int velmora_test(void) { return 7; }
EOF
version_rc() {
  cat <<'EOF'
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,7,8
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Velmora Test Company\0"
      VALUE "FileDescription", "A test program for the preview\0"
      VALUE "FileVersion", "1.2.3.4\0"
      VALUE "InternalName", "apptest\0"
      VALUE "LegalCopyright", "Copyright \251 2026 Velmora\0"
      VALUE "LegalTrademarks", "Velmora is a test mark\0"
      VALUE "OriginalFilename", "app.exe\0"
      VALUE "ProductName", "Velmora Preview Tests\0"
      VALUE "ProductVersion", "5.6.7.8\0"
      VALUE "Comments", "Made by windres\0"
      VALUE "PrivateBuild", "private 42\0"
      VALUE "SpecialBuild", "special 43\0"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
EOF
}
build() {  # name, rc text, kind (exe|dll)
  printf '%s\n' "$2" >"$1.rc"
  $rc -c 1252 -i "$1.rc" -o "$1.res.o"
  if [ "$3" = dll ]; then
    $cc -shared -o "$1" lib.c "$1.res.o"
  else
    $cc -o "$1" main.c "$1.res.o"
  fi
}
build app.exe "1 ICON \"app.ico\"
$(version_rc)" exe
build app8.exe "1 ICON \"app8.ico\"
$(version_rc)" exe
build png.exe "1 ICON \"png.ico\"
$(version_rc)" exe
build nover.dll "1 ICON \"app.ico\"" dll
# 20 MiB of data in the resource section
head -c 20971520 /dev/zero | tr '\0' 'z' >big.bin
build big.exe "1 ICON \"app.ico\"
2 RCDATA \"big.bin\"
$(version_rc)" exe
# cross.exe: padding data before the version block until the block spans
# a 64 KiB boundary of the section.
/usr/bin/python3 - <<'PY'
import os, subprocess, pefile
rc = open("app.exe.rc").read().replace('1 ICON "app.ico"\n', "")
def version_span(path):
    pe = pefile.PE(path)
    rsrc = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id == 16:
            d = t.directory.entries[0].directory.entries[0].data.struct
            start = pe.get_offset_from_rva(d.OffsetToData) - rsrc.PointerToRawData
            return start, start + d.Size
def build(pad):
    open("pad.bin", "wb").write(b"p" * pad)
    open("cross.exe.rc", "w").write('1 RCDATA "pad.bin"\n' + rc)
    subprocess.run(["x86_64-w64-mingw32-windres", "-c", "1252", "-i", "cross.exe.rc", "-o", "cross.exe.res.o"], check=True)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-o", "cross.exe", "main.c", "cross.exe.res.o"], check=True)
    return version_span("cross.exe")
# The data follows the padding: move the block's middle onto 64 KiB.
pad = 1000
for _ in range(6):
    a, b = build(pad)
    if a + 40 < 65536 < b - 40:
        break
    pad = max(1, pad + 65536 - (a + b) // 2)
else:
    raise SystemExit("no padding puts the version block across 64 KiB")
PY
rm -f ./*.res.o big.bin pad.bin
