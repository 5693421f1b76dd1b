#!/bin/bash
# Seeds of fuzz_NTFSScan: the boot sector and first $MFT records of a
# committed mkntfs volume, its total sectors cut to fit the fuzzed disk
# (21000 sectors), and the same records without the boot sector.
#   fuzz_NTFSScan.seeds.sh CORPUS PROBE
set -uo pipefail
corpus=${1:?usage: fuzz_NTFSScan.seeds.sh CORPUS PROBE}
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v xz >/dev/null || exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ xz -dc "$root/tests/fixtures/ntfs/ntfs-s512-c4k.img.xz" 2>/dev/null || true; } | head -c 65536 > "$tmp/head"
[ -s "$tmp/head" ] || exit 0
/usr/bin/python3 - "$tmp/head" "$corpus" <<'PY' || true
import struct, sys
head = bytearray(open(sys.argv[1], "rb").read())
head[40:48] = struct.pack("<q", 21000)
open(sys.argv[2] + "/ntfs-scan-boot", "wb").write(head)
head[0:512] = bytes(512)
open(sys.argv[2] + "/ntfs-scan-noboot", "wb").write(head)
PY
exit 0
