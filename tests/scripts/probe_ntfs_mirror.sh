#!/bin/bash
# The full analysis of a disk image made on Windows (ntfs-samples'
# ntfs-ptrn: one NTFS partition at sector 128) makes no sub-drive besides
# the volume's own: the copies of its first records in its $MFTMirr are
# known by their place and never make a volume of their own.
# usage: probe_ntfs_mirror.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fixtures="${VELMORA_FIXTURES_DIR:-$(dirname "$src")/shared/fixtures}"
image="$fixtures/ntfs-samples/ntfs-ptrn.raw.gz"
[ -f "$image" ] || skip_missing "ntfs-samples/ntfs-ptrn.raw.gz missing"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
gzip -dc "$image" | cp --sparse=always /dev/stdin "$scratch/disk.raw" || exit 1
"$probe" full "$scratch/disk.raw" --types ntfs > "$scratch/full" || { echo "FAIL: full exit $?" >&2; exit 1; }
# Every volume entry of the result starts where the partition does.
starts=$(awk -F'\t' 'NF == 7 && $2 !~ /dtPhysical/ { print $4 }' "$scratch/full" | sort -u | tr '\n' ' ')
[ "$starts" = "128 " ] || { echo "FAIL: volumes at sectors $starts(want only 128)" >&2; exit 1; }
