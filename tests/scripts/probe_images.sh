#!/bin/bash
# velmora-probe drives, image and system over disks made by sfdisk, sgdisk
# and qemu-img: entries with the tools' own starts and counts, images that
# read back byte for byte, and this machine's list.
# usage: probe_images.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
export PATH="$PATH:/usr/sbin:/sbin"
for tool in sfdisk sgdisk qemu-img; do
  command -v "$tool" > /dev/null || skip_missing "needs $tool"
done
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
tab=$'\t'

# The partitions of at least 100 MiB as sfdisk dumps them: "START COUNT".
big_parts() {
  sfdisk -d "$1" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-fA-F-]*\).*/\1 \2 \3/p' |
    awk '$3 != "5" && $3 != "f" && $3 != "85" && $2 * 512 >= 104857600 { print $1, $2 }'
}
# The entries of a drives listing that are not the disk: "START COUNT".
listed() { awk -F'\t' '$1 != 0 && $2 !~ /dtPhysical/ { print $4, $5 }' "$1"; }

# MBR: four primaries (one of 99 MiB, left out) and a 150 MiB gap at the end.
mbr="$scratch/mbr.img"
truncate -s 800M "$mbr"
printf 'label: dos\n,200M,83\n,99M,7\n,100M,c\n,250M,83\n' | sfdisk -q --no-reread --no-tell-kernel "$mbr" || check "sfdisk mbr"
"$probe" drives "$mbr" > "$scratch/mbr.list" || check "drives mbr: exit $?"
{ big_parts "$mbr"; } > "$scratch/want"
listed "$scratch/mbr.list" | head -n "$(wc -l < "$scratch/want")" > "$scratch/got"
diff "$scratch/want" "$scratch/got" >&2 || check "mbr: partitions differ from sfdisk -d"
grep -q "${tab}Unallocated Space 0\$" "$scratch/mbr.list" || check "mbr: no gap entry"

# An extended partition with a chain of logical ones.
ext="$scratch/ext.img"
truncate -s 1G "$ext"
printf 'label: dos\n,150M,83\n,,5\n,150M,83\n,150M,7\n,150M,83\n' | sfdisk -q --no-reread --no-tell-kernel "$ext" || check "sfdisk ext"
"$probe" drives "$ext" > "$scratch/ext.list" || check "drives ext: exit $?"
big_parts "$ext" > "$scratch/want"
[ "$(wc -l < "$scratch/want")" = 4 ] || check "ext: sfdisk shows $(wc -l < "$scratch/want") partitions"
listed "$scratch/ext.list" | head -n 4 > "$scratch/got"
diff "$scratch/want" "$scratch/got" >&2 || check "ext: partitions differ from sfdisk -d"

# GPT with several partitions, against sgdisk -p.
gpt="$scratch/gpt.img"
truncate -s 900M "$gpt"
sgdisk -n 1:2048:+100M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+300M -n 4:0:+200M "$gpt" > /dev/null || check "sgdisk"
"$probe" drives "$gpt" > "$scratch/gpt.list" || check "drives gpt: exit $?"
sgdisk -p "$gpt" | awk '$1 ~ /^[0-9]+$/ && ($3 - $2 + 1) * 512 >= 104857600 && $6 != "0C01" { print $2, $3 - $2 + 1 }' > "$scratch/want"
listed "$scratch/gpt.list" | head -n "$(wc -l < "$scratch/want")" > "$scratch/got"
diff "$scratch/want" "$scratch/got" >&2 || check "gpt: partitions differ from sgdisk -p"

