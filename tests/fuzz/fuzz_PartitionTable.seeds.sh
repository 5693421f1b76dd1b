#!/bin/bash
# Seeds for fuzz_PartitionTable: the first 64 KiB and the last sector of
# small disks partitioned by sfdisk (MBR with an extended chain) and sgdisk
# (GPT), cut to 64 KiB plus the backup header.
#   fuzz_PartitionTable.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if command -v sfdisk >/dev/null; then
  truncate -s 64K "$tmp/mbr.img"
  printf 'label: dos\n2,20,83\n30,60,5\n32,10,83\n50,10,7\n' | sfdisk -q --no-reread --no-tell-kernel "$tmp/mbr.img" >/dev/null 2>&1 &&
    cp "$tmp/mbr.img" "$corpus/mbr-extended"
fi
if command -v sgdisk >/dev/null; then
  truncate -s 64K "$tmp/gpt.img"
  sgdisk -a 1 -n 1:34:60 -t 1:ef00 -n 2:61:90 "$tmp/gpt.img" >/dev/null 2>&1 && cp "$tmp/gpt.img" "$corpus/gpt"
fi
