#!/bin/bash
# velmora-probe preview of web pages and PDFs on a FAT volume filled by
# mtools, read by the preview frames' own readers: a pandoc page's text has
# w3m's words in order and its title; a hand-made page naming local files
# and a loopback listener shows its text and reaches none of them; a
# three-page ghostscript PDF has qpdf's page count, mutool's page sizes and
# information entries; its qpdf-encrypted copy asks for a password, refuses
# a wrong one and opens with the user password; a cut PDF shows nothing.
# usage: probe_preview_docs.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy pandoc w3m gs qpdf mutool /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 PATH=$PATH:/usr/sbin
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
"$probe" --help 2>&1 | has_match "PDFs then" || skip_missing "the probe was built without the window's readers"

printf -- '---\ntitle: Lost notes\n---\n\n# Heading\n\nSome *emphasis* and a [link](http://example.com/).\n\n- first item\n- second item café\n\nСъешь же ещё этих булок.\n' |
    pandoc -s -f markdown -t html -o src/notes.html
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8); s.settimeout(30)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
try:
    c, a = s.accept(); open(sys.argv[2], "w").write("connection\n")
except OSError:
    pass
' port reached &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
for i in $(seq 50); do [ -s port ] && break; sleep 0.1; done
port=$(cat port)
cat > src/hostile.htm <<HTML
<html><head><title>Found page</title><link rel="stylesheet" href="file:///etc/passwd">
<link rel="stylesheet" href="http://127.0.0.1:$port/s.css"></head>
<body><p>Visible words here</p><img src="/dev/zero"><img src="http://127.0.0.1:$port/i.png">
<a href="http://127.0.0.1:$port/next">next page</a></body></html>
HTML
printf '%%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 3 { /n exch def 72 700 moveto (Page ) show n 3 string cvs show\n 0.2 0.4 0.8 setrgbcolor 72 500 200 150 rectfill 0 setgray showpage } for\n' > pages.ps
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=src/pages.pdf \
    -c '[ /Title (Three pages) /Author (Velmora test) /DOCINFO pdfmark' -f pages.ps
qpdf --encrypt user owner 256 -- src/pages.pdf src/locked.pdf
head -c 2000 src/pages.pdf > src/cut.pdf
mkfs.fat -C -F 32 fat.img 65536 > /dev/null
mcopy -i fat.img src/* ::/
show() { "$probe" preview fat.img 0 "$@"; }
field() { awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }

# The pandoc page: its title, and w3m's words in the text in their order.
show notes.html > notes.out || fail "notes.html: exit $?"
head -1 notes.out | has_match "^kind	ptHtml	" || fail "notes.html: not a web page"
[ "$(field title < notes.out)" = "Lost notes" ] || fail "notes.html: title"
w3m -dump -T text/html -I UTF-8 -O UTF-8 src/notes.html > notes.w3m
/usr/bin/python3 - notes.w3m notes.out <<'PY' || fail "notes.html: the text lacks w3m's words"
import re, sys
words = re.findall(r"\w+", open(sys.argv[1], encoding="utf-8").read())
text = [l.split("\t", 1)[1] for l in open(sys.argv[2], encoding="utf-8") if l.startswith("text\t")][0]
text = text.replace("\\n", "\n").replace("\\t", "\t")
pos = 0
for w in words:
    i = text.find(w, pos)
    if i < 0:
        sys.exit("missing " + w)
    pos = i + len(w)
if len(words) < 10:
    sys.exit("too few words")
PY
grep -q "^detail	" notes.out || fail "notes.html: no details"

# The hostile page: shown, nothing it names reached.
show hostile.htm > hostile.out || fail "hostile.htm: exit $?"
[ "$(field title < hostile.out)" = "Found page" ] || fail "hostile.htm: title"
field text < hostile.out | has_match "Visible words here" || fail "hostile.htm: text"
grep -q "root:" hostile.out && fail "hostile.htm: /etc/passwd was read"
sleep 0.2
[ -e reached ] && fail "hostile.htm: the listener was reached"

# The PDF: pages, sizes and information as qpdf and mutool give them.
show pages.pdf > pages.out || fail "pages.pdf: exit $?"
head -1 pages.out | has_match "^kind	ptPDF	" || fail "pages.pdf: not a PDF"
[ "$(field pages < pages.out)" = "$(qpdf --show-npages src/pages.pdf)" ] || fail "pages.pdf: page count"
mutool pages src/pages.pdf | /usr/bin/python3 -c '
import re, sys
boxes = re.findall(r"<MediaBox l=\"([-\d.]+)\" b=\"([-\d.]+)\" r=\"([-\d.]+)\" t=\"([-\d.]+)\"", sys.stdin.read())
ours = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.startswith("page\t")]
assert len(boxes) == len(ours) == 3, (boxes, ours)
for (l, b, r, t), (_, n, w, h) in zip(boxes, ours):
    assert abs(float(r) - float(l) - float(w)) < 0.01 and abs(float(t) - float(b) - float(h)) < 0.01, (n, w, h)
' pages.out || fail "pages.pdf: page sizes differ from mutool's"
mutool info src/pages.pdf | sed -n '/Info object/,$p' | grep -o '/[A-Za-z]*(.[^)]*)' | sed 's|^/||; s|(|=|; s|)$||' > info.mutool
[ "$(wc -l < info.mutool)" -ge 4 ] || fail "pages.pdf: mutool lists no information"
while IFS= read -r line; do
    grep -qxF "info	$line" pages.out || fail "pages.pdf: no info line $line"
done < info.mutool
grep -q "^detail	" pages.out || fail "pages.pdf: no details"

# The encrypted copy: the password panel, a wrong password, the user's.
show locked.pdf > locked.out || fail "locked.pdf: exit $?"
grep -qx "password" locked.out || fail "locked.pdf: no password asked"
echo user > user.pw
show locked.pdf --password wrong > wrong.out || fail "locked.pdf (wrong): exit $?"
[ "$(field password < wrong.out)" = "wrong" ] || fail "locked.pdf: a wrong password passed"
show locked.pdf --password-file user.pw > user.out || fail "locked.pdf (user): exit $?"
[ "$(field pages < user.out)" = 3 ] || fail "locked.pdf: the user password does not open it"
grep -qw "user" user.out && fail "a password was printed"

# A cut PDF: the icon frame (exit 1 after the first record).
if show cut.pdf > cut.out; then fail "cut.pdf: shown"; fi
[ "$(wc -l < cut.out)" = 1 ] || fail "cut.pdf: records after the first"
echo "ok"
