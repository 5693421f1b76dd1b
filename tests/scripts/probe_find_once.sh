#!/bin/bash
# velmora-probe find over a disk of two partitions holding two volumes of one
# file system, made by the real tools, for every file system the search
# recognises that a tool here makes: each volume is one found entry, at its
# real first sector; a backup boot sector, superblock copy or alternate
# header of a volume found already adds no entry and no report (the search
# reports a listed volume again only once per stage that reaches its start:
# the table, the chain and the sweep). With the table and with it wiped;
# then with the first volume's own start zeroed, where it has a copy: found
# once, at its start, through the copy.
# usage: probe_find_once.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
export PATH=$PATH:/usr/sbin
need_tools sfdisk mkfs.fat mkfs.exfat mkntfs mkapfs mke2fs mkfs.xfs makefs mkreiserfs
rm -rf "$scratch" && mkdir -p "$scratch/empty" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

# name, the file system find reports, size in MiB, the sectors of the
# volume's own start to zero ("-": no copy to find it by), the formatter.
cases=(
  "fat12    fsFAT12    64  -     mkfs.fat -F 12 -s 64 -n VOL"
  "fat16    fsFAT16    64  -     mkfs.fat -F 16 -n VOL"
  "fat32    fsFAT32    64  0:1   mkfs.fat -F 32 -n VOL"
  "exfat    fsExFAT    64  0:1   mkfs.exfat -L VOL"
  "ntfs     fsNTFS     64  0:1   mkntfs -q -F -f -L VOL"
  "apfs     fsAPFS     128 0:8   mkapfs -L VOL"
  "hfsplus  fsHFS      64  2:1   /usr/bin/python3 $src/tests/fixtures/hfs/mkhfs.py @ 64 --name VOL"
  "hfsx     fsHFS      64  2:1   /usr/bin/python3 $src/tests/fixtures/hfs/mkhfs.py @ 64 --hx --name VOL"
  "ext2     fsExt2     64  2:2   mke2fs -q -F -t ext2 -L VOL"
  "ext3     fsExt3     64  2:2   mke2fs -q -F -t ext3 -L VOL"
  "ext4     fsExt4     64  2:2   mke2fs -q -F -t ext4 -L VOL"
  "xfs      fsXFS      300 0:1   mkfs.xfs -q -f -L VOL"
  "ufs1     fsUFS1     64  16:4  makefs -t ffs -o version=1 -s 64m @ $scratch/empty"
  "ufs2     fsUFS2     64  128:4 makefs -t ffs -o version=2 -s 64m @ $scratch/empty"
  "reiserfs fsReiserFS 64  -     mkreiserfs -q -f -l VOL"
)

# find over IMAGE; FS, the starts, the most reports of one volume.
expect_once() {
  local image="$1" fs="$2" s1="$3" s2="$4" most="$5" what="$6" out
  out=$("$probe" find "$image" | awk -F'\t' '{ print $1, $3, $4 }')
  local entries
  entries=$(echo "$out" | sort -u | awk '{ print $2, $3 }' | sort | tr '\n' ' ')
  local want
  want=$(printf '%s %s\n%s %s\n' "$fs" "$s1" "$fs" "$s2" | sort | tr '\n' ' ')
  [ "$entries" = "$want" ] || check "$what: entries [$entries], want [$want]"
  local over
  over=$(echo "$out" | sort | uniq -c | awk -v m="$most" '$1 > m { print $3 "@" $4 " x" $1 }' | tr '\n' ' ')
  [ -z "$over" ] || check "$what: reported more often than once a stage: $over"
}

for row in "${cases[@]}"; do
  read -r name fs size zero tool <<< "$row"
  d="$scratch/$name"; mkdir -p "$d"
  for v in a b; do
    cmd=${tool//@/$d/$v}
    case "$cmd" in *"$d/$v"*) ;; *) truncate -s "${size}M" "$d/$v"; cmd="$cmd $d/$v" ;; esac
    eval "$cmd" > /dev/null 2>&1 || { check "$name: $cmd"; continue 2; }
  done
  s1=2048 s2=$((2048 + size * 2048 + 4096))
  truncate -s $(((s2 + size * 2048 + 2048) * 512)) "$d/disk"
  printf 'start=%s, size=%s\nstart=%s, size=%s\n' $s1 $((size * 2048)) $s2 $((size * 2048)) |
    sfdisk -q "$d/disk" > /dev/null || { check "$name: sfdisk"; continue; }
  dd if="$d/a" of="$d/disk" bs=512 seek=$s1 conv=notrunc status=none
  dd if="$d/b" of="$d/disk" bs=512 seek=$s2 conv=notrunc status=none
  expect_once "$d/disk" "$fs" $s1 $s2 3 "$name (table)"
  dd if=/dev/zero of="$d/disk" bs=512 count=1 conv=notrunc status=none
  expect_once "$d/disk" "$fs" $s1 $s2 2 "$name (table wiped)"
  if [ "$zero" != - ]; then
    dd if=/dev/zero of="$d/disk" bs=512 seek=$((s1 + ${zero%:*})) count=${zero#*:} conv=notrunc status=none
    expect_once "$d/disk" "$fs" $s1 $s2 2 "$name (first volume's start zeroed)"
  fi
  rm -f "$d/a" "$d/b" "$d/disk"
done

# ReFS (no tool here makes it): a Windows-made header, its volume length set
# to 20 MiB, at the start and in the last sector of two volumes.
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
header="$fx/refs-forensic/refs_boot_superblock.bin.xz"
[ -f "$header" ] || skip_missing "$header missing"
xz -dc "$header" | head -c 512 > "$scratch/refs.hdr"
printf '\x00\xa0\x00\x00\x00\x00\x00\x00' | dd of="$scratch/refs.hdr" bs=1 seek=24 conv=notrunc status=none
truncate -s 64M "$scratch/refs.img"
for s in 2048 43007 65536 106495; do
  dd if="$scratch/refs.hdr" of="$scratch/refs.img" bs=512 seek=$s conv=notrunc status=none
done
expect_once "$scratch/refs.img" fsReFS 2048 65536 2 "refs (no table)"
exit $fail
