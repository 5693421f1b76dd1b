#!/bin/bash
# velmora-probe preview of package documents and workbooks on a FAT volume
# filled by mtools: a python3-docx document and python3-odf text,
# spreadsheet and presentation give their text (the words python3-docx and
# odt2txt read) and summary; a python3-openpyxl workbook its tabs with the
# second active and its cells; the same workbook encrypted by the agile
# script the password record, "wrong" for a wrong password, the sheets for
# the right one.
# usage: probe_preview_packages.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
src="$2/tests/fixtures/office"
scratch="$3"
need_tools mkfs.fat mcopy odt2txt /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
/usr/bin/python3 "$src/make-packages.py" src
/usr/bin/python3 "$src/encrypt-agile.py" src/book.xlsx right src/locked.xlsx
mkfs.fat -C fat.img 4096 >/dev/null
mcopy -i fat.img src/* ::/
show() { "$probe" preview fat.img 0 "$@"; }
# The characters that are not blanks (the peers space words their own way).
visible() { grep -v '^=*$' | tr -d ' \t\n'; }
text_of() { awk -F'\t' '$1 == "text" { print $2 }' | sed 's/\\n/\n/g; s/\\t/\t/g'; }

out=$(show sample.docx) || fail "sample.docx: $out"
want=$(/usr/bin/python3 -c "
import docx, sys
d = docx.Document(sys.argv[1])
for b in d.element.body.iter():
    if b.tag.endswith('}t') and b.text: print(b.text)" src/sample.docx | visible)
[ "$(echo "$out" | text_of | visible)" = "$want" ] || fail "docx text: $out"
echo "$out" | has_match "^detail	.*	Package Report$" || fail "docx title: $out"
echo "$out" | has_match "^detail	.*	Ann Example$" || fail "docx author: $out"

for f in sample.odt sample.ods sample.odp; do
  out=$(show $f) || fail "$f: $out"
  [ "$(echo "$out" | text_of | visible)" = "$(odt2txt src/$f | visible)" ] || fail "$f text: $out"
done
show sample.odt | has_match "^detail	.*	OpenOffice Document$" || fail "odt application"
show sample.odt | has_match "^detail	.*	Open Text$" || fail "odt title"

out=$(show book.xlsx) || fail "book.xlsx: $out"
[ "$(echo "$out" | grep '^sheet')" = "$(printf 'sheet\t0\tEmpty\nsheet\t1\tData\t*\nsheet\t2\tNotes')" ] ||
  fail "sheets: $out"
echo "$out" | has_match "^cell	1	1	1	2021-03-04$" || fail "date cell: $out"
echo "$out" | has_match "^cell	1	3	1	2024-02-29 13:45$" || fail "date-time cell: $out"
echo "$out" | has_match "^detail	.*	Microsoft Excel$" || fail "application: $out"

[ "$(show locked.xlsx | sed -n 2p)" = "password" ] || fail "locked.xlsx"
[ "$(show locked.xlsx --password nope | sed -n 2p)" = "password	wrong" ] || fail "locked.xlsx wrong"
out=$(show locked.xlsx --password right) || fail "locked.xlsx right: $out"
[ "$(echo "$out" | grep '^sheet')" = "$(printf 'sheet\t0\tEmpty\nsheet\t1\tData\t*\nsheet\t2\tNotes')" ] ||
  fail "locked sheets: $out"
echo "PASS"
