#!/bin/bash
# Deleted files of APFS containers written by the Linux apfs driver
# (tests/fixtures/apfs/make-apfs-deleted-fixtures.sh): files, a 3 MB file
# and a folder with a subfolder removed after a sync, in one volume and in
# a container with a second volume sharing the first's trees.
# - Every removed file that kept a leaf copy (the driver reuses freed
#   blocks at once, so /gone/inner2.bin and /gone/sub/deep.txt did; the
#   others have no inode left on disk) is listed deleted at its old path
#   with its size, and cat gives the manifest's MD5; the removed folder and
#   its subfolder are listed deleted; any other file listed deleted is one
#   the manifest removed, with its size.
# - Every live file is listed live once, as fls lists them (the
#   independent reader), and no live file is listed deleted too.
# - dfvfs/apfs.raw (macOS, older checkpoints' trees on disk): whatever the
#   scan adds is deleted and none of the files fls lists.
# usage: probe_apfs_deleted.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools fls pstat xz
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/apfs"
fixtures="${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}"
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# The volume superblock's block of volume N (0-based) as pstat prints it.
apsb() { pstat "$1" | awk '/APSB Block Number:/ { print $NF }' | sed -n "$(( $2 + 1 ))p"; }

for name in apfs-deleted apfs-deleted2; do
  [ -f "$fx/$name.img.xz" ] || { check "$name.img.xz missing"; continue; }
  img="$scratch/$name.img"
  xz -dc "$fx/$name.img.xz" > "$img" || { check "$name: xz"; continue; }
  man="$fx/$name.manifest"
  timeout 120 "$probe" list "$img" > "$scratch/$name.list" || check "$name: list exit $?"
  first=$(head -1 "$scratch/$name.list" | cut -f7)
  [ "$first" = Removed ] || check "$name: first volume folder is '$first'"
  # Paths below the first volume folder, by state.
  awk -F'\t' -v v="$first/" '$3 != "v" && index($7, v) == 1 { print $4 "\t" $3 "\t" $5 "\t" substr($7, length(v)) }' \
    "$scratch/$name.list" > "$scratch/$name.rows"
  [ -z "$(cut -f4 "$scratch/$name.rows" | sort | uniq -d)" ] || {
    check "$name: a path listed twice"
    cut -f4 "$scratch/$name.rows" | sort | uniq -d | head >&2
  }
  while IFS=$'\t' read -r state size md5 path _; do
    row=$(awk -F'\t' -v p="$path" '$4 == p && $2 == "f"' "$scratch/$name.rows")
    if [ -z "$row" ]; then
      case "$state $path" in
        live*|"deleted /gone/inner2.bin"|"deleted /gone/sub/deep.txt") check "$name: $state $path not listed" ;;
      esac
      continue
    fi
    [ "$(cut -f1 <<<"$row")" = "$state" ] || check "$name: $path listed $(cut -f1 <<<"$row"), not $state"
    [ "$(cut -f3 <<<"$row")" = "$size" ] || check "$name: $path size $(cut -f3 <<<"$row"), not $size"
    got=$(timeout 60 "$probe" cat "$img" 0 "$first$path" | md5sum | cut -c1-32)
    [ "$got" = "$md5" ] || check "$name: cat $path gives $got, not $md5"
  done < "$man"
  awk -F'\t' '$1 == "deleted" && $2 == "f" { print $4 }' "$scratch/$name.rows" | sort |
    comm -23 - <(awk -F'\t' '$1 == "deleted" { print $4 }' "$man" | sort) | has_match . &&
    check "$name: a file listed deleted that was not removed"
  # The removed folder and its subfolder are listed deleted with it.
  for d in /gone /gone/sub; do
    awk -F'\t' -v p="$d" '$4 == p && $2 == "d" && $1 == "deleted"' "$scratch/$name.rows" | has_match . ||
      check "$name: folder $d not listed deleted"
  done
  # Live files as fls lists them, each once, none also deleted.
  fls -P apfs -B "$(apsb "$img" 0)" -r -p "$img" | awk -F'\t' '$1 ~ /^r\/r/ { print "/" $2 }' | sort > "$scratch/$name.fls"
  awk -F'\t' '$1 == "live" && $2 == "f" { print $4 }' "$scratch/$name.rows" | sort > "$scratch/$name.live"
  diff "$scratch/$name.fls" "$scratch/$name.live" > /dev/null || {
    check "$name: live files differ from fls"
    diff "$scratch/$name.fls" "$scratch/$name.live" | head >&2
  }
  awk -F'\t' '$1 == "deleted" { print $4 }' "$scratch/$name.rows" | sort | comm -12 - "$scratch/$name.fls" | has_match . &&
    check "$name: a live file also listed deleted"
done
# The second volume lists the shared trees' live files under its own folder.
if [ -f "$scratch/apfs-deleted2.list" ]; then
  second=$(awk -F'\t' '$3 == "d" && $7 !~ /\// { print $7 }' "$scratch/apfs-deleted2.list" | sed -n 2p)
  [ "$second" = Second ] || check "apfs-deleted2: second volume folder is '$second'"
  awk -F'\t' -v v="$second/" '$4 == "live" && $3 == "f" && index($7, v) == 1 { print substr($7, length(v)) }' \
    "$scratch/apfs-deleted2.list" | sort | diff - "$scratch/apfs-deleted2.fls" > /dev/null ||
    check "apfs-deleted2: the second volume's live files differ from fls"
fi

# dfvfs/apfs.raw: additions are deleted and none of fls's files.
raw="$fixtures/dfvfs/apfs.raw.xz"
if [ -f "$raw" ]; then
  xz -dc "$raw" > "$scratch/dfvfs.raw"
  timeout 60 "$probe" list "$scratch/dfvfs.raw" > "$scratch/dfvfs.list" || check "dfvfs: list exit $?"
  fls -P apfs -B 107 -r -p "$scratch/dfvfs.raw" | cut -f2 | sed 's|^|apfs_test/|' | sort > "$scratch/dfvfs.fls"
  awk -F'\t' '$4 == "deleted" { print $7 }' "$scratch/dfvfs.list" | sort | comm -12 - "$scratch/dfvfs.fls" | has_match . &&
    check "dfvfs: a file fls lists was added as deleted"
else
  skip_missing "dfvfs/apfs.raw.xz missing"
fi
exit $fail
