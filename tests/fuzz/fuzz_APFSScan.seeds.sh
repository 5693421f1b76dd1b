#!/bin/bash
# Seeds for fuzz_APFSScan: the first 256 KiB of dfvfs/apfs.raw (superblocks,
# object maps, tree leaves), and a stretch of it from its tree blocks.
#   fuzz_APFSScan.seeds.sh CORPUS
set -u
corpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${VELMORA_FIXTURES_DIR:-$root/../shared/fixtures}"
src="$fixtures/dfvfs/apfs.raw.xz"
[ -f "$src" ] || exit 0
xz -dc "$src" | head -c 262144 > "$corpus/apfs-head"
xz -dc "$src" | tail -c +$((80 * 4096 + 1)) | head -c $((40 * 4096)) > "$corpus/apfs-trees"
exit 0
