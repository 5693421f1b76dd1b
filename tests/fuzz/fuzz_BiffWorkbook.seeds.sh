#!/bin/bash
# Seeds: the Workbook streams of the python3-xlwt book and of a book of
# formulas that ssconvert wrote (numbers, text, Boolean and error results).
corpus="$1"
src="$(cd "$(dirname "$0")/../fixtures/office" && pwd)"
[ -x /usr/bin/python3 ] || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$src/make-xls.py" "$tmp/a.xls" || true
/usr/bin/python3 - "$tmp/f.xlsx" <<'PY' && command -v ssconvert >/dev/null && ssconvert "$tmp/f.xlsx" "$tmp/f.xls" >/dev/null 2>&1
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
for r, (k, v) in enumerate([('a', 1000), ('b', 9.5), ('sum', '=B1+B2'), ('text', '=A1&"x"'), ('bool', '=B1>5'), ('err', '=1/0')], 1):
    ws.cell(r, 1, k); ws.cell(r, 2, v)
ws.merge_cells('C1:D2')
wb.save(sys.argv[1])
PY
/usr/bin/python3 - "$tmp" "$corpus" <<'PY' || true
import glob, os, sys
try:
    import olefile
except ImportError:
    sys.exit(0)
for path in glob.glob(sys.argv[1] + "/*.xls"):
    o = olefile.OleFileIO(path)
    open(os.path.join(sys.argv[2], os.path.basename(path) + ".workbook"), "wb").write(o.openstream("Workbook").read())
PY
exit 0
