#!/bin/bash
# Seeds for fuzz_VMware: a monolithic sparse image written by qemu-img
# (header, grain directory and tables), cut to 64 KiB, and a descriptor
# naming a flat extent.
#   fuzz_VMware.seeds.sh CORPUS
set -u
corpus=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if command -v qemu-img >/dev/null; then
  head -c 1048576 /dev/urandom > "$tmp/raw.img"
  qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse "$tmp/raw.img" "$tmp/s.vmdk" >/dev/null 2>&1 &&
    head -c 65536 "$tmp/s.vmdk" > "$corpus/sparse"
fi
printf '# Disk DescriptorFile\nversion=1\ncreateType="monolithicFlat"\n\n# Extent description\nRW 64 FLAT "disk-flat.vmdk" 0\nRW 64 SPARSE "disk-s001.vmdk"\n\n' > "$corpus/descriptor"
