#!/bin/bash
# The full analysis of a drive that is itself one volume: FAT12, FAT16 and
# FAT32 (1 and 8 sectors per cluster), exFAT and NTFS made by mkfs.fat,
# mkfs.exfat and mkntfs, each as a bare image and as the partition of an
# sfdisk disk image. Its boot sector at the drive's first sector binds the
# volume there, so the full analysis lists every entry the fast analysis
# lists (live and deleted), by path, kind, state, size and time.
# usage: probe_bare_volumes.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" src_dir="$2" scratch="$3"
for tool in mkfs.fat mcopy mmd mdel mkfs.exfat mkntfs sfdisk; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
export MTOOLS_SKIP_CHECK=1 TZ=UTC
rm -rf "$scratch" && mkdir -p "$scratch/src/Sub/Deeper" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
head -c 70000 /dev/urandom > "$scratch/src/a.bin"
seq 1 3000 > "$scratch/src/Sub/n.txt"
head -c 5000 /dev/urandom > "$scratch/src/Sub/Deeper/c.bin"
head -c 9000 /dev/urandom > "$scratch/src/gone.bin"

# The records without drive number, file-list index and virtual folders
# (which carry the time of the analysis), sorted.
entries() { awk -F'\t' '$3 != "v"' | cut -f2-7 | sort; }
# compare IMAGE DRIVE TYPE NAME: every fast-analysis record of entry DRIVE
# is in the full analysis of the same entry.
compare() {
  "$probe" list "$1" "$2" | entries > "$scratch/fast" || { check "$4: list exit"; return; }
  "$probe" list "$1" "$2" --full --types "$3" | entries > "$scratch/full" || { check "$4: full exit"; return; }
  [ "$(grep -c . "$scratch/fast")" -ge 5 ] || check "$4: the fast analysis lists $(grep -c . "$scratch/fast") entries"
  comm -23 "$scratch/fast" "$scratch/full" > "$scratch/missing"
  [ ! -s "$scratch/missing" ] || check "$4: the full analysis misses $(wc -l < "$scratch/missing") of $(wc -l < "$scratch/fast"): $(head -3 "$scratch/missing" | tr '\t\n' ' |')"
}
# in_disk VOLUME DISK TYPE: the volume as the one partition of an MBR disk.
in_disk() {
  local bytes; bytes=$(stat -c %s "$1")
  truncate -s $((bytes + 2 * 1048576)) "$2"
  printf 'label: dos\nstart=2048, size=%d, type=%s\n' $((bytes / 512)) "$3" | sfdisk -q --wipe never --no-reread --no-tell-kernel "$2" 2> /dev/null
  dd if="$1" of="$2" bs=1M seek=1 conv=notrunc status=none
}

# FATBITS SECTORS-PER-CLUSTER KIB PARTITION-TYPE: the partition case only
# for volumes the drive list shows (100 MiB and more).
for spec in "12 1 2000" "12 8 8000" "16 1 16000" "16 8 120000 6" "32 1 130000 c" "32 8 300000 c"; do
  set -- $spec
  v="$scratch/v.img"; rm -f "$v"
  mkfs.fat -C -F "$1" -s "$2" "$v" "$3" > /dev/null 2>&1 || { check "mkfs.fat $spec"; continue; }
  mcopy -i "$v" -s "$scratch/src/a.bin" "$scratch/src/Sub" "$scratch/src/gone.bin" :: && mdel -i "$v" ::gone.bin || check "mtools $spec"
  compare "$v" 0 fat "FAT$1 -s $2 bare"
  [ $# -lt 4 ] && continue
  in_disk "$v" "$scratch/d.img" "$4"
  compare "$scratch/d.img" 1 fat "FAT$1 -s $2 as a partition"
done

# exFAT and NTFS: the committed volumes their fixture scripts wrote through
# the kernel's drivers (bare), and their disks of one partition.
fx="$src_dir/tests/fixtures"
xz -dc "$fx/exfat/exfat-4k.img.xz" > "$scratch/x.img" && compare "$scratch/x.img" 0 exfat "exFAT bare"
xz -dc "$fx/exfat/lost-disk.img.xz" > "$scratch/x.img" && compare "$scratch/x.img" 1 exfat "exFAT as a partition"
xz -dc "$fx/ntfs/ntfs-s512-c4k.img.xz" > "$scratch/n.img" && compare "$scratch/n.img" 0 ntfs "NTFS bare"
xz -dc "$fx/ntfs/ntfs-lost-disk.img.xz" > "$scratch/n.img" && compare "$scratch/n.img" 1 ntfs "NTFS as a partition"
exit $fail
