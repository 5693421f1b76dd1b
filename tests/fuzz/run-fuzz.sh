#!/bin/bash
# Builds every libFuzzer target (tests/fuzz/fuzz_*.cpp) with clang (ASan and
# UBSan, the engine instrumented for coverage) into build-fuzz/ and runs each
# for its share of the bounded time: SECONDS (FUZZ_SECONDS, default 60)
# split evenly, at least 5 seconds a target. A target's seeds come from the
# script beside it, fuzz_NAME.seeds.sh CORPUS PROBE (optional: without one
# the target starts from nothing). Exits non-zero when a target finds a
# crash, a leak or a timeout; the input is left in build-fuzz/crash-*.
#   tests/fuzz/run-fuzz.sh [SECONDS]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds=${1:-${FUZZ_SECONDS:-60}}
command -v clang++ >/dev/null || { echo "run-fuzz: clang++ missing, skipped"; exit 0; }
dir="$root/build-fuzz"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_BUILD_UI=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null || exit 1
targets=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null || exit 1
cmake --build "$dir" -j "$jobs" --target velmora-probe >/dev/null 2>&1 || true
probe="$dir/tools/velmora-probe"

share=$(( seconds / ${#targets[@]} ))
share=$(( share < 5 ? 5 : share ))
status=0
cd "$dir" || exit 1
for target in "${targets[@]}"; do
  corpus="$dir/corpus-${target#fuzz_}"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/$target.seeds.sh"
  [ -x "$seeds" ] && "$seeds" "$corpus" "$probe" >/dev/null 2>&1
  maxlen=65536
  case "$target" in fuzz_HexView | fuzz_HexSearch) maxlen=8192 ;; esac  # their inputs are small
  echo "== $target: $share s =="
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "./tests/fuzz/$target" -max_total_time="$share" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" > "$dir/$target.log" 2>&1
  rc=$?
  tail -8 "$dir/$target.log"
  [ $rc = 0 ] || { echo "run-fuzz: $target failed (exit $rc)"; status=1; }
done
exit $status
