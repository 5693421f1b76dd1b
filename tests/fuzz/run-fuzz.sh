#!/bin/bash
# Builds the libFuzzer targets with clang (ASan and UBSan, the engine
# instrumented for coverage) into build-fuzz/ and runs each for a bounded
# time (FUZZ_SECONDS, default 60), starting from boot sectors and folders of
# volumes made by mkfs.fat and mtools. Exits non-zero when a target finds a
# crash; the crashing input is left in build-fuzz/crash-*.
#   tests/fuzz/run-fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds=${1:-${FUZZ_SECONDS:-60}}
command -v clang++ >/dev/null || { echo "run-fuzz: clang++ missing, skipped"; exit 0; }
dir="$root/build-fuzz"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_BUILD_UI=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --build "$dir" -j "$jobs" --target fuzz_FAT fuzz_exFAT fuzz_HexView fuzz_ReFS >/dev/null

# Seeds: the first 64 KiB of small volumes of each type (boot sector,
# tables, root folder).
corpus="$dir/corpus-fat"
mkdir -p "$corpus"
if command -v mkfs.fat >/dev/null || [ -x /usr/sbin/mkfs.fat ]; then
  export PATH=$PATH:/usr/sbin MTOOLS_SKIP_CHECK=1
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  for spec in "12 512 1 1440" "16 512 4 8000" "32 512 1 34000" "16 4096 1 16000"; do
    set -- $spec
    img="$tmp/v.img"; rm -f "$img"
    mkfs.fat -C -F "$1" -S "$2" -s "$3" "$img" "$4" >/dev/null 2>&1 || continue
    mmd -i "$img" ::/Dir ::/Dir/Sub 2>/dev/null || true
    echo data > "$tmp/f.txt"; mcopy -i "$img" "$tmp/f.txt" "::/A long name.txt" 2>/dev/null || true
    mcopy -i "$img" "$tmp/f.txt" ::/Dir/short.txt 2>/dev/null || true
    mdel -i "$img" "::/A long name.txt" 2>/dev/null || true
    head -c 65536 "$img" > "$corpus/fat$1-$2-$3"
  done
fi
cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./tests/fuzz/fuzz_FAT -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -15

# exFAT: a third of the time, at most 20 seconds, from the first 64 KiB of
# small volumes made by mkfs.exfat with 4 KiB alignment (boot region, table
# and root folder all lie in them).
exSeconds=$(( seconds / 3 < 20 ? seconds / 3 : 20 ))
exSeconds=$(( exSeconds < 1 ? 1 : exSeconds ))
excorpus="$dir/corpus-exfat"
mkdir -p "$excorpus"
if command -v mkfs.exfat >/dev/null || [ -x /usr/sbin/mkfs.exfat ]; then
  extmp=$(mktemp -d)
  for cluster in 512 4K; do
    truncate -s 4M "$extmp/v.img"
    PATH=$PATH:/usr/sbin mkfs.exfat -b 4K -c "$cluster" -L FUZZ "$extmp/v.img" >/dev/null 2>&1 &&
      head -c 65536 "$extmp/v.img" > "$excorpus/exfat-$cluster"
    rm -f "$extmp/v.img"
  done
  rm -rf "$extmp"
fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./tests/fuzz/fuzz_exFAT -max_total_time="$exSeconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$excorpus" 2>&1 | tail -15

# The hex view's model: a third of the time, at most 20 seconds.
hexSeconds=$(( seconds / 3 < 20 ? seconds / 3 : 20 ))
hexSeconds=$(( hexSeconds < 1 ? 1 : hexSeconds ))
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./tests/fuzz/fuzz_HexView -max_total_time="$hexSeconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 2>&1 | tail -15

# ReFS: the real pages of the shared fixtures (container, object and root
# tables of a Windows 3.14 volume) as seeds, a third of the time, at most
# 20 seconds.
refsCorpus="$dir/corpus-refs"
mkdir -p "$refsCorpus"
fixtures="${VELMORA_FIXTURES_DIR:-$root/../shared/fixtures}"
if [ -d "$fixtures/refs-forensic" ]; then
  cont="$fixtures/refs-forensic/refs_v314_container_tree_page.bin.xz"
  objs="$fixtures/refs-forensic/refs_v314_object_table_0x600.bin.xz"
  rootp="$fixtures/refs-forensic/refs_v314_dir_0x600_root.bin.xz"
  for f in "$cont" "$objs" "$rootp"; do
    [ -f "$f" ] && xz -dc "$f" > "$refsCorpus/$(basename "$f" .bin.xz)"
  done
  # A volume of the seeds' own layout: container at block 0, objects at 4, a folder at 8.
  if [ -f "$cont" ] && [ -f "$objs" ] && [ -f "$rootp" ]; then
    { xz -dc "$cont"; xz -dc "$objs"; xz -dc "$rootp"; } > "$refsCorpus/three-pages"
  fi
  [ -f "$fixtures/refs-forensic/refs_boot_superblock.bin.xz" ] &&
    xz -dc "$fixtures/refs-forensic/refs_boot_superblock.bin.xz" | head -c 512 > "$refsCorpus/header"
fi
refsSeconds=$(( seconds / 3 < 20 ? seconds / 3 : 20 ))
refsSeconds=$(( refsSeconds < 1 ? 1 : refsSeconds ))
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./tests/fuzz/fuzz_ReFS -max_total_time="$refsSeconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$refsCorpus" 2>&1 | tail -15
