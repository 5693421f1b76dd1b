#!/bin/bash
# velmora-probe hex: rows of the hex view compared with xxd for the same
# bytes of the image (or of icat's output for a found file), the character
# column with Python's decoding in that code page after the view's
# replacement rules; the sample, and FAT volumes by mkfs.fat at 512 and 4096
# bytes per sector.
# usage: probe_hex.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
for tool in xxd /usr/bin/python3 mkfs.fat mcopy; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# compare.py DATAFILE START SIZE BPS CODEC PROBE_OUTPUT
# START: the data offset of the first printed row; SIZE: the data's size.
cat > "$scratch/compare.py" <<'PY'
import subprocess, sys
data_file, start, size, bps, codec = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[6], encoding='utf-8') if l.strip()]
digits = max(8, len('%X' % size)) if size else 0
digits += digits % 2
def unescape(t):
    out, i = '', 0
    b = t.encode()
    res = bytearray()
    while i < len(b):
        if b[i] == 0x5C and i + 1 < len(b):
            n = chr(b[i + 1])
            if n == '\\': res += b'\\'; i += 2; continue
            if n == 't': res += b'\t'; i += 2; continue
            if n == 'n': res += b'\n'; i += 2; continue
            if n == 'r': res += b'\r'; i += 2; continue
            if n == 'x': res.append(int(b[i+2:i+4], 16)); i += 4; continue
        res.append(b[i]); i += 1
    return res.decode('utf-8')
def shown(c):
    o = ord(c)
    if o in (9, 30, 31, 152) or o < 32 or 0x80 <= o <= 0x9F:
        return '.'
    return c
def chars(bs, row_bytes, next_byte):
    if codec in ('utf-16-le', 'utf-16-be'):
        out = ''
        for j in range(0, len(bs) - 1, 2):
            out += shown(bs[j:j+2].decode(codec))
        return out
    out = ''
    for j, b in enumerate(bs):
        if codec == 'cp1252-raw':
            # The fixed dots see the raw byte; the rest is the code page's.
            if b in (9, 30, 31, 152) or b < 32:
                out += '.'; continue
            try: c = bytes([b]).decode('cp1252')
            except UnicodeDecodeError: c = '.'
            c = shown(c)
        elif codec == 'utf-8':
            pair = bytes([b]) + (bs[j+1:j+2] if j + 1 < len(bs) else next_byte)
            c = pair.decode('utf-8', errors='replace')[0]
            if c == '\ufffd': c = ' '
        else:
            # Bytes Python leaves undefined map to C1 controls in Windows'
            # tables (and ICU's), which the view shows as ".".
            try: c = bytes([b]).decode(codec)
            except UnicodeDecodeError: c = '.'
        out += shown(c)
    return out
