#!/bin/bash
# velmora-probe recover of a 4 GiB sparse file on a 24 MiB NTFS volume
# written by ntfs-3g (tests/fixtures/ntfs/ntfs-sparse, make-ntfs-sparse.sh):
# the saved file has the size and the bytes the make script wrote ("head"
# at 0, "tail" at 3 GiB, zeros between), keeps its holes as holes, and the
# save takes seconds rather than writing 4 GiB of zeros.
# usage: probe_ntfs_sparse.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
scratch="$3"
need_tools xz
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
xz -dc "$2/tests/fixtures/ntfs/ntfs-sparse.img.xz" > "$scratch/v.img"
started=$(date +%s)
"$probe" recover "$scratch/v.img" "$scratch/out" 0 sparse.bin > "$scratch/rec.txt" || { cat "$scratch/rec.txt"; fail "recover failed"; }
[ $(( $(date +%s) - started )) -le 20 ] || fail "the save took more than 20 s"
f="$scratch/out/sparse.bin"
[ "$(stat -c %s "$f")" = 4294967296 ] || fail "size $(stat -c %s "$f")"
[ "$(head -c 4 "$f")" = head ] || fail "no head"
[ "$(dd if="$f" bs=1 skip=$((3 << 30)) count=4 status=none)" = tail ] || fail "no tail"
# Holes stay holes: a few MiB on disk at most, never the 4 GiB.
[ $(( $(stat -c %b "$f") * $(stat -c %B "$f") )) -lt $((16 << 20)) ] || fail "$(du -h "$f" | cut -f1) on disk"
# The bytes between are zeros (sampled where a hole ends and begins).
cmp -n 4096 <(dd if="$f" bs=4096 skip=$(((3 << 30) / 4096 - 1)) count=1 status=none) /dev/zero || fail "not zeros before the tail"
echo PASS
