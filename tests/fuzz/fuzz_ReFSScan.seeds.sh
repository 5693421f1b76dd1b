#!/bin/bash
# Seeds for fuzz_ReFSScan: Windows' real container, object and root pages
# one after the other (the container page names its own block, the others
# are leaves of other tables), and the real volume header.
#   fuzz_ReFSScan.seeds.sh CORPUS
set -u
corpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${VELMORA_FIXTURES_DIR:-$root/../shared/fixtures}"
[ -d "$fixtures/refs-forensic" ] || exit 0
cont="$fixtures/refs-forensic/refs_v314_container_tree_page.bin.xz"
objs="$fixtures/refs-forensic/refs_v314_object_table_0x600.bin.xz"
rootp="$fixtures/refs-forensic/refs_v314_dir_0x600_root.bin.xz"
if [ -f "$cont" ] && [ -f "$objs" ] && [ -f "$rootp" ]; then
  { xz -dc "$cont"; xz -dc "$objs"; xz -dc "$rootp"; } > "$corpus/three-pages"
  { head -c 4096 /dev/zero; xz -dc "$rootp"; xz -dc "$cont"; } > "$corpus/unaligned"
fi
[ -f "$fixtures/refs-forensic/refs_boot_superblock.bin.xz" ] &&
  xz -dc "$fixtures/refs-forensic/refs_boot_superblock.bin.xz" | head -c 512 > "$corpus/header"
exit 0
