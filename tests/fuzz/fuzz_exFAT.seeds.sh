#!/bin/bash
# Seeds for fuzz_exFAT: the first 64 KiB of small volumes made by mkfs.exfat
# with 4 KiB alignment (boot region, table and root folder lie in them).
#   fuzz_exFAT.seeds.sh CORPUS
set -u
corpus=$1
command -v mkfs.exfat >/dev/null || [ -x /usr/sbin/mkfs.exfat ] || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for cluster in 512 4K; do
  truncate -s 4M "$tmp/v.img"
  PATH=$PATH:/usr/sbin mkfs.exfat -b 4K -c "$cluster" -L FUZZ "$tmp/v.img" >/dev/null 2>&1 &&
    head -c 65536 "$tmp/v.img" > "$corpus/exfat-$cluster"
  rm -f "$tmp/v.img"
done
