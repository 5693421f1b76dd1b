#!/bin/bash
# velmora-probe hexfind: every match a Python bytes.find walk finds on an
# image (forward and backward, from a selection, at and across 64 KiB block
# ends), a Cyrillic word in Windows-1251 written by iconv and found without
# case, and unparsable hex text finding nothing.
# usage: probe_hexfind.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
for tool in /usr/bin/python3 iconv; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

img="$scratch/pattern.img"
word=$(printf '\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2' | iconv -f UTF-8 -t CP1251)  # "ПРИВЕТ"
/usr/bin/python3 - "$img" <<'PY'
import sys
size = 640 * 1024
d = bytearray((i * 7 + 3) % 200 for i in range(size))
d[446:510] = bytes(64)  # no partition table: one disk entry
pat = b'\xde\xad\xbe\xef\x42'
for at in (65536 - 5, 2 * 65536 - 2, 3 * 65536 - 1, 300000, size - 5, 1004):
    d[at:at + 5] = pat
open(sys.argv[1], 'wb').write(d)
PY
printf '%s' "$word" > "$scratch/word"
/usr/bin/python3 - "$img" "$scratch/word" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
w = open(sys.argv[2], 'rb').read()
d[400000:400000 + len(w)] = w
lower = w.decode('cp1251').lower().encode('cp1251')
d[500000:500000 + len(lower)] = lower
open(sys.argv[1], 'wb').write(d)
PY

# walk IMAGE PATTERN_HEX FROM BACKWARD COUNT: what F3 from FROM would find.
walk() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read(); p = bytes.fromhex(sys.argv[2]); frm = int(sys.argv[3])
back = sys.argv[4] == '1'; count = int(sys.argv[5])
out = []
while len(out) < count:
    i = d.rfind(p, 0, frm + len(p) - 1) if back else d.find(p, frm)
    if back and i >= frm: i = d.rfind(p, 0, frm + len(p) - 2)
    if i < 0: break
    out.append(i)
    frm = i if back else i + len(p)
for i in out: print('%d\t%d' % (i, len(p)))
PY
}
size=$(stat -c %s "$img")
"$probe" hexfind "$img" 0 --hex "DE AD BE EF 42" --count 20 > "$scratch/got" || check "forward: exit $?"
walk "$img" deadbeef42 0 0 20 > "$scratch/want"
cmp -s "$scratch/got" "$scratch/want" || { check "forward walk differs"; diff "$scratch/got" "$scratch/want" >&2; }
"$probe" hexfind "$img" 0 --hex "DEADBEEF42" --backward --select $((size - 1)) 1 --count 20 > "$scratch/got" || check "backward: exit $?"
walk "$img" deadbeef42 $((size - 1)) 1 20 > "$scratch/want"
cmp -s "$scratch/got" "$scratch/want" || { check "backward walk differs"; diff "$scratch/got" "$scratch/want" >&2; }
# From the selection 1000-1003 the search goes on at 1004.
"$probe" hexfind "$img" 0 --hex "DEADBEEF42" --select 1000 4 > "$scratch/got"
[ "$(cut -f1 "$scratch/got")" = 1004 ] || check "from 1000-1003: got $(cat "$scratch/got"), want 1004"
if command -v grep > /dev/null; then
  LC_ALL=C grep -obUaP '\xde\xad\xbe\xef\x42' "$img" | cut -d: -f1 > "$scratch/grep"
  cut -f1 "$scratch/want" | sort -n > "$scratch/wantsorted"
  sort -n "$scratch/grep" | cmp -s - "$scratch/wantsorted" || check "grep -obUaP finds other offsets"
fi
# The Cyrillic word, without case, in Windows-1251.
"$probe" hexfind "$img" 0 --text "привет" --encoding "Cyrillic (Windows-1251)" --count 5 > "$scratch/got"
printf '400000\t6\n500000\t6\n' | cmp -s - "$scratch/got" || check "Cyrillic without case: $(cat "$scratch/got")"
"$probe" hexfind "$img" 0 --text "привет" --case --encoding "Cyrillic (Windows-1251)" --count 5 > "$scratch/got"
printf '500000\t6\n' | cmp -s - "$scratch/got" || check "Cyrillic with case: $(cat "$scratch/got")"
# Unparsable hex text finds nothing.
"$probe" hexfind "$img" 0 --hex "GG" > "$scratch/got" || check "GG: exit $?"
[ -s "$scratch/got" ] && check "GG found something"
exit $fail
