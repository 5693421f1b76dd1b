#!/usr/bin/env bash
# The window's time from start to its first painted frame on the bundled
# sample image, beside the probe's start-up, in interleaved rounds (medians).
#   bench/ui/window-first-frame.sh [BUILD]
# BUILD: the build folder (default build). Uses $DISPLAY when set, else starts
# Xvfb on :41 (VELMORA_XVFB_DISPLAY to pick another). ROUNDS (default 7).
# Each start gets a fresh HOME and runtime folder, so settings and the
# command channel of a running Velmora are never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$here/build}")
rounds=${ROUNDS:-7}
sample=$build/samples/sample.img
[ -f "$sample" ] || { echo "no $sample (build the project first)" >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-first-frame-XXXXXX")
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=${VELMORA_XVFB_DISPLAY:-:41}
    Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
fi

ms() { echo "($2 - $1) / 1000000" | bc -l; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
frame= help= drives= list=
for r in $(seq "$rounds"); do
    home=$scratch/home$r
    mkdir -p "$home" && chmod 700 "$home"
    t0=$(date +%s%N)
    HOME=$home XDG_RUNTIME_DIR=$home VELMORA_FIRST_FRAME=1 timeout 60 "$build/velmora" "dsk_file $sample" \
        >/dev/null 2>"$home/err" || true
    at=$(sed -n 's/^first-frame //p' "$home/err" | head -1)
    [ -n "$at" ] || { echo "round $r: no first frame reported" >&2; cat "$home/err" >&2; exit 1; }
    frame+="$(ms "$t0" "$at") "
    t0=$(date +%s%N); "$build/tools/velmora-probe" --help >/dev/null; help+="$(ms "$t0" "$(date +%s%N)") "
    t0=$(date +%s%N); "$build/tools/velmora-probe" drives "$sample" >/dev/null; drives+="$(ms "$t0" "$(date +%s%N)") "
    t0=$(date +%s%N); "$build/tools/velmora-probe" list "$sample" >/dev/null; list+="$(ms "$t0" "$(date +%s%N)") "
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); rounds: $rounds; display $DISPLAY"
printf 'window start to first painted frame (sample image): %.1f ms\n' "$(echo "$frame" | median)"
printf 'probe --help %.1f ms, drives %.1f ms, list of the sample %.1f ms\n' "$(echo "$help" | median)" \
    "$(echo "$drives" | median)" "$(echo "$list" | median)"
printf 'window first frame / probe list = %.1f\n' "$(echo "$(echo "$frame" | median) / $(echo "$list" | median)" | bc -l)"
