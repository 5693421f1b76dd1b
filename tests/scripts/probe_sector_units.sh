#!/bin/bash
# Volumes whose sectors are larger than their disk's: FAT16 and FAT32
# (mkfs.fat -S 4096, filled by mtools), exFAT and NTFS of 4096-byte
# sectors (the committed volumes their fixture scripts wrote through the
# kernel's drivers), each in a 512-byte disk image made by sfdisk:
#   - as a partition: listed, its deepest file read byte-exact;
#   - lost 20 MiB in (the table zeroed): found once, at 20 MiB and with the
#     volume's size in bytes, and its deepest file read byte-exact from the
#     full analysis;
#   - lost with its first sector zeroed too (all but FAT16, which keeps no
#     copy): listed by the full analysis through the copy; and so is the
#     bare volume by the fast analysis.
# The expected files are the Sleuth Kit's (fls, icat). Then the disks of
# tests/fixtures/sectors: the one whose table counts 4096-byte sectors
# (fdisk -b 4096) lists its volume, the mixed one lists its gap where
# sfdisk -d leaves it and drives prints what full prints; and exFAT with
# one sector per cluster (mkfs.exfat -c 512) is found from its boot sector
# by the lost-partition search.
# usage: probe_sector_units.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" src_dir="$2" scratch="$3"
for tool in mkfs.fat mcopy mkfs.exfat sfdisk fdisk fls icat sha256sum xz; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
export MTOOLS_SKIP_CHECK=1 TZ=UTC
rm -rf "$scratch" && mkdir -p "$scratch/src/D1/D2" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
fx="$src_dir/tests/fixtures"
head -c 200000 /dev/urandom > "$scratch/src/D1/D2/deep.bin"
echo top > "$scratch/src/top.txt"
mib=1048576 at512=40960  # the volumes lie 20 MiB in

# deepest VOLUME: "PATH<TAB>SHA256" of the deepest live file fls lists
# (the longest path), its bytes from icat.
deepest() {
  local line inode path
  line=$(fls -r -p -F -u "$1" 2> /dev/null | grep -v '\$' | awk -F'\t' '{ p = $2; n = gsub("/", "/", p); print n "\t" $0 }' |
         sort -t$'\t' -k1,1nr | head -n 1)
  inode=$(printf '%s' "$line" | cut -f2 | sed 's/^[^ ]* \([0-9-]*\).*/\1/; s/:$//')
  path=$(printf '%s' "$line" | cut -f3)
  printf '%s\t%s\n' "$path" "$(icat "$1" "$inode" | sha256sum | cut -d' ' -f1)"
}
# lines FILE FS: the distinct drive lines of FILE for file system FS.
lines() { awk -F'\t' -v fs="$2" 'NF == 7 && $3 == fs' "$1" | sort -u; }
# listed LISTING PATH: the entry of PATH (any case) is in the listing.
listed() { cut -f7 "$1" | has_match -ixF -- "$2"; }
# sub DRIVELINES FS: the last drive of FS lying 20 MiB in.
sub() { awk -F'\t' -v fs="$2" -v at=$((at512 * 512)) 'NF == 7 && $3 == fs && $4 * $6 == at { n = $1 } END { print n }' "$1"; }

run() {  # VOLUME NAME TYPES FS PARTITION-TYPE COPY(1: has a boot-sector copy)
  local vol="$1" name="$2" types="$3" fs="$4" bytes want path sha disk="$scratch/disk.img" part n
  bytes=$(stat -c %s "$vol")
  want=$(deepest "$vol")
  path=$(printf '%s' "$want" | cut -f1) sha=$(printf '%s' "$want" | cut -f2)
  [ -n "$path" ] || { check "$name: fls lists no file"; return; }
  # The partition is at least the 100 MiB the drive list shows.
  part=$(( bytes > 120 * mib ? bytes : 120 * mib ))
  rm -f "$disk"; truncate -s $((20 * mib + part + mib)) "$disk"
  printf 'label: dos\nstart=%d, size=%d, type=%s\n' $at512 $((part / 512)) "$5" |
    sfdisk -q --wipe never --no-reread --no-tell-kernel "$disk" 2> /dev/null
  dd if="$vol" of="$disk" bs=1M seek=20 conv=notrunc status=none
  "$probe" list "$disk" 1 > "$scratch/list" 2> /dev/null
  listed "$scratch/list" "$path" || check "$name as a partition: $path not listed"
  [ "$("$probe" cat "$disk" 1 "$path" 2> /dev/null | sha256sum | cut -d' ' -f1)" = "$sha" ] || check "$name as a partition: $path differs"

  dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
  "$probe" find "$disk" > "$scratch/find" 2> /dev/null
  lines "$scratch/find" "$fs" > "$scratch/found"
  [ "$(wc -l < "$scratch/found")" = 1 ] || check "$name lost: found $(wc -l < "$scratch/found") times: $(tr '\t\n' ' |' < "$scratch/found")"
  awk -F'\t' -v at=$((at512 * 512)) -v b="$bytes" '$4 * $6 != at || $5 * $6 != b { exit 1 }' "$scratch/found" ||
    check "$name lost: found at $(cut -f4-6 "$scratch/found" | tr '\t\n' ' |'), want byte $((at512 * 512)), $bytes bytes"
  "$probe" full "$disk" --types "$types" > "$scratch/full" 2> /dev/null
  n=$(sub "$scratch/full" "$fs")
  if [ -z "$n" ]; then
    check "$name lost: no sub-drive 20 MiB in"
  else
    [ "$("$probe" cat "$disk" "$n" "$path" --full --types "$types" 2> /dev/null | sha256sum | cut -d' ' -f1)" = "$sha" ] ||
      check "$name lost: $path differs in the full analysis"
  fi

  [ "$6" = 1 ] || return 0
  dd if=/dev/zero of="$disk" bs=4096 count=1 seek=$((20 * mib / 4096)) conv=notrunc status=none
  "$probe" list "$disk" --full --types "$types" > "$scratch/list" 2> /dev/null
  listed "$scratch/list" "$path" || check "$name lost, first sector zeroed: $path not listed"
  # The bare volume with its first sector zeroed: the fast analysis reads it
  # through the copy.
  cp "$vol" "$scratch/bare.img" && dd if=/dev/zero of="$scratch/bare.img" bs=4096 count=1 conv=notrunc status=none
  "$probe" list "$scratch/bare.img" > "$scratch/list" 2> /dev/null
  listed "$scratch/list" "$path" || check "$name bare, first sector zeroed: $path not listed"
}

