#!/bin/bash
# The full analysis of disk images made on Windows (ntfs-samples' ntfs-ptrn
# and ntfs-2m: one NTFS partition at sector 128) makes no sub-drive besides
# the volume's own: the copies of its first records in its $MFTMirr are
# known by their place, and the records its $LogFile's pages hold by the
# page around them; neither makes a volume of its own.
# usage: probe_ntfs_mirror.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fixtures="${VELMORA_FIXTURES_DIR:-$(dirname "$src")/shared/fixtures}"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
for name in ntfs-ptrn ntfs-2m; do
  image="$fixtures/ntfs-samples/$name.raw.gz"
  [ -f "$image" ] || skip_missing "ntfs-samples/$name.raw.gz missing"
  gzip -dc "$image" | cp --sparse=always /dev/stdin "$scratch/disk.raw" || exit 1
  "$probe" full "$scratch/disk.raw" --types ntfs > "$scratch/full" || { echo "FAIL: $name: full exit $?" >&2; fail=1; continue; }
  # Every volume entry of the result starts where the partition does.
  starts=$(awk -F'\t' 'NF == 7 && $2 !~ /dtPhysical/ { print $4 }' "$scratch/full" | sort -u | tr '\n' ' ')
  [ "$starts" = "128 " ] || { echo "FAIL: $name: volumes at sectors $starts(want only 128)" >&2; fail=1; }
done
exit $fail
