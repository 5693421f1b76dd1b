#!/bin/bash
# Seeds: the WordDocument and 1Table streams of the LibreOffice .doc
# fixture (length-prefixed), its summary streams, and a Write file.
corpus="$1"
src="$(cd "$(dirname "$0")/../fixtures/office" && pwd)"
command -v xz >/dev/null && [ -x /usr/bin/python3 ] || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
xz -dc "$src/sample.doc.xz" > "$tmp/s.doc"
/usr/bin/python3 - "$tmp/s.doc" "$corpus" <<'PY' || true
import struct, sys
try:
    import olefile
except ImportError:
    sys.exit(0)
o = olefile.OleFileIO(sys.argv[1])
w, t = o.openstream("WordDocument").read(), o.openstream("1Table").read()
open(sys.argv[2] + "/word", "wb").write(struct.pack("<I", len(w)) + w + t)
s, d = o.openstream("\x05SummaryInformation").read(), o.openstream("\x05DocumentSummaryInformation").read()
open(sys.argv[2] + "/summary", "wb").write(struct.pack("<I", len(s)) + s + d)
PY
/usr/bin/python3 "$src/make-wri.py" "$corpus/write" || true
