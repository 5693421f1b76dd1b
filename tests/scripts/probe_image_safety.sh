#!/bin/bash
# Disk images are never written onto their source and never left half
# written: the source file under its own name, a hard link or a symbolic
# link to it, and a file on a loop device the source backs are refused by
# name; a target folder that fills up fails with its reason and leaves no
# file; a whole image reads back byte for byte (raw and compressed).
# usage: probe_image_safety.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
export PATH="$PATH:/usr/sbin:/sbin"
need_tools mkfs.fat mcopy cmp
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# A 10 000-sector FAT volume with a file, as the source.
src="$scratch/disk.dsk"
truncate -s $((10000 * 512)) "$src"
mkfs.fat -n SAFETY "$src" > /dev/null || check "mkfs.fat"
head -c 300000 /dev/urandom > "$scratch/noise.bin"
MTOOLS_SKIP_CHECK=1 mcopy -i "$src" "$scratch/noise.bin" :: || check "mcopy"
cp "$src" "$scratch/before"

# Whole images read back: raw equals the source, the compressed one reads
# back through the program's own image reader.
"$probe" image "$src" 0 "$scratch/raw.img" > /dev/null || check "raw image: exit $?"
cmp -s "$src" "$scratch/raw.dsk" || check "raw image differs from its source"
"$probe" image "$src" 0 "$scratch/packed" --compressed > /dev/null || check "compressed image: exit $?"
"$probe" read "$scratch/packed.dsk" 0 0 10000 > "$scratch/packed.raw" || check "reading the compressed image: exit $?"
cmp -s "$src" "$scratch/packed.raw" || check "compressed image does not read back byte for byte"

# The source under its own name, a hard link and a symbolic link to it.
ln "$src" "$scratch/hard.dsk"
ln -s "$src" "$scratch/soft.dsk"
for target in "$src" "$scratch/hard.dsk" "$scratch/soft.dsk"; do
  if "$probe" image "$src" 0 "$target" > /dev/null 2> "$scratch/refused.err"; then
    check "image written onto $target"
  fi
  grep -q "cannot write" "$scratch/refused.err" || { cat "$scratch/refused.err" >&2; check "no reason for $target"; }
done
cmp -s "$src" "$scratch/before" || check "the source changed"

# A file on a loop device backed by the source (an ext2 volume the kernel
# mounts, where loop devices and mount namespaces are at hand: the same rule is held by a unit test over
# a sysfs tree of its own everywhere).
as_root=()
[ "$(id -u)" = 0 ] || as_root=(-r)
loopsrc="$scratch/loop-source.img"
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null && losetup -f > /dev/null 2>&1 &&
   mke2fs -q -t ext2 "$loopsrc" 4M > /dev/null 2>&1; then
  unshare -m bash -c '
    dev=$(losetup -f --show "$2") || exit 5
    mkdir -p "$3/mnt" && mount "$dev" "$3/mnt" || { losetup -d "$dev"; exit 5; }
    "$1" image "$2" 0 "$3/mnt/onto-itself" > /dev/null 2> "$3/loop.err"; rc=$?
    umount "$3/mnt"; losetup -d "$dev"
    exit $rc' _ "$probe" "$loopsrc" "$scratch"
  rc=$?
  if [ $rc = 5 ]; then
    echo "note: no loop device could be attached; the loop case was not run"
  elif [ $rc = 0 ]; then
    check "image written onto a loop device backed by the source"
  else
    grep -q "loop device" "$scratch/loop.err" || { cat "$scratch/loop.err" >&2; check "loop refusal names no reason"; }
  fi
fi

# A target that fills up: the reason, and no file left (raw and compressed).
if unshare "${as_root[@]}" -m true 2>/dev/null; then
  mkdir -p "$scratch/small"
  unshare "${as_root[@]}" -m bash -c '
    mount -t tmpfs -o size=1m tmpfs "$3/small" || exit 5
    "$1" image "$2" 0 "$3/small/raw" > /dev/null 2> "$3/full-raw.err" && exit 9
    head -c $((10000 * 512)) /dev/urandom > "$3/random.img"
    "$1" image "$3/random.img" 0 "$3/small/packed" --compressed > /dev/null 2> "$3/full-packed.err" && exit 9
    ls -A "$3/small" > "$3/left.txt"
    exit 0' _ "$probe" "$src" "$scratch"
  rc=$?
  [ $rc = 0 ] || check "full target: the images did not fail ($rc)"
  grep -q "No space left on device" "$scratch/full-raw.err" || { cat "$scratch/full-raw.err" >&2; check "full target: no reason (raw)"; }
  grep -q "No space left on device" "$scratch/full-packed.err" || { cat "$scratch/full-packed.err" >&2; check "full target: no reason (compressed)"; }
  [ ! -s "$scratch/left.txt" ] || { cat "$scratch/left.txt" >&2; check "full target: files left behind"; }
else
  skip_missing "mount namespaces (unshare -m) not available"
fi
[ $fail = 0 ] && echo "PASS"
exit $fail
