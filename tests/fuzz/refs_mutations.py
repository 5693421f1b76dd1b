#!/usr/bin/python3
"""Hostile ReFS inputs for the ReFS fuzz targets' corpora: real pages of
Windows-made volumes (when given) and pages built here in the layout the
targets read (16 KiB pages at blocks 0, 4, 8 and 12: container table,
object table, the root folder, a further page), each mutated four ways:
bit flips, extreme values in the header, index and row fields, trees that
loop (inner pages naming themselves or each other) and fan-out (inner pages
naming one leaf over and over).

    refs_mutations.py CORPUS [PAGE...]

Deterministic (a fixed random seed) and bounded: a few hundred inputs of at
most 64 KiB, so that loading the corpus costs the fuzz run seconds.
"""
import os
import random
import struct
import sys

PAGE = 16384


def put(b, at, value, size):
    b[at:at + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def align8(n):
    return (n + 7) & ~7


def row(key, value):
    key_at = 0x10
    value_at = align8(key_at + len(key))
    r = bytearray(align8(value_at + len(value)))
    put(r, 0, len(r), 4)
    put(r, 4, key_at, 2)
    put(r, 6, len(key), 2)
    put(r, 10, value_at, 2)
    put(r, 12, len(value), 2)
    r[key_at:key_at + len(key)] = key
    r[value_at:value_at + len(value)] = value
    return bytes(r)


def node(rows, level, deleted=()):
    n = bytearray(0x28)
    offsets = []
    for r in rows:
        offsets.append(len(n))
        n += r
    for r in deleted:
        n += r
    data_end = len(n)
    n += bytes(align8(len(n) + 8) - len(n))
    key_index = len(n)
    for o in offsets:
        n += struct.pack("<I", o)
    put(n, 0, 0x28, 4)
    put(n, 4, data_end, 4)
    put(n, 12, level, 1)
    put(n, 16, key_index, 4)
    put(n, 20, len(rows), 4)
    put(n, 32, len(n), 4)
    return bytes(n)


def embedded(fixed, body):
    v = bytearray(0x28) + fixed
    v += bytes(align8(len(v)) - len(v))
    put(v, 0, len(v), 4)
    put(v, 4, 0x28, 2)
    return bytes(v) + body


def page(block, table, body):
    p = bytearray(PAGE)
    p[0:4] = b"MSB+"
    put(p, 4, 2, 4)
    put(p, 32, block, 8)
    put(p, 72, table, 8)
    put(p, 80, 0x28, 4)
    p[80 + 0x28:80 + 0x28 + len(body)] = body[:PAGE - 80 - 0x28]
    return p


def utf16(s):
    return s.encode("utf-16-le")


def attribute_key(kind, name, windows):
    key = bytearray(16 if windows else 12)
    if windows:
        put(key, 8, 0x0002, 2)
        put(key, 10, 0x8000, 2)
    put(key, 12 if windows else 8, kind, 2)
    return bytes(key) + utf16(name)


def file_row(name, number, size, extents, windows, in_row=None):
    fixed = bytearray(0x60)
    for i in range(4):
        put(fixed, 8 * i, 0x01DB000000000000 + i, 8)
    put(fixed, 32, 0x20, 4)
    put(fixed, 48, size, 8)
    put(fixed, 0x58, number, 8)
    if in_row is not None:
        value = bytearray(12)
        put(value, 4, len(in_row), 4)
        attributes = [row(attribute_key(0x80, "", windows), bytes(value) + in_row)]
    else:
        runs = []
        for offset, block, count in extents:
            e = bytearray(24)
            put(e, 0, block, 8)
            put(e, 12, offset, 4)
            put(e, 20, count, 4)
            runs.append(bytes(e))
        stream = bytearray(0x20)
        put(stream, 12, size, 8)
        put(stream, 20, size, 8)
        attributes = [row(attribute_key(0x80, "", windows), embedded(bytes(stream), node(runs, 0)))]
    key = struct.pack("<I", 0x10030) + utf16(name)
    return row(key, embedded(bytes(fixed), node(attributes, 0)))


def folder_pages(windows):
    """Blocks 0, 4, 8, 12 of a volume in the targets' layout."""
    band = bytearray(0x10 + 0x90 + 0x10)
    put(band, 0, len(band), 4)
    put(band, 4, 0x10, 2)
    put(band, 6, 0x10, 2)
    put(band, 10, 0x20, 2)
    put(band, 12, len(band) - 0x20, 2)
    put(band, 0x10, 1, 8)
    put(band, 0x10 + 0x90 + 8, 16384, 8)
    container = page(0, 0xB, node([bytes(band)], 0))
    objects = []
    for oid, block in ((0x600, 8), (0x701, 12)):
        key = bytearray(16)
        put(key, 8, oid, 8)
        value = bytearray(0x40)
        put(value, 32, block, 8)
        objects.append(row(bytes(key), bytes(value)))
    object_table = page(4, 2, node(objects, 0))
    link = bytearray(0x38)
    put(link, 8, 0x701, 8)
    files = [
        file_row("small.txt", 0x1000, 11, [], windows, b"hello world"),
        file_row("big.bin", 0x1001, 9000, [(0, 13, 3)], windows),
        file_row("sparse.bin", 0x1002, 8192, [(0, 0, 1), (1, 14, 1)], windows),
        row(struct.pack("<I", 0x20030) + utf16("sub"), bytes(link)),
    ]
    root = page(8, 0x600, node(files, 0, [file_row("gone.txt", 0x1003, 5, [], windows, b"gone!")]))
    sub = page(12, 0x701, node([file_row("in.txt", 0x1004, 4, [], windows, b"in!!")], 0))
    return [container, object_table, root, sub]


def child_row(block):
    key = struct.pack("<Q", block)
    return row(key, struct.pack("<Q", block) + bytes(0x10))


def loops_and_fan_out(base):
    """Inner pages that name themselves, each other, or one leaf many times."""
    out = []
    leaf = base[2]
    # A level-2 page naming itself; two level-1 pages naming each other.
    out.append(base[:2] + [page(8, 0x600, node([child_row(8)] * 4, 2)), base[3]])
    out.append(base[:2] + [page(8, 0x600, node([child_row(12)] * 3, 1)),
                           page(12, 0x600, node([child_row(8)] * 3, 1))])
    # Fan-out: 300 rows naming the one leaf, under two levels.
    out.append(base[:2] + [page(8, 0x600, node([child_row(12)] * 300, 1)), leaf])
    out.append(base[:2] + [page(8, 0x600, node([child_row(12)] * 300, 2)),
                           page(12, 0x600, node([child_row(0)] * 300, 1))])
    # The object table naming the root's page hundreds of times.
    objects = []
    for i in range(300):
        key = bytearray(16)
        put(key, 8, 0x600 + i, 8)
        value = bytearray(0x40)
        put(value, 32, 8, 8)
        objects.append(row(bytes(key), bytes(value)))
    out.append([base[0], page(4, 2, node(objects, 0)), leaf, base[3]])
    return [b"".join(bytes(p) for p in pages) for pages in out]


# Field offsets of a page: header, index root, index header, the first row
# header and the first key-index entry.
FIELDS = [(8, 4), (32, 8), (72, 8), (80, 4), (84, 2), (120, 4), (124, 4), (132, 1), (136, 4), (140, 4),
          (152, 4), (160, 4), (164, 2), (166, 2), (170, 2), (172, 2)]
EXTREMES = [0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, PAGE - 1, PAGE, PAGE + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
            (1 << 62), (1 << 63) - 1, (1 << 64) - 1]


def extremes(data, rnd, count):
    out = []
    pages = max(1, len(data) // PAGE)
    for _ in range(count):
        b = bytearray(data)
        for _ in range(rnd.randint(1, 3)):
            at, size = rnd.choice(FIELDS)
            put(b, rnd.randrange(pages) * PAGE + at, rnd.choice(EXTREMES), size)
        out.append(bytes(b))
    return out


def bit_flips(data, rnd, count):
    out = []
    for _ in range(count):
        b = bytearray(data)
        for _ in range(rnd.randint(1, 16)):
            i = rnd.randrange(len(b))
            b[i] ^= 1 << rnd.randrange(8)
        out.append(bytes(b))
    return out


def main():
    corpus = sys.argv[1]
    rnd = random.Random(0x5EF5)
    bases = []
    for windows in (False, True):
        bases.append(b"".join(bytes(p) for p in folder_pages(windows)))
    real = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            real.append(f.read()[:65536])
    if real:
        bases.append(b"".join(real)[:65536])
        bases.extend(real)
    inputs = list(bases)
    for base in bases[:2]:
        inputs += loops_and_fan_out([bytearray(base[i:i + PAGE]) for i in range(0, len(base), PAGE)])
    for base in bases:
        inputs += extremes(base, rnd, 24)
        inputs += bit_flips(base, rnd, 16)
    for i, data in enumerate(inputs):
        with open(os.path.join(corpus, "mutation-%03d" % i), "wb") as f:
            f.write(data[:65536])


if __name__ == "__main__":
    main()
