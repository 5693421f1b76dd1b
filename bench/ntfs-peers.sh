#!/usr/bin/env bash
# The probe's NTFS listing and full analysis beside their peers, in
# interleaved rounds (page cache warm), medians printed with the ratios.
#   bench/ntfs-peers.sh IMG [OTHER_PROBE]
# IMG: a volume image made by ../shared/tools/anchors/gen_ntfs.sh. A copy of
# it with both boot sectors zeroed is made beside it for the full analysis
# (removed at the end). OTHER_PROBE: another build's velmora-probe (say the
# one from before a change), timed in the same rounds. ROUNDS (default 7).
set -euo pipefail
img=$(realpath "${1:?usage: ntfs-peers.sh IMG [OTHER_PROBE]}")
other=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
probe=${PROBE:-$here/build/tools/velmora-probe}
rounds=${ROUNDS:-7}
noboot=$(mktemp "${TMPDIR:-/tmp}/ntfs-noboot-XXXXXX.img")
trap 'rm -f "$noboot"' EXIT
cp --sparse=always "$img" "$noboot"
sectors=$(( $(stat -c %s "$noboot") / 512 ))
dd if=/dev/zero of="$noboot" bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of="$noboot" bs=512 count=1 seek=$((sectors - 1)) conv=notrunc status=none
cat "$img" "$noboot" > /dev/null

declare -A times
timeit() {  # NAME COMMAND...
    local name=$1 t0 t1
    shift
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    t1=$(date +%s.%N)
    times[$name]+="$(echo "$t1 - $t0" | bc -l) "
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for _ in $(seq "$rounds"); do
    timeit fls fls -r -p "$img"
    timeit ntfsls ntfsls -R -p / "$img"
    timeit list "$probe" list "$img"
    [ -n "$other" ] && timeit list_other "$other" list "$img"
    timeit cat cat "$noboot"
    timeit full "$probe" full "$noboot" --types ntfs
    [ -n "$other" ] && timeit full_other "$other" full "$noboot" --types ntfs
done

declare -A m
for k in "${!times[@]}"; do m[$k]=$(echo "${times[$k]}" | median); done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); rounds: $rounds"
printf 'fls -r -p %.3f s, ntfsls -R -p / %.3f s, cat of the copy %.3f s\n' "${m[fls]}" "${m[ntfsls]}" "${m[cat]}"
printf 'list %.3f s: %.3f x fls, %.2f x ntfsls\n' "${m[list]}" "$(echo "${m[list]} / ${m[fls]}" | bc -l)" \
    "$(echo "${m[list]} / ${m[ntfsls]}" | bc -l)"
printf 'full --types ntfs %.3f s: cat / full = %.3f\n' "${m[full]}" "$(echo "${m[cat]} / ${m[full]}" | bc -l)"
if [ -n "$other" ]; then
    printf 'other probe: list %.3f s (%.3f x fls), full %.3f s (cat / full = %.3f)\n' "${m[list_other]}" \
        "$(echo "${m[list_other]} / ${m[fls]}" | bc -l)" "${m[full_other]}" "$(echo "${m[cat]} / ${m[full_other]}" | bc -l)"
fi
