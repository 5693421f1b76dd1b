#!/bin/bash
# ext volumes in images other than a plain volume file. In a partition of
# a disk image whose table counts 4096-byte
# sectors (a copy of a 4Kn disk, `fdisk -b 4096`), with 1 KiB blocks (a
# block smaller than a sector: the group descriptors lie inside a sector)
# and 4 KiB blocks: the volume lists as fls lists it and its files read
# back byte-exact. A VMware image that holds one ext2 volume from its first
# sector (dfvfs/ext2.vmdk) is that volume and lists as fls lists its raw
# copy.
# usage: probe_ext_images.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
export PATH="$PATH:/usr/sbin:/sbin"
need_tools fdisk mke2fs fls icat qemu-img
vmdk="${VELMORA_FIXTURES_DIR:-$2/../shared/fixtures}/dfvfs/ext2.vmdk"
[ -f "$vmdk" ] || skip_missing "fixture $vmdk missing"
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

src="$scratch/src"
mkdir -p "$src/Docs/deeper"
head -c 70000 /dev/urandom > "$src/Docs/deeper/noise.bin"
printf 'hello\n' > "$src/a.txt"
for i in $(seq 40); do printf 'file %d\n' "$i" > "$src/Docs/f$i.txt"; done
for block in 1024 4096; do
  img="$scratch/disk-$block.img"
  truncate -s 256M "$img"
  printf 'o\nn\np\n1\n256\n\nw\n' | fdisk -b 4096 "$img" > /dev/null 2>&1 || check "fdisk $block"
  mke2fs -q -t ext4 -b "$block" -d "$src" -E offset=$((256 * 4096)) "$img" $(((65536 - 256) * 4))k > /dev/null 2>&1 ||
    check "mke2fs $block"
  "$probe" drives "$img" > "$scratch/drives-$block.txt"
  awk -F'\t' '$1 == 1 && $3 == "fsExt4" && $4 == 256 && $6 == 4096 { ok = 1 } END { exit !ok }' \
    "$scratch/drives-$block.txt" || { cat "$scratch/drives-$block.txt" >&2; check "$block: no ext4 entry at 4096-byte sector 256"; }
  "$probe" list "$img" 1 > "$scratch/list-$block.txt" || check "$block: list exit $?"
  fls -b 4096 -o 256 -r -p "$img" > "$scratch/fls-$block.txt" || check "$block: fls"
  "$probe" fls-compare "$scratch/list-$block.txt" "$scratch/fls-$block.txt" > /dev/null ||
    check "$block: listing differs from fls"
  for f in a.txt Docs/deeper/noise.bin Docs/f40.txt; do
    "$probe" cat "$img" 1 "$f" > "$scratch/out" || check "$block: cat $f exit $?"
    cmp -s "$scratch/out" "$src/$f" || check "$block: $f differs from its source"
  done
done
qemu-img convert -O raw "$vmdk" "$scratch/ext2.raw" || check "qemu-img convert"
"$probe" drives "$vmdk" | has_match $'^0\t[^\t]*dtVolume[^\t]*\tfsExt2\t' || check "vmdk: not listed as an ext2 volume"
"$probe" list "$vmdk" 0 > "$scratch/list-vmdk.txt" || check "vmdk: list exit $?"
fls -r -p "$scratch/ext2.raw" > "$scratch/fls-vmdk.txt" || check "vmdk: fls"
"$probe" fls-compare "$scratch/list-vmdk.txt" "$scratch/fls-vmdk.txt" > /dev/null || check "vmdk: listing differs from fls"
"$probe" cat "$vmdk" 0 passwords.txt > "$scratch/out" || check "vmdk: cat exit $?"
icat "$scratch/ext2.raw" "$(fls -r -p "$scratch/ext2.raw" | awk -F'[ :\t]+' '$NF == "passwords.txt" { print $2 }')" | cmp -s - "$scratch/out" ||
  check "vmdk: passwords.txt differs from icat"
[ $fail = 0 ] && echo "PASS"
exit $fail