# image: the whole disk, compressed and raw; each mounts and lists the same
# entries and reads back like the source.
small="$scratch/small.img"
truncate -s 300M "$small"
printf 'label: dos\n,150M,83\n' | sfdisk -q --no-reread --no-tell-kernel "$small" || check "sfdisk small"
head -c 700000 /dev/urandom | dd of="$small" bs=512 seek=2048 conv=notrunc status=none
head -c 99999 /dev/urandom | dd of="$small" bs=1 seek=$((200 * 1048576 + 77)) conv=notrunc status=none
"$probe" drives "$small" > "$scratch/small.list" || check "drives small: exit $?"
for mode in --compressed ""; do
  out="$scratch/copy$mode.img"
  "$probe" image "$small" 0 "$out" $mode > "$scratch/image.out" || check "image $mode: exit $?"
  written="${out%.img}.dsk"
  [ "$(cut -f1 "$scratch/image.out")" = "$written" ] || check "image $mode: wrote '$(cut -f1 "$scratch/image.out")'"
  [ -f "$written" ] || { check "image $mode: no $written"; continue; }
  if [ -n "$mode" ]; then
    [ "$(head -c 8 "$written")" = "DSK FILE" ] || check "compressed image has no header"
    [ "$(stat -c %s "$written")" -lt 20000000 ] || check "compressed image is not small"
  else
    cmp -s "$written" "$small" || check "raw image differs from its source"
  fi
  "$probe" drives "$written" | cut -f4,5 > "$scratch/got"
  cut -f4,5 "$scratch/small.list" > "$scratch/want"
  diff "$scratch/want" "$scratch/got" >&2 || check "image $mode: entries differ"
  for range in "2048 1400" "$((200 * 2048)) 300" "$((300 * 2048 - 5)) 5"; do
    set -- $range
    "$probe" read "$written" 0 "$1" "$2" > "$scratch/rgot" || check "read $mode $range: exit $?"
    dd if="$small" bs=512 skip="$1" count="$2" status=none | cmp -s - "$scratch/rgot" || check "read $mode $range: differs"
  done
done
# One partition to an image: the partition's own sectors.
"$probe" image "$small" 1 "$scratch/part" > /dev/null || check "image of a partition: exit $?"
dd if="$small" bs=512 skip=2048 count=$((150 * 2048)) status=none | cmp -s - "$scratch/part.dsk" || check "partition image differs"
"$probe" image "$small" 0 "$scratch/no/such/folder/x" > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "image into a missing folder: exit $rc, want 1"

# VMware images of the same disk list the same entries and read alike.
for sub in monolithicSparse twoGbMaxExtentSparse monolithicFlat; do
  vmdk="$scratch/$sub.vmdk"
  qemu-img convert -q -f raw -O vmdk -o subformat=$sub "$small" "$vmdk" || { check "qemu-img $sub"; continue; }
  "$probe" drives "$vmdk" > "$scratch/vm.list" || check "drives $sub: exit $?"
  head -1 "$scratch/vm.list" | grep "dtPhysical,dtMounted,dtVMWare${tab}fsUnknown${tab}0${tab}614400${tab}512" >/dev/null ||
    check "$sub: disk entry '$(head -1 "$scratch/vm.list")'"
  diff <(cut -f4,5 "$scratch/small.list") <(cut -f4,5 "$scratch/vm.list") >&2 || check "$sub: entries differ"
  "$probe" read "$vmdk" 0 2040 300 > "$scratch/rgot" || check "read $sub: exit $?"
  dd if="$small" bs=512 skip=2040 count=300 status=none | cmp -s - "$scratch/rgot" || check "read $sub: differs"
done

# system: this machine's list; nothing opened for writing.
"$probe" system > "$scratch/system" 2> "$scratch/system.err"; rc=$?
[ "$rc" = 0 ] || check "system: exit $rc"
disks=$(ls /sys/block | grep -cE '^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+)$')
[ "$(awk -F'\t' '$2 ~ /dtPhysical/' "$scratch/system" | wc -l)" -ge "$disks" ] || check "system: fewer disks than /sys/block"
if command -v strace > /dev/null && strace -f -qq -e trace=open,openat -o "$scratch/trace" "$probe" system > /dev/null 2>&1; then
  grep -E '"/dev/[^"]*", [^)]*O_(WRONLY|RDWR)' "$scratch/trace" >&2 && check "system opened a device for writing"
  grep -E 'O_(WRONLY|RDWR)' "$scratch/trace" | grep -v -E '"/dev/(null|tty|pts)' >&2 && check "system opened something for writing"
fi

exit $fail
