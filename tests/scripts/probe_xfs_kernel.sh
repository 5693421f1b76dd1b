#!/bin/bash
# velmora-probe over XFS volumes written by the Linux 6.1 driver under
# uml-run (tests/fixtures/xfs/make-xfs-kernel.sh): v5, 1024-byte blocks, v4
# with 256-byte inodes, and v5 mounted with logbsize=256k. Every live file's
# bytes equal the kernel's MD5 (a sparse file with an unwritten range, a file
# whose data fork is a B-tree, as xfs_db says, a folder whose data fork is a
# B-tree); every path is listed once; a deleted name is listed deleted and
# offered with no bytes (the names come from the folders' free space and
# from directories the log holds); a hole or an unwritten range has no sectors (-1).
# The full analysis of a disk holding the volume at sector 2048, its table
# wiped, lists what the volume's own listing does, the log's names included
# (the log is scanned once the scan has passed the volume's end, or at the
# scan's end when the volume ends with the disk).
# usage: probe_xfs_kernel.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin
tools=${VELMORA_SHARED_TOOLS:-$src/../shared/tools}
[ -x "$tools/uml-run" ] || skip_missing "uml-run"
need_tools xfs_db mkfs.xfs
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

run() { # NAME MKFS_OPTIONS MOUNT_OPTIONS [BYTES OF DISK AFTER THE VOLUME]
  local name="$1" img="$scratch/$1.img"
  VELMORA_SHARED_TOOLS="$tools" "$src/tests/fixtures/xfs/make-xfs-kernel.sh" "$img" "$2" "$3" > "$scratch/$name.log" 2>&1 ||
    { check "$name: the kernel run failed: $(tail -3 "$scratch/$name.log")"; return; }
  for f in extents.bin bt; do
    xfs_db -r -c "path /$f" -c "p core.format" "$img" | has_match btree || check "$name: /$f has no B-tree fork (fixture)"
  done
  "$probe" list "$img" 0 > "$scratch/$name.list" || { check "$name: list exit $?"; return; }
  awk -F'\t' '$2 == "fsXFS" && $3 != "v"' "$scratch/$name.list" > "$scratch/$name.xfs"
  cut -f7 "$scratch/$name.xfs" | sort | uniq -d | head -3 | while read -r p; do check "$name: $p listed twice"; done
  # Live files: the kernel's bytes.
  awk -F'\t' '$1 == "live" { print $4 }' "$img.manifest" | sed 's|^/||' | sort > "$scratch/$name.want"
  awk -F'\t' '$4 == "live" && $3 == "f" { print $7 }' "$scratch/$name.xfs" | sort > "$scratch/$name.got"
  diff "$scratch/$name.want" "$scratch/$name.got" > /dev/null || check "$name: live files differ from the manifest"
  # One save of the whole volume, then every live file's MD5.
  "$probe" save "$img" "$scratch/$name.saved" 0 > /dev/null 2>&1 || check "$name: save exit $?"
  local top
  top=$(find "$scratch/$name.saved" -mindepth 1 -maxdepth 1 -type d | head -1)
  while IFS=$'\t' read -r state size md5 path _; do
    [ "$state" = live ] || continue
    [ "$(md5sum < "$top$path" 2>/dev/null | cut -c1-32)" = "$md5" ] || check "$name: $path bytes differ"
  done < "$img.manifest"
  # Deleted names: deleted, and no bytes offered under them.
  awk -F'\t' '$4 == "deleted" && $5 != 0' "$scratch/$name.xfs" | head -3 | while read -r l; do check "$name: deleted with a size: $l"; done
  # Every deleted file at its old path: from the folders' free space (many/)
  # or from directories the log still holds (photos/, a short-form folder
  # removed with its files; video.mp4).
  while IFS=$'\t' read -r state _ _ path _; do
    [ "$state" = deleted ] || continue
    awk -F'\t' -v p="${path#/}" '$7 == p && $4 == "deleted"' "$scratch/$name.xfs" | has_match . ||
      check "$name: deleted $path is not listed deleted"
  done < "$img.manifest"
  awk -F'\t' '$7 == "home/alice/photos" && $3 == "d" && $4 == "deleted"' "$scratch/$name.xfs" | has_match . ||
    check "$name: the removed folder photos is not listed deleted"
  # A link made and removed four times, its name left in four holes: once.
  [ "$(awk -F'\t' '$7 == "home/carol/same.txt" && $4 == "deleted"' "$scratch/$name.xfs" | wc -l)" = 1 ] ||
    check "$name: the removed link same.txt is not listed deleted once"
  # Holes and the unwritten range have no sectors.
  "$probe" fragments "$img" 0 sparse.bin > "$scratch/$name.frag" || check "$name: fragments exit"
  [ "$(awk '$1 == -1' "$scratch/$name.frag" | wc -l)" -ge 2 ] || check "$name: sparse.bin shows no sparse stretches"
  # The full analysis over a disk whose table is wiped.
  local disk="$scratch/$name.disk"
  truncate -s $(( $(stat -c %s "$img") + 1048576 + ${4:-0} )) "$disk"
  echo 'start=2048, type=83' | sfdisk -q "$disk" > /dev/null
  dd if="$img" of="$disk" bs=1M seek=1 conv=notrunc status=none
  dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
  "$probe" full "$disk" --types xfs > "$scratch/$name.full" || check "$name: full exit $?"
  local vol
  vol=$(awk -F'\t' 'NF == 7 && $3 == "fsXFS" && $4 == 2048 { print $1; exit }' "$scratch/$name.full")
  awk -F'\t' -v d="$vol" 'NF == 8 && $1 == d && $3 != "v" { print $3, $4, $7 }' "$scratch/$name.full" | sort > "$scratch/$name.full.k"
  awk -F'\t' '{ print $3, $4, $7 }' "$scratch/$name.xfs" | sort > "$scratch/$name.list.k"
  diff "$scratch/$name.list.k" "$scratch/$name.full.k" > /dev/null ||
    check "$name: the full analysis lists otherwise: $(diff "$scratch/$name.list.k" "$scratch/$name.full.k" | head -3)"
  rm -f "$disk"
}

run v5 "" defaults
run b1k "-b size=1024" defaults 5000000
run v4 "-m crc=0 -i size=256" defaults 5000000
run logbsize "" logbsize=256k 5000000
exit $fail
