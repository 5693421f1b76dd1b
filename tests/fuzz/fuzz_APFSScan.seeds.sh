#!/bin/bash
# Seeds for fuzz_APFSScan: 64 KiB pieces of dfvfs/apfs.raw (the fuzzer's
# input cap): its start (container superblock, checkpoint area, object
# maps) and its tree blocks (volume superblock, file-system leaves).
#   fuzz_APFSScan.seeds.sh CORPUS
set -u
corpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${VELMORA_FIXTURES_DIR:-$root/../shared/fixtures}"
src="$fixtures/dfvfs/apfs.raw.xz"
[ -f "$src" ] || exit 0
xz -dc "$src" | head -c 65536 > "$corpus/apfs-head"
for at in 80 96; do
  xz -dc "$src" | tail -c +$((at * 4096 + 1)) | head -c 65536 > "$corpus/apfs-trees-$at"
done
exit 0
