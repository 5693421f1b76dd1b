#!/bin/bash
# velmora-probe preview of texts on a FAT volume filled by mtools: a UTF-8
# source converted by iconv to each encoding shows, with --encoding, what
# iconv gives back in UTF-8; detection takes FF FE and FE FF, calls invalid
# UTF-8 ANSI, finds UTF-7, keeps a UTF-8 signature, keeps UTF-8 whose
# 4 096th byte lies inside a sequence, calls a 9 MiB Windows-1251 text
# ANSI; a text over 524 288 bytes shows its first 524 288.
# usage: probe_preview_text.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools mkfs.fat mcopy iconv /usr/bin/python3
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src"
cd "$scratch"
latin='Café crème brûlée, naïve façade; Ça va? Übermaß ñandú.'
central='Zażółć gęślą jaźń. Příliš žluťoučký kůň úpěl ďábelské ódy.'
cyrillic='Съешь же ещё этих мягких французских булок, да выпей чаю.'
ukrainian='Їжак і ґава: є ще "так" - ні. Съешь же этих булок.'
greek='Ξεσκεπάζω την ψυχοφθόρα βδελυγμία, αλλά όχι.'
# name on the volume, iconv encoding, the probe's encoding name, sample
cases=(
  "w1252.txt WINDOWS-1252 Windows-1252 latin"
  "w1250.txt WINDOWS-1250 Windows-1250 central"
  "w1251.txt WINDOWS-1251 Windows-1251 cyrillic"
  "ibm437.txt IBM437 437 latin"
  "ibm850.txt IBM850 IBM-850 latin"
  "ibm866.txt IBM866 IBM-866 cyrillic"
  "koi8r.txt KOI8-R KOI8-R cyrillic"
  "koi8u.txt KOI8-U KOI8-U ukrainian"
  "iso1.txt ISO-8859-1 20 latin"
  "iso2.txt ISO-8859-2 28592 central"
  "iso5.txt ISO-8859-5 28595 cyrillic"
  "iso7.txt ISO-8859-7 28597 greek"
  "macroman.txt MACINTOSH MacRoman latin"
  "ibm037.txt IBM037 37 latin"
  "ibm500.txt IBM500 500 latin"
  "utf16le.txt UTF-16LE UTF-16 all"
  "utf16be.txt UTF-16BE UTF-16-Big-Endian all"
  "utf7.txt UTF-7 UTF-7 all"
)
for c in "${cases[@]}"; do
  set -- $c
  case $4 in
    latin) text=$latin ;; central) text=$central ;; cyrillic) text=$cyrillic ;;
    ukrainian) text=$ukrainian ;; greek) text=$greek ;;
    all) text="$latin - $cyrillic - $greek" ;;
  esac
  sample=$(printf '%s\nline two\tand a tab\n%s\n' "$text" "$text")
  case $2 in
    UTF-16LE|UTF-16BE) printf '\xef\xbb\xbf%s\n' "$sample" | iconv -f UTF-8 -t "$2" >"src/$1" ;;
    *) printf '%s\n' "$sample" | iconv -f UTF-8 -t "$2" >"src/$1" ;;
  esac
done
/usr/bin/python3 - src <<'PY'
import sys, os
d = sys.argv[1]
open(os.path.join(d, "bom8.txt"), "wb").write("\ufeffsigned text".encode())
# the detection read ends inside a three-byte sequence
open(os.path.join(d, "cut4096.txt"), "wb").write(b"a" * 4094 + "€ and more text".encode() * 3)
open(os.path.join(d, "big1251.txt"), "wb").write(("Съешь же ещё этих булок\n" * 420000).encode("cp1251")[:9 << 20])
open(os.path.join(d, "long.txt"), "wb").write(b"0123456789abcdef" * 40000)
PY
truncate -s 48M fat.img
mkfs.fat -F 32 fat.img >/dev/null
mcopy -i fat.img src/* ::/
show() { "$probe" preview fat.img 0 "$@"; }
# the text record, unescaped
text_of() { /usr/bin/python3 -c '
import sys
for line in sys.stdin.buffer:
    f = line.rstrip(b"\n").split(b"\t")
    if f[0] == b"text":
        s = f[1].decode("utf-8", "surrogateescape"); out = []; i = 0
        while i < len(s):
            if s[i] == "\\":
                n = s[i + 1]
                if n == "x": out.append(chr(int(s[i + 2:i + 4], 16))); i += 4; continue
                out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[n]); i += 2; continue
            out.append(s[i]); i += 1
        sys.stdout.buffer.write("".join(out).encode("utf-8", "surrogateescape"))
'; }
for c in "${cases[@]}"; do
  set -- $c
  name=${3//-Big-Endian/ Big Endian}
  [ "$name" = 20 ] && name="ISO 8859-1"
  out=$(show "$1" --encoding "$name") || fail "$1: preview failed"
  grep -q "^kind	ptText	8388608$" <<<"$out" || fail "$1: kind record: $out"
  # iconv's UTF-16 reading drops the byte-order mark as the preview does
  from=$2; case $2 in UTF-16LE|UTF-16BE) from=UTF-16 ;; esac
  want=$(iconv -f "$from" -t UTF-8 "src/$1" | od -An -tx1)
  got=$(text_of <<<"$out" | od -An -tx1)
  [ "$want" = "$got" ] || fail "$1 in $name: $(text_of <<<"$out")"
done
detected() { show "$1" | awk -F'\t' '$1 == "encoding" { print $2 }'; }
check_detect() { local got; got=$(detected "$1"); [ "$got" = "$2" ] || fail "$1 detected as '$got', not '$2'"; }
check_detect utf16le.txt "Unicode (UTF-16)"
check_detect utf16be.txt "Unicode (UTF-16 Big Endian)"
check_detect w1251.txt "ANSI (Windows)"
check_detect koi8r.txt "ANSI (Windows)"
check_detect utf7.txt "Unicode (UTF-7)"
check_detect bom8.txt "Unicode (UTF-8)"
check_detect cut4096.txt "Unicode (UTF-8)"
check_detect big1251.txt "ANSI (Windows)"
[ "$(show bom8.txt | text_of | head -c 3 | od -An -tx1)" = " ef bb bf" ] || fail "the UTF-8 signature is not kept"
[ "$(show long.txt | text_of | wc -c)" = 524288 ] || fail "long.txt does not show its first 524288 bytes"
show long.txt | has_match "^detail	Characters	524,288$" || fail "details of long.txt: $(show long.txt | grep detail)"
echo OK