bad = 0
expected_rows = 0
for n, r in enumerate(rows):
    off = start + 16 * n
    want = subprocess.run(['xxd', '-u', '-g1', '-s', str(off), '-l', '16', data_file],
                          capture_output=True, text=True).stdout
    cells = want.split(':', 1)[1].split('  ')[0].split() if want else []
    with open(data_file, 'rb') as f:
        f.seek(off); bs = f.read(16); nxt = f.read(1)
    want_cells = ' '.join(cells[:8]) + ('  ' + ' '.join(cells[8:]) if len(cells) > 8 else '')
    want_off = '%0*X' % (digits, off)
    line = 's' if bps and bps % 16 == 0 and size >= 700 and (off // 16 + 1) % (bps // 16) == 0 else '-'
    got = rows[n]
    if got[0] != want_off or got[1] != want_cells or unescape(got[2]) != chars(bs, 16, nxt) or got[3] != line:
        print('row %d differs:\n got  %r\n want %r' % (n, got, [want_off, want_cells, chars(bs, 16, nxt), line]))
        bad = 1
if not rows:
    print('no rows'); bad = 1
sys.exit(bad)
PY
compare() { /usr/bin/python3 "$scratch/compare.py" "$@"; }

# hex IMAGE DRIVE BYTE ROWS DATAFILE DATASTART SIZE BPS CODEC [probe options...]
run() {
  local img="$1" drive="$2" byte="$3" rows="$4" datafile="$5" size="$6" bps="$7" codec="$8"
  shift 8
  local top=$((byte / 16 * 16))
  [ "$top" -gt $(( (size - 1) / 16 * 16 )) ] && top=$(( (size - 1) / 16 * 16 ))
  "$probe" hex "$img" "$drive" "$byte" "$rows" "$@" > "$scratch/out" 2> "$scratch/err" || { check "hex $img $drive $byte $*: exit $?"; cat "$scratch/err" >&2; return; }
  compare "$datafile" "$top" "$size" "$bps" "$codec" "$scratch/out" || check "hex $img $drive $byte $rows $*"
}

# FAT volumes made by mkfs.fat at 512 and 4096 bytes per sector, holding a
# text in several code pages.
printf 'Hello, world! \xe9t\xe9 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ~ \x01\x09\x98 end\r\n' > "$scratch/HELLO.TXT"
for bps in 512 4096; do
  img="$scratch/fat$bps.img"
  rm -f "$img"
  mkfs.fat -C -S "$bps" "$img" 8192 > /dev/null || { check "mkfs.fat -S $bps"; continue; }
  mcopy -i "$img" "$scratch/HELLO.TXT" ::HELLO.TXT || check "mcopy $bps"
  size=$(stat -c %s "$img")
  # Offset 0, across a sector boundary, the last row, past the end.
  run "$img" 0 0 40 "$img" "$size" "$bps" cp1252-raw
  run "$img" 0 $((bps - 48)) 6 "$img" "$size" "$bps" cp1252-raw
  run "$img" 0 $((size - 16)) 4 "$img" "$size" "$bps" cp1252-raw
  run "$img" 0 $((size + 1000)) 4 "$img" "$size" "$bps" cp1252-raw
  # The text's bytes as a found file, in each code page.
  if command -v icat > /dev/null; then
    inode=$(fls "$img" | sed -n 's/^r\/r \([0-9]*\):\tHELLO.TXT$/\1/p')
    icat "$img" "$inode" > "$scratch/hello.icat"
    fsize=$(stat -c %s "$scratch/hello.icat")
    # The found path as list prints it (the case of the name is the analyser's).
    name=$("$probe" list "$img" 0 2> /dev/null | awk -F'\t' '$3 == "f" { print $7; exit }')
    for pair in "cp1252:Western European (Windows-1252)" "cp437:Inited States (US OEM)" \
                "cp866:Cyrillic (IBM-866)" "koi8_r:Cyrillic (KOI8-R)" "cp1251:Cyrillic (Windows-1251)" \
                "iso8859_5:Cyrillic (ISO 8859-5)" "cp037:IBM EBCDIC (US-Canada)" "utf-8:Unicode (UTF-8)" \
                "utf-16-le:Unicode (UTF-16)" "utf-16-be:Unicode (UTF-16 Big Endian)"; do
      run "$img" 0 0 8 "$scratch/hello.icat" "$fsize" "$bps" "${pair%%:*}" --path "$name" --encoding "${pair#*:}"
    done
    run "$img" 0 0 8 "$scratch/hello.icat" "$fsize" "$bps" cp1252-raw --path "$name"
  fi
done

# The bundled sample: the disk and its FAT32 volume from its own first sector.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ]; then
  size=$(stat -c %s "$sample")
  run "$sample" 0 0 40 "$sample" "$size" 512 cp1252-raw
  dd if="$sample" of="$scratch/volume" bs=512 skip=2048 count=4096 status=none
  run "$sample" 1 480 70 "$scratch/volume" 125829120 512 cp1252-raw
fi

# An image cut short by truncate: the found file's bytes past the cut are
# unreadable and show as "??", the bytes before it as xxd shows them.
img="$scratch/cut.img"
rm -f "$img"
if mkfs.fat -C "$img" 8192 > /dev/null 2>&1; then
  head -c 6000000 /dev/urandom > "$scratch/BIG.BIN"
  mcopy -i "$img" "$scratch/BIG.BIN" ::BIG.BIN || check "mcopy BIG.BIN"
  truncate -s 4M "$img"
  name=$("$probe" list "$img" 0 2> /dev/null | awk -F'\t' '$3 == "f" { print $7; exit }')
  "$probe" hex "$img" 0 5000000 2 --path "$name" > "$scratch/out" || check "cut image: exit $?"
  [ "$(cut -f2 "$scratch/out" | head -n 1)" = "?? ?? ?? ?? ?? ?? ?? ??  ?? ?? ?? ?? ?? ?? ?? ??" ] ||
    check "cut image: past the cut is not unreadable: $(head -n 1 "$scratch/out")"
  "$probe" hex "$img" 0 0 4 --path "$name" > "$scratch/out" || check "cut image start: exit $?"
  compare "$scratch/BIG.BIN" 0 6000000 512 cp1252-raw "$scratch/out" || check "cut image: the start differs from xxd"
fi

# Usage errors.
"$probe" hex "$scratch/fat512.img" 0 0 > /dev/null 2>&1; [ $? = 2 ] || check "three arguments: want exit 2"
"$probe" hex "$scratch/fat512.img" 0 0 1 --encoding Klingon > /dev/null 2>&1; [ $? = 2 ] || check "unknown encoding: want exit 2"
exit $fail
