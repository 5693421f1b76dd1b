#!/bin/bash
# Seeds: the worksheet, shared strings and styles parts of a workbook made
# by python3-openpyxl (merged cells, dates, bold and fill); hostile sheets
# whose far cells, merges and claimed range span the whole sheet.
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
ns='xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
cells='<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
printf '<worksheet %s><sheetData>%s<row r="1048576"><c r="XFD1048576"><v>1</v></c></row></sheetData></worksheet>' "$ns" "$cells" > "$corpus/corners.xml"
printf '<worksheet %s><sheetData>%s<row r="5000"><c r="AZ5000" s="1"/></row></sheetData><mergeCells count="1"><mergeCell ref="A1:XFD1048576"/></mergeCells></worksheet>' "$ns" "$cells" > "$corpus/merged.xml"
printf '<worksheet %s><dimension ref="A1:XFD1048576"/><sheetData>%s<row r="2"><c r="B2"><f>A1*2</f></c></row></sheetData></worksheet>' "$ns" "$cells" > "$corpus/claimed.xml"
