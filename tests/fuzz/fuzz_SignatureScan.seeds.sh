#!/bin/bash
# Seeds for fuzz_SignatureScan: sector runs holding real files of a few
# types (a ZIP written by Python, a PDF, a PNG and a BMP header) between
# zero sectors.
#   fuzz_SignatureScan.seeds.sh CORPUS
set -u
corpus=$1
/usr/bin/python3 - "$corpus" <<'PY' 2>/dev/null || exit 0
import io, struct, sys, zipfile, zlib
out = sys.argv[1]
z = io.BytesIO()
with zipfile.ZipFile(z, "w") as f:
    f.writestr("a.txt", "velmora " * 200)
pdf = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"
raw = b"\x00\x00\x00\x00"
png = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
       + b"\0\0\0\0" + struct.pack(">I", len(zlib.compress(raw))) + b"IDAT" + zlib.compress(raw) + b"\0\0\0\0"
       + b"\0\0\0\0IEND\xaeB`\x82")
bmp = b"BM" + struct.pack("<IHHI", 1078, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 16, 16, 1, 8, 0, 1024, 0, 0, 0, 0)
pad = lambda b: b + bytes(-len(b) % 512)
open(out + "/mixed", "wb").write(bytes(512) + pad(z.getvalue()) + pad(pdf) + bytes(1024) + pad(png) + pad(bmp))
PY
