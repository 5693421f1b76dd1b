#!/bin/bash
# The program as a user starts it: a first start listens, a second start
# hands over its argument and ends at once, and a terminated first start
# closes in order (its channel socket is gone, its settings are written).
# usage: single_instance.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1"; scratch="$3"
program="$(dirname "$probe")/../velmora"
[ -x "$program" ] || { echo "no program at $program"; exit 77; }
rm -rf "$scratch"; mkdir -p "$scratch/run" "$scratch/config"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen
socket="$scratch/run/velmora-3.1-command"
settings="$scratch/config/velmora/Settings.ini"
# No settings file before the first start: the one found at the end is the
# program's own. The pending command keeps the analysis wizard closed.
[ ! -e "$settings" ] || { echo "settings there before the start"; exit 1; }

"$program" "path_/nowhere" 2>"$scratch/first.err" &
first=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { echo "first start does not listen"; kill "$first"; exit 1; }
[ "$(stat -c %a "$socket")" = 600 ] || { echo "socket open to others"; kill "$first"; exit 1; }

# The second start ends as soon as it has handed over; a sanitizer build
# takes several times longer only to start, so it gets a longer bound.
limit_ms=2000
grep -qa "__asan_init" "$program" && limit_ms=8000
start=$(date +%s%N)
timeout $(( limit_ms / 1000 + 3 )) "$program" "dsk_file relative/image.img" || { echo "second start failed"; kill "$first"; exit 1; }
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$elapsed_ms" -lt "$limit_ms" ] || { echo "second start took ${elapsed_ms} ms"; kill "$first"; exit 1; }
kill -0 "$first" || { echo "first start ended"; exit 1; }

kill -TERM "$first"
wait "$first"; rc=$?
[ "$rc" = 0 ] || { echo "first start ended with $rc"; cat "$scratch/first.err"; exit 1; }
[ ! -e "$socket" ] || { echo "socket left behind"; exit 1; }
[ -f "$settings" ] || { echo "settings not written"; exit 1; }
grep -q '^\[Main\]' "$settings" || { echo "settings without their Main section"; exit 1; }
echo "ok"
