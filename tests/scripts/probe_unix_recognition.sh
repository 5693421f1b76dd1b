#!/bin/bash
# velmora-probe drives over volumes of the Unix and Apple file systems,
# whose recognition comes before FAT's: volumes made at test time by mke2fs
# (ext2, ext3, ext4), and the public images of util-linux (APFS, ReiserFS 3,
# XFS), dissect.ffs (UFS) and hfsplus-forensic (HFS+). Each is listed with
# its own file system and size, never as FAT. Public images that are absent
# are skipped one by one (they fail when fixtures are required); without
# mke2fs and without every image the whole script skips.
# usage: probe_unix_recognition.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export PATH=$PATH:/usr/sbin
. "$src/tests/scripts/support/skip.sh"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0 ran=0
check() { # IMAGE WANT-FS
  local got
  got=$("$probe" drives "$1" 2>/dev/null | head -1 | cut -f3)
  ran=$((ran + 1))
  [ "$got" = "$2" ] || { echo "FAIL: $(basename "$1"): listed as '$got', want $2"; fail=1; }
}
if command -v mke2fs >/dev/null; then
  for v in 2 3 4; do
    truncate -s 8M "$scratch/ext$v.img"
    mke2fs -q -F -t "ext$v" -L "EXT$v" "$scratch/ext$v.img" >/dev/null 2>&1 || { echo "FAIL: mke2fs ext$v"; fail=1; continue; }
    check "$scratch/ext$v.img" "fsExt$v"
    # The size comes from the superblock: 8 MiB in 512-byte sectors.
    [ "$("$probe" drives "$scratch/ext$v.img" | head -1 | cut -f5)" = 16384 ] || { echo "FAIL: ext$v size"; fail=1; }
  done
fi
unpack() { # FILE OUT
  [ -f "$fx/$1" ] || return 1
  case "$1" in *.xz) xz -dc "$fx/$1" > "$2" ;; *.gz) gzip -dc "$fx/$1" > "$2" ;; esac
}
while read -r file want; do
  out="$scratch/$(basename "${file%.*}")"
  if ! unpack "$file" "$out"; then
    if fixtures_required; then echo "FAIL: $fx/$file missing (VELMORA_REQUIRE_FIXTURES is set)"; fail=1
    else echo "note: $file missing, not tried"; fi
    continue
  fi
  check "$out" "$want"
done <<'LIST'
util-linux/apfs.img.xz fsAPFS
util-linux/reiser3.img.xz fsReiserFS
util-linux/xfs.img.xz fsXFS
dissect.ffs/ffs.bin.gz fsUFS2
hfsplus-forensic/hfs_plus_volume.bin.xz fsHFS
LIST
[ "$ran" = 0 ] && skip_missing "no mke2fs and no public image"
exit $fail
