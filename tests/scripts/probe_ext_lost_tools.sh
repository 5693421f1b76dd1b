#!/bin/bash
# The full analysis's ext steps on volumes mke2fs -d made (ext2 of 1 KiB
# blocks, ext3, ext4) on an sfdisk disk whose table is wiped:
# - the live listing is the source tree's (folders whose blocks do not
#   follow each other included: mke2fs grows a folder of many entries
#   block by block between its files);
# - a folder debugfs kill_file'd and unlinked: its entries, whose own
#   inodes stay in use, are listed deleted (its own inode is free);
# - another volume's folder block copied, off the block grid, into this
#   volume's free tail is no first block of any folder here: it is taken
#   once the scan passes the volume (its file by name alone: the inode it
#   names is another file's here), and lands on no catch-all drive;
# - a sector of "." and ".." alone adds nothing.
# usage: probe_ext_lost_tools.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools mke2fs debugfs sfdisk
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
mkdir -p tree/docs/many tree/gone tree/keep stray/inside
for i in $(seq 1 150); do echo "$i" > "tree/docs/many/entry-with-a-longer-name-$i.txt"; done
echo x > tree/gone/x.txt && echo y > tree/gone/y.txt && echo k > tree/keep/k.txt
head -c 5000 /dev/urandom > tree/docs/blob.bin
echo s > stray/inside/strayfile.txt
(cd tree && find . -mindepth 1 ! -path './gone/*' ! -path ./gone \( -type d -printf 'd %P\n' -o -type f -printf 'f %P\n' \)) |
  sort > tree.want
for spec in "ext2 1024" "ext3 4096" "ext4 4096"; do
  set -- $spec
  name=$1 vol=$1.img disk=$1.disk
  rm -f "$vol" stray.img && truncate -s 24M "$vol" && truncate -s 4M stray.img
  mke2fs -q -F -t "$1" -b "$2" -N 512 -d tree "$vol" || { check "$name: mke2fs"; continue; }
  mke2fs -q -F -t "$1" -b "$2" -d stray stray.img 2>/dev/null || { check "$name: mke2fs stray"; continue; }
  gone=$(debugfs -R "stat /gone" "$vol" 2>/dev/null | awk '/^Inode:/ { print $2; exit }')
  debugfs -w -R "kill_file /gone" "$vol" > /dev/null 2>&1
  debugfs -w -R "unlink /gone" "$vol" > /dev/null 2>&1
  [ "$(debugfs -R "testi <$gone>" "$vol" 2>&1 | grep -c 'not in use')" = 1 ] || check "$name: /gone's inode still in use"
  sectors=$(($(stat -c %s "$vol") / 512))
  rm -f "$disk" && truncate -s $(((2048 + sectors + 2048) * 512)) "$disk"
  echo 'start=2048, type=83' | sfdisk -q "$disk" || { check "$name: sfdisk"; continue; }
  dd if="$vol" of="$disk" bs=512 seek=2048 conv=notrunc status=none
  dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
  # The stray folder's first block, one sector off the block grid, in the
  # volume's free tail; "." and ".." alone a few sectors before it.
  inside=$(debugfs -R "blocks /inside" stray.img 2>/dev/null | awk '{ print $1 }')
  at=$((2048 + sectors - 64 + 1))
  [ "$(dd if="$disk" bs=512 skip=$((at - 8)) count=16 status=none | tr -d '\0' | wc -c)" = 0 ] ||
    check "$name: the volume's tail is not free"
  dd if=stray.img bs="$2" skip="$inside" count=1 status=none | dd of="$disk" bs=512 seek="$at" conv=notrunc status=none
  printf '\x0b\x00\x00\x00\x0c\x00\x01\x02.\x00\x00\x00\x02\x00\x00\x00\xf4\x03\x02\x02..\x00\x00' |
    dd of="$disk" bs=512 seek=$((at - 8)) conv=notrunc status=none
  timeout 60 "$probe" full "$disk" --types extx > full.out || check "$name: full exit $?"
  d=$(awk -F'\t' -v fs="fs${name^}" 'NF == 7 && $3 == fs && $4 == 2048 { print $1; exit }' full.out)
  [ -n "$d" ] || { check "$name: no volume at 2048"; cat full.out >&2; continue; }
  awk -F'\t' -v d="$d" 'NF == 8 && $1 == d && $4 == "live" && $3 != "v" && $7 != "lost+found" { print $3 " " $7 }' \
    full.out | sort > got
  diff tree.want got > /dev/null || check "$name: live listing differs from the source ($(diff tree.want got | head -4))"
  for f in x.txt y.txt; do
    [ "$(awk -F'\t' -v d="$d" -v p="gone/$f" '$1 == d && $7 == p { print $4 }' full.out)" = deleted ] ||
      check "$name: gone/$f of the freed folder not listed deleted"
  done
  # Its entry names an inode this volume uses for another file: the name
  # only, none of that file's bytes.
  [ "$(awk -F'\t' -v d="$d" '$1 == d && $7 ~ /strayfile\.txt$/ { print $4, $5 }' full.out)" = "deleted 0" ] ||
    check "$name: the copied block is not taken by the volume it lies in, as a name alone"
  [ -z "$(awk -F'\t' 'NF == 7 && $4 == 0 && $3 ~ /Ext/' full.out)" ] || check "$name: a catch-all drive though the volume took everything"
done
exit $fail
