#!/usr/bin/python3
"""Hand-made ReiserFS 3.6 leaves of 4 KiB for the scale cases.

  reiserfs-leaves.py loose OUT LEAVES
      OUT: LEAVES leaves of 55 stat-data items each, distinct objects,
      none named (a drive of loose leaves, no volume).
  reiserfs-leaves.py journal IMG STAT_LEAVES
      Fills the journal (blocks 18 to 8 209) of IMG, a 64 MiB mkreiserfs
      volume: STAT_LEAVES leaves as above, then leaves of one root directory
      item each naming 100 of every other of those objects ("fN.txt").
"""
import struct
import sys

BS, PER = 4096, 55


def stat_leaf(first):
    n = bytearray(BS)
    struct.pack_into("<HHH", n, 0, 1, PER, BS - 24 - 68 * PER)
    for i in range(PER):
        end = BS - 44 * (i + 1)
        struct.pack_into("<H", n, end, 0o100644)
        struct.pack_into("<Q", n, end + 8, 5)
        struct.pack_into("<IIQHHHH", n, 24 + 24 * i, 2, first + i, 0, 0xFFFF, 44, end, 1)
    return n


def dir_leaf(objs):
    n = bytearray(BS)
    names = [b"f%d.txt" % o for o in objs]
    length = 16 * len(objs) + sum(len(x) for x in names)
    loc = BS - length
    struct.pack_into("<HHH", n, 0, 1, 1, BS - 48 - length)
    struct.pack_into("<IIIIHHHH", n, 24, 1, 2, 1, 500, len(objs), length, loc, 0)
    end = length
    for e, (o, nm) in enumerate(zip(objs, names)):
        end -= len(nm)
        n[loc + end:loc + end + len(nm)] = nm
        struct.pack_into("<IIIH", n, loc + 16 * e, 0, 2, o, end)
    return n


def main():
    mode, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "loose":
        with open(path, "wb") as out:
            for b in range(count):
                out.write(stat_leaf(100 + b * PER))
        return
    with open(path, "r+b") as f:
        for b in range(count):
            f.seek((18 + b) * BS)
            f.write(stat_leaf(1000 + b * PER))
        named = list(range(1000, 1000 + count * PER, 2))
        for b in range(count, 8192):
            f.seek((18 + b) * BS)
            f.write(dir_leaf(named[(b - count) * 100:(b - count + 1) * 100]))


main()
