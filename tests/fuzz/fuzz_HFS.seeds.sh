#!/bin/bash
# Seeds for fuzz_HFS: small volumes made by the test formatter (H+ and HX,
# 512-byte and 4096-byte blocks), and the macOS-made dfvfs volume's first
# MiB when the fixtures are there.
#   fuzz_HFS.seeds.sh CORPUS
set -u
corpus=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for spec in "4096 -" "512 --hx"; do
  set -- $spec
  extra=(); [ "$2" = - ] || extra=("$2")
  /usr/bin/python3 "$here/../fixtures/hfs/mkhfs.py" "$tmp/v.img" 1 --block "$1" "${extra[@]}" 2>/dev/null || continue
  cp "$tmp/v.img" "$corpus/mkhfs-$1$2"
done
fx=${VELMORA_FIXTURES_DIR:-$here/../../../shared/fixtures}
[ -f "$fx/dfvfs/hfsplus.raw.xz" ] && xz -dc "$fx/dfvfs/hfsplus.raw.xz" | head -c 1048576 > "$corpus/dfvfs-hfsplus"
exit 0
