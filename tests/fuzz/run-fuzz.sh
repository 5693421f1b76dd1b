#!/bin/bash
# Builds every libFuzzer target (tests/fuzz/fuzz_*.cpp) with clang (ASan and
# UBSan, the engine instrumented for coverage) into build-fuzz/ and runs the
# targets side by side, FUZZ_JOBS at a time (default: half the processors,
# at most 8), within about SECONDS of wall time (FUZZ_SECONDS, default 60):
# each target gets that time times the jobs, split evenly, and never less
# than 20 seconds. Every input has a time cap (10 s) and a memory cap
# (1 GiB resident, 1 GiB in one allocation), so a decoder that blows up on
# a small input fails the run. A target's seeds come from the script beside
# it, fuzz_NAME.seeds.sh CORPUS PROBE (optional: without one the target
# starts from nothing). Exits non-zero when a target finds a crash, a leak,
# a timeout or a memory blow-up; the input is left in build-fuzz/crash-*,
# timeout-* or oom-*.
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

fuzz_jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 < 1 ? 1 : ($(nproc) / 2 < 8 ? $(nproc) / 2 : 8) ))}
share=$(( seconds * fuzz_jobs / ${#targets[@]} ))
share=$(( share < 20 ? 20 : share ))
cd "$dir" || exit 1
# One target: its seeds, its run, its log; the exit code says how it went.
run_target() {
  local target=$1 corpus="$dir/corpus-${1#fuzz_}" seeds="$root/tests/fuzz/$1.seeds.sh" maxlen=65536
  mkdir -p "$corpus"
  [ -x "$seeds" ] && "$seeds" "$corpus" "$probe" >/dev/null 2>&1
  case "$target" in fuzz_HexView | fuzz_HexSearch) maxlen=8192 ;; esac  # their inputs are small
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "./tests/fuzz/$target" -max_total_time="$share" -max_len="$maxlen" -timeout=10 -rss_limit_mb=1024 \
    -malloc_limit_mb=1024 -print_final_stats=1 "$corpus" > "$dir/$target.log" 2>&1
}
echo "== ${#targets[@]} targets, $share s each, $fuzz_jobs at a time =="
declare -A pids=()
status=0
finish() {  # reports the target whose job ended
  local pid=$1 rc=$2 target=${pids[$1]}
  unset "pids[$pid]"
  echo "== $target: $share s =="
  tail -8 "$dir/$target.log"
  [ "$rc" = 0 ] || { echo "run-fuzz: $target failed (exit $rc)"; status=1; }
}
wait_one() {
  local pid rc
  wait -n -p pid "${!pids[@]}"; rc=$?
  finish "$pid" "$rc"
}
for target in "${targets[@]}"; do
  [ "${#pids[@]}" -ge "$fuzz_jobs" ] && wait_one
  run_target "$target" &
  pids[$!]=$target
done
while [ "${#pids[@]}" -gt 0 ]; do wait_one; done
exit $status
