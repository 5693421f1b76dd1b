#!/bin/bash
# Seeds for fuzz_RtfText: RTF written by pandoc and texts in a few encodings.
#   fuzz_RtfText.seeds.sh CORPUS
set -u
corpus=$1
printf 'Caf\xc3\xa9 **bold** *italic* \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n' >"$corpus/utf8.txt"
command -v pandoc >/dev/null && pandoc -s -t rtf -f markdown "$corpus/utf8.txt" -o "$corpus/a.rtf" 2>/dev/null
iconv -f UTF-8 -t UTF-16 "$corpus/utf8.txt" >"$corpus/utf16.txt" 2>/dev/null
iconv -f UTF-8 -t UTF-7 "$corpus/utf8.txt" >"$corpus/utf7.txt" 2>/dev/null
iconv -f UTF-8 -t KOI8-R//TRANSLIT "$corpus/utf8.txt" >"$corpus/koi8.txt" 2>/dev/null
printf '{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 X;}}{\\colortbl;\\red1\\green2\\blue3;}{\\pict\\bin3 abc}\\u1046?\\'"'"'e9\\par}' >"$corpus/hand.rtf"
exit 0
