#!/bin/bash
# Seeds for fuzz_ExtX: 64 KiB ext2 and ext4 volumes made by mke2fs -d over a
# tree with a folder of several blocks, a file with an extent tree and one
# with indirect blocks, and a deleted file left in directory slack.
#   fuzz_ExtX.seeds.sh CORPUS
set -u
corpus=$1
export PATH=$PATH:/usr/sbin
command -v mke2fs >/dev/null && command -v debugfs >/dev/null || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/t/d/e"
for i in $(seq 1 12); do echo "$i" > "$tmp/t/d/name-of-entry-$i"; done
head -c 14000 /dev/zero | tr '\0' 'x' > "$tmp/t/d/e/f"
for v in ext2 ext4; do
  truncate -s 64K "$tmp/$v.img"
  mke2fs -q -F -t $v -b 1024 -N 32 -I 128 -O ^has_journal,^resize_inode -d "$tmp/t" "$tmp/$v.img" >/dev/null 2>&1 || continue
  debugfs -w -R "rm /d/name-of-entry-7" "$tmp/$v.img" >/dev/null 2>&1
  cp "$tmp/$v.img" "$corpus/$v"
done
# A journal superblock (checksum v3, 64-bit) and a descriptor block of three
# tags, for the in-place journal parsers.
python3 - "$corpus" <<'PY' 2>/dev/null || true
import struct, sys
sb = struct.pack(">IIIII", 0xC03B3998, 4, 0, 1024, 64).ljust(0x28, b"\0") + struct.pack(">I", 0x12)
open(sys.argv[1] + "/journal-superblock", "wb").write(sb.ljust(1024, b"\0"))
d = struct.pack(">III", 0xC03B3998, 1, 1) + struct.pack(">IIII", 40, 0, 0, 0) + b"\0" * 16
d += struct.pack(">IIII", 41, 2, 0, 0) + struct.pack(">IIII", 42, 0xA, 0, 0)
open(sys.argv[1] + "/journal-descriptor", "wb").write(d.ljust(1024, b"\0"))
PY
