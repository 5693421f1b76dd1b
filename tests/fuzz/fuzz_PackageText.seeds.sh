#!/bin/bash
# Seeds: the XML parts of documents made by python3-docx and python3-odf.
corpus="$1"
[ -x /usr/bin/python3 ] || exit 0
/usr/bin/python3 - "$corpus" <<'PY' || true
import io, sys, zipfile
out = sys.argv[1]
try:
    import docx
    d = docx.Document(); d.add_paragraph("Hello fuzz"); d.core_properties.title = "T"
    b = io.BytesIO(); d.save(b)
    z = zipfile.ZipFile(b)
    for n in ("word/document.xml", "docProps/core.xml", "docProps/app.xml"):
        open(out + "/" + n.replace("/", "_"), "wb").write(z.read(n))
except Exception:
    pass
try:
    from odf.opendocument import OpenDocumentText
    from odf.text import P, Span, S
    t = OpenDocumentText(); p = P(text="Hello "); p.addElement(S(c=3)); p.addElement(Span(text="odf"))
    t.text.addElement(p)
    b = io.BytesIO(); t.save(b)
    z = zipfile.ZipFile(b)
    for n in ("content.xml", "meta.xml"):
        open(out + "/" + n, "wb").write(z.read(n))
except Exception:
    pass
PY
