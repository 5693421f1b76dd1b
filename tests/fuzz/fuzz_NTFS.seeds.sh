#!/bin/bash
# Seeds of fuzz_NTFS: the first records of the $MFT of the committed mkntfs
# volumes, behind the byte that chooses the geometry the target puts
# around them (0: 512-byte sectors, 1: 4096-byte sectors).
#   fuzz_NTFS.seeds.sh CORPUS PROBE
set -uo pipefail
corpus=${1:?usage: fuzz_NTFS.seeds.sh CORPUS PROBE}
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v icat >/dev/null && command -v xz >/dev/null || exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for v in ntfs-s512-c4k:0 ntfs-s4096-c4k:1; do
  name=${v%%:*}
  xz -dc "$root/tests/fixtures/ntfs/$name.img.xz" > "$tmp/v.img" 2>/dev/null || continue
  { printf "\\$(printf '%03o' "${v##*:}")"; icat "$tmp/v.img" 0 2>/dev/null | head -c 65535; } > "$corpus/$name" || true
  rm -f "$tmp/v.img"
done
