#!/bin/bash
# velmora-probe preview of archives on a FAT volume filled by mtools. One
# tree packed by zip (with and without folder entries), 7z, GNU tar with
# each compressor, cpio, gcab, xorriso, dpkg-deb, rpmbuild and wixl (MSI)
# lists the entries, folders and sizes that the tools' own readers give
# (7z l -slt, unzip -Z1, GNU tar -tv, cpio -itv, rpm2cpio, ar tv, msiinfo);
# encrypted archives show the password record, damaged or foreign bytes none
# (exit 1), an empty zip an empty top.
# usage: probe_preview_archive.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy zip unzip 7z tar gzip bzip2 xz cpio gcab xorriso dpkg-deb ar wixl msiinfo rpmbuild rpm2cpio /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/tree/docs/v1.2" "$scratch/tree/docs/nothing" "$scratch/out"
cd "$scratch"
head -c 100 /dev/urandom >tree/readme.txt
head -c 3000 /dev/urandom >tree/docs/guide.txt
head -c 70000 /dev/zero >tree/docs/v1.2/notes.md
: >tree/empty.dat
printf 'caf\xc3\xa9\n' >tree/docs/$'Caf\xc3\xa9 menu.txt'
members="readme.txt docs empty.dat"
(
  cd tree
  zip -qr ../out/tree.zip $members
  zip -qrD ../out/flat.zip $members
  zip -qr -P secret ../out/locked.zip $members
  7z a -bd -bso0 -tzip -psecret -mem=AES256 ../out/aes.zip $members
  7z a -bd -bso0 ../out/tree.7z $members
  7z a -bd -bso0 -psecret -mhe=on ../out/hidden.7z $members
  tar -cf ../out/tree.tar $members
  tar -czf ../out/tree.tgz $members
  tar -cjf ../out/tree.tbz2 $members
  tar -cJf ../out/tree.txz $members
  find $members | cpio -o -H newc --quiet >../out/tree.cpio
  gcab -c ../out/tree.cab readme.txt docs/guide.txt docs/v1.2/notes.md
)
xorriso -as mkisofs -quiet -R -J -o out/tree.img tree 2>/dev/null
mkdir -p pkg/DEBIAN pkg/usr/share/velmora
printf 'Package: velmora-test\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: test\n' >pkg/DEBIAN/control
cp tree/readme.txt pkg/usr/share/velmora/
dpkg-deb --build -Zxz pkg out/tree.deb >/dev/null
cat >tree.spec <<'EOF'
Name: velmora-test
Version: 1.0
Release: 1
Summary: test package
License: MIT
BuildArch: noarch
%description
A test package.
%install
mkdir -p %{buildroot}/usr/share/velmora
cp -a %{tree}/. %{buildroot}/usr/share/velmora/
%files
/usr/share/velmora
EOF
rpmbuild -bb --quiet --define "_topdir $scratch/rpm" --define "tree $scratch/tree" tree.spec >/dev/null
cp rpm/RPMS/noarch/velmora-test-1.0-1.noarch.rpm out/tree.rpm
cat >p.wxs <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Velmora Test" Language="1033" Version="1.0.0" Manufacturer="Test"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes" />
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Test">
          <Component Id="C1" Guid="11111111-2222-3333-4444-555555555555">
            <File Id="F1" Source="tree/readme.txt" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="C1" /></Feature>
  </Product>
