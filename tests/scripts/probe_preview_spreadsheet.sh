#!/bin/bash
# velmora-probe preview of workbooks on a FAT volume filled by mtools: a
# python3-xlwt workbook lists its three sheets with the second active and
# its active sheet's cells as ssconvert's CSV of it gives them; a package
# encrypted by the agile script gives the password record, "wrong" with a
# wrong --password; formula cells of an xls by ssconvert show their stored
# results as ssconvert -S gives them; a text named .xls shows nothing.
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
# Formulas: python3-openpyxl writes them without results, ssconvert's xls
# stores each result (number, text, Boolean, error).
/usr/bin/python3 - formulas.xlsx <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
for r, (k, v) in enumerate([('a', 1000), ('b', 9.5), ('sum', '=B1+B2'), ('text', '=A1&"x"'), ('bool', '=B1>5'), ('err', '=1/0')], 1):
    ws.cell(r, 1, k); ws.cell(r, 2, v)
wb.save(sys.argv[1])
PY
ssconvert formulas.xlsx src/formulas.xls >/dev/null 2>&1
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
echo "$out" | has_match "^detail	.*	Microsoft Excel 97-2003$" || fail "application: $out"

out=$(show formulas.xls) || fail "formulas.xls: $out"
ssconvert -S src/formulas.xls formulas.csv >/dev/null 2>&1
want=$(/usr/bin/python3 - formulas.csv.0 <<'PY'
import csv, sys
for r, row in enumerate(csv.reader(open(sys.argv[1], encoding="utf-8"))):
    for c, v in enumerate(row):
        if v:
            print(r, c, v)
PY
)
got=$(echo "$out" | awk -F'\t' '$1 == "cell" && $2 == 0 { print $3, $4, $5 }')
[ "$got" = "$want" ] || fail "formulas: [$got] vs ssconvert [$want]"
grep -qx "2 1 1009.5" <<<"$got" || fail "formulas: no 1009.5: $got"

out=$(show locked.xlsx) || fail "locked.xlsx: $out"
[ "$(echo "$out" | sed -n 2p)" = "password" ] || fail "locked.xlsx: $out"
out=$(show locked.xlsx --password nope) || fail "locked.xlsx wrong: $out"
[ "$(echo "$out" | sed -n 2p)" = "password	wrong" ] || fail "locked.xlsx wrong: $out"

if out=$(show text.xls 2>&1); then fail "text.xls was shown: $out"; fi
echo "PASS"
