#!/bin/bash
# velmora-probe over public HFS+ images made on macOS and by other tools.
# dfvfs/hfsplus.raw (macOS): list equals fls -r -p for folders and regular
# files (fls's special files, the private folders and the symbolic link
# a_link left out; the link is no regular file and is not listed), with
# each file's size and modification time equal to istat's under two zones;
# cat equals icat for every regular file; facts gives the header's creation
# date, which is local time already, the same under any zone.
# hfsplus-forensic: the CATVOL and NESTVOL volumes list as their fls
# listings with their bytes; a header alone gives its geometry and its
# analysis ends without a fault.
# usage: probe_hfs_public.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools fls icat istat xz
for f in dfvfs/hfsplus.raw.xz hfsplus-forensic/hfs_plus_volume.bin.xz hfsplus-forensic/hfs_plus_nested.bin.xz \
         hfsplus-forensic/hfs_plus_header.bin.xz; do
  [ -f "$fx/$f" ] || skip_missing "$fx/$f missing"
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# fls's lines for what a listing of ours holds: no special files ($...),
# no private folders, no links.
fls_of() { fls -r -p "$1" | grep -v -P '\t\$|HFS\+ Private|^l/l'; }

# compare IMAGE: list against fls, and cat against icat for every file.
compare() {
  local img="$1" name
  name=$(basename "$img")
  "$probe" list "$img" 0 > "$scratch/$name.list" || { check "$name: list exit $?"; return; }
  fls_of "$img" > "$scratch/$name.fls"
  "$probe" fls-compare "$scratch/$name.list" "$scratch/$name.fls" > "$scratch/$name.cmp" ||
    check "$name: list differs from fls"
  # Nothing we list is missing from fls (live entries only, the private folders left out).
  local ours theirs
  ours=$(awk -F'\t' '$3 != "v" && $4 == "live" && $7 !~ /HFS\+ Private/' "$scratch/$name.list" | wc -l)
  theirs=$(wc -l < "$scratch/$name.fls")
  [ "$ours" = "$theirs" ] || check "$name: $ours live entries listed, fls $theirs"
  local head path inode
  while IFS=$'\t' read -r head path; do
    [[ $head == r/r* ]] || continue
    inode=${head##* }; inode=${inode%:}
    [ "$("$probe" cat "$img" 0 "$path" | sha256sum)" = "$(icat "$img" "$inode" | sha256sum)" ] ||
      check "$name: cat $path differs from icat"
  done < "$scratch/$name.fls"
}

xz -dc "$fx/dfvfs/hfsplus.raw.xz" > "$scratch/dfvfs.raw"
for f in hfs_plus_volume hfs_plus_nested hfs_plus_header; do
  xz -dc "$fx/hfsplus-forensic/$f.bin.xz" > "$scratch/$f.bin"
done
compare "$scratch/dfvfs.raw"
compare "$scratch/hfs_plus_volume.bin"
compare "$scratch/hfs_plus_nested.bin"

# Sizes and modification times against istat's, in two zones.
for tz in Europe/Berlin America/Los_Angeles; do
  TZ=$tz "$probe" list "$scratch/dfvfs.raw" 0 > "$scratch/tz.list"
  while IFS=$'\t' read -r head path; do
    [[ $head == r/r* ]] || continue
    inode=${head##* }; inode=${inode%:}
    want=$(TZ=$tz istat "$scratch/dfvfs.raw" "$inode" | sed -n 's/^Content Modified:\t\(.*\) (.*/\1/p')
    size=$(istat "$scratch/dfvfs.raw" "$inode" | sed -n 's/^Size:\t//p')
    awk -F'\t' -v p="$path" -v t="$want" -v s="$size" '$7 == p && $6 == t && $5 == s { found = 1 } END { exit !found }' \
      "$scratch/tz.list" || check "dfvfs ($tz): $path not listed with $size bytes at $want"
  done < "$scratch/dfvfs.raw.fls"
  grep -q "a_link" "$scratch/tz.list" && check "dfvfs ($tz): the link a_link is listed"
  TZ=$tz "$probe" facts "$scratch/dfvfs.raw" 0 | has_match -P '^0\tCreateDate\t2022-01-14 08:19:41$' ||
    check "dfvfs ($tz): facts give no creation date 2022-01-14 08:19:41"
done

# Known contents.
[ "$("$probe" cat "$scratch/hfs_plus_volume.bin" 0 HELLO.TXT)" = "hello hfs" ] || check "CATVOL: HELLO.TXT"

# A header alone: its geometry, and an analysis that ends.
"$probe" facts "$scratch/hfs_plus_header.bin" 0 > "$scratch/header.facts" || check "header: facts exit $?"
for want in "BlockSize	4096" "TotalBlocks	512"; do
  grep -qP "^0\t$want\$" "$scratch/header.facts" || check "header: facts lack $want"
done
"$probe" list "$scratch/hfs_plus_header.bin" 0 > /dev/null 2>&1
[ $? -lt 2 ] || check "header: list failed"
exit $fail
