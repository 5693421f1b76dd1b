#!/bin/bash
# Seeds for fuzz_ReFSScan: Windows' real container, object and root pages
# one after the other (the container page names its own block, the others
# are leaves of other tables), the real volume header, and the mutations
# of refs_mutations.py.
#   fuzz_ReFSScan.seeds.sh CORPUS
set -u
corpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${VELMORA_FIXTURES_DIR:-$root/../shared/fixtures}"
# Hostile mutations (bit flips, extreme fields, loops, fan-out) of the
# seeds' own built pages and of the real ones.
real=()
for f in "$fixtures"/refs-forensic/refs_v314_*.bin.xz; do
  [ -f "$f" ] || continue
  xz -dc "$f" > "$corpus/.real-$(basename "$f" .bin.xz)" && real+=("$corpus/.real-$(basename "$f" .bin.xz)")
done
/usr/bin/python3 "$root/tests/fuzz/refs_mutations.py" "$corpus" "${real[@]}"
rm -f "$corpus"/.real-*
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
