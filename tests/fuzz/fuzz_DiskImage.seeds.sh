#!/bin/bash
# Seeds for fuzz_DiskImage: ".dsk" images written by the program itself
# (velmora-probe image, compressed and raw chunks), cut to 64 KiB.
#   fuzz_DiskImage.seeds.sh CORPUS PROBE
set -u
corpus=$1 probe=${2:-}
[ -x "$probe" ] || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
{ head -c 70000 /dev/zero; head -c 70000 /dev/urandom; yes velmora | head -c 70000; } > "$tmp/src.img"
"$probe" image "$tmp/src.img" 0 "$tmp/out" --compressed >/dev/null 2>&1 && head -c 65536 "$tmp/out.dsk" > "$corpus/compressed"