v="$scratch/v.img"
rm -f "$v"; mkfs.fat -C -F 16 -S 4096 "$v" 122880 > /dev/null && mcopy -i "$v" -s "$scratch/src/top.txt" "$scratch/src/D1" :: &&
  run "$v" "FAT16 of 4096-byte sectors" fat fsFAT16 6 0 || check "mkfs.fat FAT16"
rm -f "$v"; mkfs.fat -C -F 32 -S 4096 -s 1 "$v" 307200 > /dev/null && mcopy -i "$v" -s "$scratch/src/top.txt" "$scratch/src/D1" :: &&
  run "$v" "FAT32 of 4096-byte sectors" fat fsFAT32 c 1 || check "mkfs.fat FAT32"
xz -dc "$fx/exfat/exfat-4kn.img.xz" > "$v" && run "$v" "exFAT of 4096-byte sectors" exfat fsExFAT 7 1
xz -dc "$fx/ntfs/ntfs-s4096-c4k.img.xz" > "$v" && run "$v" "NTFS of 4096-byte sectors" ntfs fsNTFS 7 1

# exFAT of one sector per cluster, lost: found from its boot sector.
rm -f "$v" "$scratch/disk.img"; truncate -s 64M "$v"; mkfs.exfat -c 512 "$v" > /dev/null
truncate -s $((20 * mib + 64 * mib)) "$scratch/disk.img"
dd if="$v" of="$scratch/disk.img" bs=1M seek=20 conv=notrunc status=none
"$probe" find "$scratch/disk.img" > "$scratch/find" 2> /dev/null
[ "$(lines "$scratch/find" fsExFAT | cut -f4,6)" = "$at512	512" ] || check "exFAT -c 512: found $(lines "$scratch/find" fsExFAT | tr '\t\n' ' |')"

# The disks of tests/fixtures/sectors.
sd="$scratch/sectors"
bash "$fx/sectors/make-sector-disks.sh" "$sd" > /dev/null 2>&1 || { check "make-sector-disks.sh"; exit 1; }
"$probe" list "$sd/disk4k.img" 1 > "$scratch/list" 2> /dev/null
listed "$scratch/list" "Docs/Deep/numbers.txt" || check "disk4k.img (fdisk -b 4096): Docs/Deep/numbers.txt not listed"
[ "$("$probe" cat "$sd/disk4k.img" 1 Docs/Deep/numbers.txt 2> /dev/null | sha256sum)" = "$(seq 1 20000 | sha256sum)" ] ||
  check "disk4k.img: numbers.txt differs"
# The gap before the partition, at the bytes sfdisk -d gives, and none
# over it.
read -r start size < <(sfdisk -d "$sd/mixed.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p')
"$probe" drives "$sd/mixed.img" > "$scratch/drives"
awk -F'\t' -v s=$((start * 512)) -v e=$(((start + size) * 512)) '
  $7 ~ /^Unallocated/ { if ($4 * $6 == 0 && $5 * $6 == s) before = 1; if ($4 * $6 < e && ($4 + $5) * $6 > s) over = 1 }
  END { exit !(before && !over) }' "$scratch/drives" || check "mixed.img: gaps $(grep Unallocated "$scratch/drives" | cut -f4-6 | tr '\t\n' ' |'), partition at $start+$size"
"$probe" full "$sd/mixed.img" --types fat | head -n "$(wc -l < "$scratch/drives")" > "$scratch/full"
diff "$scratch/drives" "$scratch/full" > /dev/null || check "mixed.img: drives and full differ: $(diff "$scratch/drives" "$scratch/full" | tr '\t\n' ' |')"
exit $fail