</Wix>
EOF
wixl -o out/setup.msi p.wxs
# damage: a zip cut inside its second member, foreign bytes, an empty zip
head -c 1200 out/tree.zip >out/cut.zip
head -c 5000 /dev/urandom >out/noise.7z
(cd tree && zip -q ../out/empty.zip readme.txt && zip -qd ../out/empty.zip readme.txt)
truncate -s 64M fat.img
mkfs.fat -F 32 fat.img >/dev/null
mcopy -i fat.img out/* ::/
show() { "$probe" preview fat.img 0 "$@"; }

# The probe's entries as "path<TAB>d|f<TAB>size" lines (folders without a
# size), paths rebuilt through the parent indexes.
paths_of() { /usr/bin/python3 -c '
import sys
rows = [l.rstrip("\n").split("\t") for l in sys.stdin]
ents = {int(r[1]): r for r in rows if r[0] == "entry"}
def path(i, depth=0):
    r = ents[i]
    p = int(r[2])
    return r[4] if p < 0 or depth > 64 else path(p, depth + 1) + "/" + r[4]
for i in sorted(ents):
    r = ents[i]
    print(path(i) + "\t" + r[3] + "\t" + ("" if r[3] == "d" else r[5]))
' | LC_ALL=C sort; }
# 7z l -slt in the same form
sevenzip_of() { 7z l -slt "$@" | /usr/bin/python3 -c '
import sys
blocks = sys.stdin.read().split("----------\n", 1)[-1].split("\n\n")
for b in blocks:
    f = dict(l.split(" = ", 1) for l in b.splitlines() if " = " in l)
    if "Path" not in f:
        continue
    d = f.get("Folder") == "+" or "D" in f.get("Attributes", "")[:1]
    print(f["Path"] + "\t" + ("d" if d else "f") + "\t" + ("" if d else f.get("Size", "")))
' | LC_ALL=C sort; }
# GNU tar -tv / cpio -itv (ls -l style) in the same form
ls_of() { /usr/bin/python3 -c '
import sys
for l in sys.stdin:
    f = l.rstrip("\n").split(None, 5 if l.startswith(("d", "-", "l")) and "/" in l.split()[1] else 8)
    if len(f) < 6:
        continue
    d = f[0].startswith("d")
    name = f[-1].rstrip("/")
    if name in (".", ""):
        continue
    print(name + "\t" + ("d" if d else "f") + "\t" + ("" if d else f[2] if "/" in f[1] else f[4]))
' | LC_ALL=C sort; }

check_same() {  # name, expected listing, what it came from
  local got
  got=$(show "$1" | paths_of) || fail "$1: preview failed"
  [ "$got" = "$2" ] || { diff <(echo "$2") <(echo "$got") || true; fail "$1: entries differ from $3"; }
}
for a in tree.zip tree.7z tree.img; do
  check_same "$a" "$(sevenzip_of "out/$a")" "7z l -slt"
done
# a cabinet stores no folders: its files show at the top level
check_same tree.cab "$(sevenzip_of out/tree.cab | sed 's|^[^\t]*/||' | LC_ALL=C sort)" "7z l -slt, last names"
check_same tree.deb "$(ar tv out/tree.deb | awk '{ print $NF "\tf\t" $3 }' | LC_ALL=C sort)" "ar tv"
check_same tree.tar "$(tar -tvf out/tree.tar | ls_of)" "tar -tv"
check_same tree.tgz "$(tar -tvzf out/tree.tgz | ls_of)" "tar -tvz"
check_same tree.tbz2 "$(tar -tvjf out/tree.tbz2 | ls_of)" "tar -tvj"
check_same tree.txz "$(tar -tvJf out/tree.txz | ls_of)" "tar -tvJ"
check_same tree.cpio "$(cpio -itv --quiet <out/tree.cpio 2>/dev/null | ls_of)" "cpio -itv"
# the package's payload: ./usr and ./usr/share have no entries of their own,
# so velmora is a top-level folder
check_same tree.rpm "$(rpm2cpio out/tree.rpm | cpio -itv --quiet 2>/dev/null | ls_of | sed 's|^\./usr/share/||')" "rpm2cpio | cpio -itv"
# unzip's names (folders end in /)
[ "$(show tree.zip | paths_of | awk -F'\t' '{ print $1 ($2 == "d" ? "/" : "") }' | LC_ALL=C sort)" = "$(unzip -Z1 out/tree.zip | LC_ALL=C sort)" ] ||
  fail "tree.zip: names differ from unzip -Z1"
