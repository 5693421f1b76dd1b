#!/bin/bash
# Seeds for fuzz_APFS: the metadata of real containers in the target's
# input form (a 4-byte block number, then the block, per block): block 0
# and the newest objects with a valid checksum of the macOS-made dfvfs and
# apfs-forensic containers and of the committed driver-made one, 15 blocks
# at most (the fuzzer's inputs are at most 64 KiB).
#   fuzz_APFS.seeds.sh CORPUS
set -u
corpus=$1
here=$(cd "$(dirname "$0")" && pwd)
fx=${VELMORA_FIXTURES_DIR:-$here/../../../shared/fixtures}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
seed() {  # seed IMAGE NAME
  /usr/bin/python3 - "$1" "$corpus/$2" <<'PY'
import struct, sys
f = open(sys.argv[1], "rb")
def block(n):
    if n < 0: return b""
    f.seek(n * 4096); b = f.read(4096)
    return b if len(b) == 4096 else b""
def q(b, at):
    return struct.unpack_from("<Q", b, at)[0] if 0 <= at and len(b) >= at + 8 else 0
def entries(b):  # (key, value) offsets of a node's entries
    if len(b) < 4096: return []
    flags, level, count = struct.unpack_from("<HHI", b, 32)
    toff, tlen = struct.unpack_from("<HH", b, 40)
    keys, vend, out = 56 + toff + tlen, 4096 - (40 if flags & 1 else 0), []
    for i in range(min(count, 500)):
        if flags & 4:
            k, v = struct.unpack_from("<HH", b, 56 + toff + 4 * i)
        else:
            k, _, v, _ = struct.unpack_from("<HHHH", b, 56 + toff + 8 * i)
        out.append((keys + k, vend - v))
    return out
def omap(n):  # object map block -> {oid: address}
    m, seen, todo = {}, 0, [q(block(n), 48)]
    while todo and seen < 64:
        b = block(todo.pop()); seen += 1
        for k, v in entries(b):
            if struct.unpack_from("<H", b, 34)[0]: todo.append(q(b, v))
            else: m[q(b, k)] = q(b, v + 8)
    return m
# The newest container superblock, its object map, the first volume, its
# object map and its tree from the root down, while 15 blocks last.
chosen = [0]
nx = block(0)
for n in range(q(nx, 112), q(nx, 112) + (struct.unpack_from("<I", nx, 104)[0] & 0xFFFF)):
    b = block(n)
    if b[32:36] == b"NXSB" and q(b, 16) > q(nx, 16): nx = b; chosen[1:] = [n]
cm = q(nx, 160); chosen += [cm, q(block(cm), 48)]
vol = omap(cm).get(q(nx, 184), 0); chosen.append(vol)
vm = q(block(vol), 128); chosen += [vm, q(block(vm), 48)]
vmap = omap(vm)
todo = [vmap.get(q(block(vol), 136), 0)]
while todo and len(chosen) < 15:
    n = todo.pop(0); chosen.append(n); b = block(n)
    if len(b) == 4096 and struct.unpack_from("<H", b, 34)[0]:
        todo += [vmap.get(q(b, v), 0) for _, v in entries(b)]
chosen = sorted(set(c for c in chosen if 0 <= c < 262144))[:15]
with open(sys.argv[2], "wb") as out:
    for n in chosen:
        out.write(struct.pack("<I", n) + block(n).ljust(4096, b"\0"))
PY
}
[ -f "$fx/dfvfs/apfs.raw.xz" ] && xz -dc "$fx/dfvfs/apfs.raw.xz" > "$tmp/a" && seed "$tmp/a" dfvfs-apfs
for f in apfs_fstree apfs_content; do
  [ -f "$fx/apfs-forensic/$f.bin.xz" ] && xz -dc "$fx/apfs-forensic/$f.bin.xz" > "$tmp/a" && seed "$tmp/a" "$f"
done
[ -f "$here/../fixtures/apfs/apfs-plain.img.xz" ] &&
  xz -dc "$here/../fixtures/apfs/apfs-plain.img.xz" | cp --sparse=always /dev/stdin "$tmp/a" && seed "$tmp/a" plain
exit 0
