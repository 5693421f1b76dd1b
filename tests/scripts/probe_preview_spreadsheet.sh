#!/bin/bash
# velmora-probe preview of workbooks on a FAT volume filled by mtools: a
# python3-xlwt workbook lists its three sheets with the second active and
# its active sheet's cells as ssconvert's CSV of it gives them; a package
# encrypted by the agile script gives the password record, "wrong" with a
# wrong --password; a text named .xls shows nothing.
# usage: probe_preview_spreadsheet.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
src="$2/tests/fixtures/office"
scratch="$3"
need_tools mkfs.fat mcopy ssconvert zip /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
/usr/bin/python3 "$src/make-xls.py" src/book.xls
seq 1 100 > numbers.txt
zip -q plain.zip numbers.txt
/usr/bin/python3 "$src/encrypt-agile.py" plain.zip secret src/locked.xlsx
printf 'not a workbook at all' > src/text.xls
mkfs.fat -C fat.img 4096 >/dev/null
mcopy -i fat.img src/* ::/
show() { "$probe" preview fat.img 0 "$@"; }

out=$(show book.xls) || fail "book.xls: $out"
[ "$(echo "$out" | head -1)" = "kind	ptSpreadsheet	67108864" ] || fail "kind: $out"
[ "$(echo "$out" | grep '^sheet')" = "$(printf 'sheet\t0\tEmpty\nsheet\t1\tData\t*\nsheet\t2\tNotes')" ] ||
  fail "sheets: $out"
ssconvert -S src/book.xls sheet.csv >/dev/null 2>&1
# The CSV's non-empty cells as "row column text" lines; ssconvert's dates
# (2021/03/04) in FreeXL's form (2021-03-04).
want=$(/usr/bin/python3 - sheet.csv.1 <<'PY'
import csv, re, sys
for r, row in enumerate(csv.reader(open(sys.argv[1], encoding="utf-8"))):
    for c, v in enumerate(row):
        if v:
            print(r, c, re.sub(r"^(\d{4})/(\d\d)/(\d\d)$", r"\1-\2-\3", v))
PY
)
got=$(echo "$out" | awk -F'\t' '$1 == "cell" && $2 == 1 { print $3, $4, $5 }')
[ "$got" = "$want" ] || fail "cells: [$got] vs ssconvert [$want]"
echo "$out" | grep -q "^detail	.*	Microsoft Excel 97-2003$" || fail "application: $out"

out=$(show locked.xlsx) || fail "locked.xlsx: $out"
[ "$(echo "$out" | sed -n 2p)" = "password" ] || fail "locked.xlsx: $out"
out=$(show locked.xlsx --password nope) || fail "locked.xlsx wrong: $out"
[ "$(echo "$out" | sed -n 2p)" = "password	wrong" ] || fail "locked.xlsx wrong: $out"

if out=$(show text.xls 2>&1); then fail "text.xls was shown: $out"; fi
echo "PASS"
