#!/bin/bash
# Named NTFS streams through the probe against the Sleuth Kit:
# - ntfs-ptrn (made by Windows 10): $Extend/$RmMetadata/$Repair lists
#   $Config, $Corrupt (2 MiB) and $Verify (300 KiB) as named streams with
#   their sizes, and cat --stream gives icat's bytes;
# - tests/fixtures/ntfs/ntfs-streams (ntfs-3g, streams_interface=windows):
#   save writes the small resident stream of Docs/s.txt as the user.small
#   attribute (getfattr), and each stream saving could not keep as an
#   attribute beside the file ("s.txt_big"), with icat's bytes; the stream
#   of the folder Docs goes with the folder as its user.folderstream.
# usage: probe_ntfs_streams.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export LC_ALL=C.UTF-8
need_tools xz gzip icat getfattr sha256sum
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
fixtures="${VELMORA_FIXTURES_DIR:-$(dirname "$src")/shared/fixtures}"
ptrn="$fixtures/ntfs-samples/ntfs-ptrn.raw.gz"
[ -f "$ptrn" ] || skip_missing "ntfs-samples/ntfs-ptrn.raw.gz missing"
gzip -dc "$ptrn" | cp --sparse=always /dev/stdin "$scratch/ptrn.raw" || exit 1
repair=$(printf '$\xc2\xa0System Data/$Extend/$RmMetadata/$Repair')
"$probe" streams "$scratch/ptrn.raw" 1 "$repair" > "$scratch/repair.streams" || { echo "FAIL: streams of \$Repair"; fail=1; }
for want in '$Config 8 28-128-2' '$Corrupt 2097152 28-128-6' '$Verify 307200 28-128-8'; do
  set -- $want
  line=$(awk -F'\t' -v n="$1" '$6 == n && $5 == "named"' "$scratch/repair.streams")
  number=$(printf '%s' "$line" | cut -f1)
  size=$(printf '%s' "$line" | cut -f4)
  [ -n "$number" ] && [ "$size" = "$2" ] || { echo "FAIL: \$Repair:$1 listed as '$line'"; fail=1; continue; }
  ours=$("$probe" cat "$scratch/ptrn.raw" 1 "$repair" --stream "$number" | sha256sum)
  theirs=$(icat -o 128 "$scratch/ptrn.raw" "$3" | sha256sum)
  [ "$ours" = "$theirs" ] || { echo "FAIL: cat --stream of \$Repair:$1 differs from icat"; fail=1; }
done
rm -f "$scratch/ptrn.raw"

xz -dc "$src/tests/fixtures/ntfs/ntfs-streams.img.xz" > "$scratch/streams.img" || exit 1
"$probe" save "$scratch/streams.img" "$scratch/saved" > /dev/null 2>&1 || { echo "FAIL: save of ntfs-streams"; fail=1; }
top=$(find "$scratch/saved" -mindepth 1 -maxdepth 1 -type d -name '*Streams*' | head -1)
if [ -z "$top" ]; then
  echo "FAIL: save wrote no folder for the volume"; fail=1
else
  got=$(getfattr --only-values -n user.small "$top/Docs/s.txt" 2>/dev/null | sha256sum)
  want=$(icat "$scratch/streams.img" 66-128-4 | sha256sum)
  [ "$got" = "$want" ] || { echo "FAIL: Docs/s.txt has no user.small attribute with the stream's bytes"; fail=1; }
  got=$(getfattr --only-values -n user.folderstream "$top/Docs" 2>/dev/null | sha256sum)
  [ -f "$top/Docs_folderstream" ] && got=$(sha256sum < "$top/Docs_folderstream")
  want=$(icat "$scratch/streams.img" 64-128-4 | sha256sum)
  [ "$got" = "$want" ] || { echo "FAIL: the folder stream Docs:folderstream was not saved with its bytes"; fail=1; }
  for s in 'Docs/s.txt big 66-128-5' 'Docs/s.txt frag 66-128-6' 'Comp/c.txt cs 68-128-4'; do
    set -- $s
    want=$(icat "$scratch/streams.img" "$3" | sha256sum)
    got=$(getfattr --only-values -n "user.$2" "$top/$1" 2>/dev/null | sha256sum)
    [ -f "$top/$1_$2" ] && got=$(sha256sum < "$top/$1_$2")
    [ "$got" = "$want" ] || { echo "FAIL: the stream $1:$2 was not saved with its bytes"; fail=1; }
  done
fi
rm -rf "$scratch"
exit $fail
