#!/bin/bash
# Seeds: the worksheet, shared strings and styles parts of a workbook made
# by python3-openpyxl (merged cells, dates, bold and fill).
corpus="$1"
[ -x /usr/bin/python3 ] || exit 0
/usr/bin/python3 - "$corpus" <<'PY' || true
import datetime, io, sys, zipfile
try:
    import openpyxl
    from openpyxl.styles import Font, PatternFill
except ImportError:
    sys.exit(0)
wb = openpyxl.Workbook(); ws = wb.active
ws["A1"] = "Head"; ws["A1"].font = Font(bold=True); ws["B2"] = datetime.date(2021, 3, 4)
ws["C3"] = 3.25; ws["C3"].fill = PatternFill("solid", fgColor="FFFF00"); ws.merge_cells("A4:C5")
ws.column_dimensions["A"].width = 30
b = io.BytesIO(); wb.save(b)
z = zipfile.ZipFile(b)
for n in z.namelist():
    if n.endswith(".xml") and ("sheet" in n or "styles" in n or "sharedStrings" in n):
        open(sys.argv[1] + "/" + n.replace("/", "_"), "wb").write(z.read(n))
PY