# the listings hold the tree (a guard against two empty listings agreeing)
show tree.zip | has_match $'^entry\t[0-9]*\t[0-9]*\td\tv1.2\t' || fail "tree.zip: the folder v1.2 is missing"
[ "$(show tree.zip | paths_of | grep -c .)" = 8 ] || fail "tree.zip: not 8 entries"

# zip -D: the files alone at the top level, by their last names
got=$(show flat.zip | awk -F'\t' '$1 == "entry" { print $3, $4, $5, $6 }' | LC_ALL=C sort)
want=$(printf '%s\n' "-1 f Café menu.txt 6" "-1 f empty.dat 0" "-1 f guide.txt 3000" "-1 f notes.md 70000" "-1 f readme.txt 100" | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "flat.zip: $got"
[ "$(show flat.zip | grep '^info')" = $'info\t5\t73106' ] || fail "flat.zip: info"
# the top level of the tree: docs, empty.dat, readme.txt; files 100 bytes
[ "$(show tree.zip | grep '^info')" = $'info\t3\t100' ] || fail "tree.zip: info"

# MSI: every table and stream msiinfo names, decoded as 7-Zip does
got=$(show setup.msi | awk -F'\t' '$1 == "entry" { print $5 }' | LC_ALL=C sort)
# (msiinfo also names empty tables, which have no stream)
tables=$(msiinfo tables out/setup.msi)
for t in $(sed -n 's/^!//p' <<<"$got"); do
  case $t in _Tables|_Columns|_StringData|_StringPool|_Validation) ;;
    *) grep -qx "$t" <<<"$tables" || fail "setup.msi: !$t is no table of msiinfo" ;; esac
done
for t in File Component Directory Feature Media Property; do
  grep -qx "!$t" <<<"$got" || fail "setup.msi: table $t missing"
done
grep -qx data.cab <<<"$got" || fail "setup.msi: stream data.cab missing"
grep -qx '\[5\]SummaryInformation' <<<"$got" || fail "setup.msi: the summary stream"
show setup.msi | has_match $'^entry\t[0-9]*\t-1\tf\tdata.cab\t'"$(7z l -slt out/setup.msi | awk '/^Path = data.cab/{p=1} p && /^Size = /{print $3; exit}')"$'\t' ||
  fail "setup.msi: data.cab size differs from 7z"

# encryption: zip -P lists (names are not encrypted); 7z -mhe asks, and
# with the right password lists what 7z lists (its header decrypted by us:
# libarchive cannot); a wrong one asks again
check_same locked.zip "$(sevenzip_of out/tree.zip)" "7z l -slt of the same tree"
check_same aes.zip "$(sevenzip_of out/aes.zip)" "7z l -slt"
[ "$(show hidden.7z | tail -1)" = password ] || fail "hidden.7z: no password record"
[ "$(show hidden.7z --password nope | tail -1)" = password ] || fail "hidden.7z: no password record with a wrong password"
got=$(show hidden.7z --password secret | paths_of) || fail "hidden.7z: the right password lists nothing"
[ "$got" = "$(sevenzip_of -psecret out/hidden.7z)" ] || fail "hidden.7z: entries differ from 7z l -slt -psecret: $got"

# damage and foreign bytes: the icon frame (exit 1); an empty archive lists nothing
# the cut zip lists some of its first entries (from their local headers)
got=$(show cut.zip | paths_of) || fail "cut.zip: nothing listed"
[ -n "$got" ] || fail "cut.zip: empty listing"
all=$(show tree.zip | paths_of)
while IFS= read -r l; do
  grep -qxF "$l" <<<"$all" || fail "cut.zip: $l is not in the tree"
done <<<"$got"
if show noise.7z >/dev/null 2>&1; then fail "noise.7z: listed"; fi
[ "$(show empty.zip | tail -1)" = $'info\t0\t-' ] || fail "empty.zip: $(show empty.zip | tail -1)"
echo OK
