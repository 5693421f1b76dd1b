#!/bin/bash
# velmora-probe preview of documents on a FAT volume filled by mtools: the
# LibreOffice .doc shows the words antiword reads and its summary as
# details; the same file with the FIB's encryption flag set gives the
# password record; a zip named .doc, and a document with no text, show
# nothing; Write and WordPerfect files from the layout scripts and a Palm
# document by txt2pdbdoc show their text and application name.
# usage: probe_preview_document.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
src="$2/tests/fixtures/office"
scratch="$3"
need_tools mkfs.fat mcopy xz antiword wpd2text txt2pdbdoc zip /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
xz -dc "$src/sample.doc.xz" > src/sample.doc
# fEncrypted is bit 8 of the flags word at 0x0A of the FIB, which starts
# the WordDocument stream (the sector holding the magic EC A5).
/usr/bin/python3 - src/sample.doc src/locked.doc <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
fib = next(o for o in range(512, len(b), 512) if b[o:o + 2] == b"\xec\xa5")
b[fib + 0x0B] |= 0x01
open(sys.argv[2], "wb").write(b)
PY
printf 'plain' > src/inner.txt
(cd src && zip -q package.doc inner.txt)
/usr/bin/python3 "$src/make-wri.py" src/sample.wri
/usr/bin/python3 "$src/make-wpd.py" src/sample.wpd
printf 'Palm first line.\nPalm second line.\n' > palm.txt
txt2pdbdoc Palm palm.txt src/sample.pdb >/dev/null
printf '\x31\xbe\x00\x00' > src/empty.wri
head -c 124 /dev/zero >> src/empty.wri
truncate -s 16 src/sample.doc.cut; head -c 2048 src/sample.doc > src/cut.doc
rm -f src/sample.doc.cut inner.txt src/inner.txt
mkfs.fat -C fat.img 4096 >/dev/null
mcopy -i fat.img src/* ::/
show() { "$probe" preview fat.img 0 "$@"; }
field() { awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }

out=$(show sample.doc) || fail "sample.doc: $out"
echo "$out" | head -1 | has_match "^kind	ptDocument	134217728$" || fail "kind: $(echo "$out" | head -1)"
text=$(echo "$out" | field text | sed 's/\\n/ /g; s/\\t/ /g')
want=$(antiword src/sample.doc | tr '|' ' ' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
got=$(echo "$text" | tr -s ' ' ' ' | sed 's/^ //; s/ $//')
[ "$got" = "$want" ] || fail "doc words: [$got] vs antiword [$want]"
echo "$out" | has_match "^detail	.*	Quarterly Report$" || fail "title: $out"
echo "$out" | has_match "^detail	.*	Ann Example$" || fail "author: $out"
echo "$out" | has_match "^detail	.*	Bob Editor$" || fail "last author: $out"

out=$(show locked.doc) || fail "locked.doc: $out"
[ "$(echo "$out" | sed -n 2p)" = "password" ] || fail "locked.doc: $out"
[ "$(echo "$out" | wc -l)" = 2 ] || fail "locked.doc shows more: $out"

for f in package.doc empty.wri cut.doc; do
  if out=$(show $f 2>&1); then fail "$f was shown: $out"; fi
done

out=$(show sample.wri) || fail "sample.wri: $out"
[ "$(echo "$out" | field text)" = 'First Write paragraph with some words.\n\nSecond paragraph after blank lines.\nCafé “quoted” text with a soft hyphen.' ] ||
  fail "wri text: $out"
echo "$out" | has_match "^detail	.*	Windows Write Document$" || fail "wri application: $out"

out=$(show sample.wpd) || fail "sample.wpd: $out"
got=$(echo "$out" | field text | sed 's/\\n/ /g' | tr -s ' ')
want=$(wpd2text src/sample.wpd | tr -s ' \n' '  ' | sed 's/ $//')
[ "$got" = "$want" ] || fail "wpd words: [$got] vs wpd2text [$want]"
echo "$out" | has_match "^detail	.*	WordPerfect Document$" || fail "wpd application: $out"

out=$(show sample.pdb) || fail "sample.pdb: $out"
[ "$(echo "$out" | field text)" = 'Palm first line.\nPalm second line.' ] || fail "pdb text: $out"
echo "$out" | has_match "^detail	.*	Palm Document$" || fail "pdb application: $out"
echo "PASS"
