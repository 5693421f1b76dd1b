#!/usr/bin/python3
"""An independent reader of Velmora's analysis files (".dai").

Written from the file format alone, not from the program's codec, so that a
test can check the writer against a second reading. It walks the file to its
end marker and prints one record per drive and per file entry:

    drive  NUMBER  CAPTION  FILESYSTEM  FIRSTSECTOR  BYTESPERSECTOR  SECTORS
    entry  DRIVE  d|f  live|deleted  SIZE  MODIFIED  NAME

MODIFIED is "YYYY-MM-DD HH:MM:SS" (or "-" when the entry has no date).
Exit 0 when the file was read to its end marker, 1 with a reason otherwise.
usage: dai_reader.py FILE
"""
import datetime
import sys

FILE_MARKER = bytes([0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF])
SECTION_MARKER = bytes([0xFB, 0xFC, 0x00, 0xFD])
END_MARKER = bytes([0xFA, 0xFB, 0xFC])
FILE_SYSTEMS = ["fsUnknown", "fsFAT12", "fsFAT16", "fsFAT32", "fsExFAT",
                "fsNTFS", "fsReFS", "fsAPFS", "fsHFS", "fsExt2", "fsExt3",
                "fsExt4", "fsReiserFS", "fsXFS", "fsUFS1", "fsUFS2"]
# 30 December 1899 as a day number counted from 1 January 0001 = 1.
DAY_OF_1899_12_30 = 693594


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Damaged("the file ends at %d, inside a field at %d" % (len(self.data), self.pos))
        piece = self.data[self.pos:self.pos + n]
        self.pos += n
        return piece

    def unsigned(self, n):
        return int.from_bytes(self.take(n), "little")

    def signed(self, n):
        raw = self.take(n)
        low = int.from_bytes(raw[:-1], "little")
        last = raw[-1]
        if last >= 0xF0:
            return -(low + (last & 0x0F) * 256 ** (n - 1))
        return low + last * 256 ** (n - 1)

    def u1(self): return self.unsigned(1)
    def u2(self): return self.unsigned(2)
    def u4(self): return self.unsigned(4)
    def s4(self): return self.signed(4)
    def s8(self): return self.signed(8)

    def bool(self):
        value = self.u1()
        if value > 1:
            raise Damaged("a Boolean of %d at %d" % (value, self.pos - 1))
        return value == 1

    def string(self, count_bytes):
        count = self.unsigned(count_bytes)
        raw = self.take(count)
        return raw[:count - count % 2].decode("utf-16-le", errors="replace")

    def count(self):
        n = self.s4()
        if n < 0 or n > len(self.data) - self.pos:
            raise Damaged("a count of %d at %d" % (n, self.pos - 4))
        return n

    def array(self, element):
        return [element() for _ in range(self.count())]

    def date(self):
        day = self.s4()
        ms = self.s4()
        return day, ms

    def marker(self, expected, what):
        if self.take(len(expected)) != expected:
            raise Damaged("the %s marker is wrong at %d" % (what, self.pos - len(expected)))


def raid(r):
    for _ in range(4):
        r.u1()  # manufacturer, status, type, block order
    r.s4(); r.s4(); r.bool(); r.s4(); r.s4()
    r.string(2)
    r.s8()
    r.array(lambda: (r.s4(), r.s8(), r.s8()))


def fat(r):
    r.s4(); r.s4()
    for _ in range(6):
        r.u4()
    r.array(r.u4)
    r.u4(); r.u4()
    r.array(r.s8)


def exfat(r):
    r.s4(); r.s4()
    for _ in range(8):
        r.u4()
    r.array(r.s8)


def ntfs(r):
    r.s4(); r.s4(); r.s8()
    r.array(r.s8)
    r.array(lambda: (r.s8(), r.s8()))
    r.array(r.u1)
    for _ in range(4):
        r.bool()
    r.s8()


def refs(r):
    r.bool(); r.s4(); r.u1(); r.u1()
    for _ in range(13):
        r.s8()
    r.s8()
    r.array(lambda: (r.s8(), r.s8()))
    for _ in range(2):
        r.array(lambda: (r.bool(), r.s8(), r.s8()))


def apfs(r):
    r.bool(); r.u4(); r.s8(); r.s8(); r.take(16)

    def volume():
        r.s8(); r.s8(); r.take(16)
        for _ in range(5):
            r.s8()
        r.string(2)
        r.array(lambda: (r.s8(), r.s8()))
    r.array(volume)


def hfs(r):
    r.bool()
    for _ in range(4):
        r.u4()
    r.date()
    r.u4(); r.s8(); r.s8()
    for _ in range(5):
        r.array(lambda: (r.u4(), r.u4()))


def ext(r):
    r.s8(); r.u4(); r.s8(); r.s8()
    r.u4(); r.u4(); r.u4()
    r.date(); r.string(2)
    r.u2(); r.u4(); r.u2(); r.bool(); r.bool()
    r.u4(); r.s8(); r.u4(); r.u4(); r.bool(); r.bool(); r.bool()

    def group():
        r.bool()
        for _ in range(4):
            r.s8()
        r.array(r.u1)
        r.array(r.u1)
    r.array(group)


def reiserfs(r):
    r.s8()
    for _ in range(5):
        r.u4()
    for _ in range(4):
        r.u2()


def xfs(r):
    r.s8(); r.u1(); r.s8(); r.s8(); r.s8()
    r.u4(); r.u4(); r.u4(); r.u2(); r.u2()
    r.s8(); r.u4(); r.u1(); r.u1(); r.s8(); r.u4()
    r.take(16); r.bool()


def ufs(r):
    r.s8(); r.u1()
    for _ in range(5):
        r.u4()
    r.s8()
    for _ in range(5):
        r.u4()


def drive(r):
    number = r.s4()
    r.string(2)                      # VolumeName
    caption = r.string(2)
    r.string(1); r.string(1)         # Drive, DriveLetter
    r.string(2)                      # Serial
    r.u1(); r.u1(); r.u1()           # DriveTypes, PartitionType, ReceivedType
    fs = r.u1()
    if fs >= len(FILE_SYSTEMS):
        raise Damaged("file system ordinal %d" % fs)
    r.s4()                           # DriveIcon
    raid(r); fat(r); exfat(r); ntfs(r); refs(r); apfs(r); hfs(r)
    ext(r); reiserfs(r); xfs(r); ufs(r)
    first_sector = r.s8()
    bytes_per_sector = r.s4()
    sectors = r.s8()
    r.s8()                           # free size
    r.u1(); r.u1()                   # Analysed, DeepAnalysed
    r.s8(); r.u4(); r.u4(); r.u4(); r.u4()   # geometry
    r.bool(); r.s8(); r.array(r.s8)          # image
    r.u1()                           # DefaultSystem
    raid(r)
    for _ in range(4):
        r.s8()
    r.array(r.s8)                    # FileFirstClusters
    r.array(r.s4)                    # SubDrives
    r.bool(); r.bool()
    return number, caption, FILE_SYSTEMS[fs], first_sector, bytes_per_sector, sectors


def date_text(day, ms):
    if day == DAY_OF_1899_12_30 and ms == 0:
        return "-"
    try:
        moment = datetime.datetime(1, 1, 1) + datetime.timedelta(days=day - 1, milliseconds=ms)
    except OverflowError:
        return "-"
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def entry(r, with_thumbnails):
    r.s8()                           # ParentCluster
    folder = r.bool()
    deleted = r.bool()
    for _ in range(6):
        r.bool()                     # attributes
    r.bool()                         # found by signature
    drive_number = r.s4()
    r.s8()                           # FirstCluster
    size = r.s8()
    r.s8()                           # DefaultSize
    name = r.string(2)
    r.s8()                           # FirstSector
    r.u1()                           # FirstClusterInfo
    r.array(r.s8)                    # FirstClusters
    r.bool()
    r.s8(); r.s8()                   # DataStartingSector, JournalPosition
    r.bool(); r.bool()               # fragmented, checked
    r.bool(); r.bool()               # thumbnail received, broken
    image_length = r.u2()
    if image_length and not with_thumbnails:
        raise Damaged("a thumbnail image in a file written without thumbnails")
    r.take(image_length)
    r.string(2)                      # thumbnail text
    r.date()
    modified = r.date()
    r.date()
    return drive_number, "d" if folder else "f", "deleted" if deleted else "live", size, date_text(*modified), name


def main():
    with open(sys.argv[1], "rb") as f:
        r = Reader(f.read())
    try:
        r.marker(FILE_MARKER, "file")
        version = r.u1()
        if version != 2:
            raise Damaged("version %d" % version)
        with_thumbnails = r.bool()
        r.take(23)
        r.marker(SECTION_MARKER, "drives' section")
        lines = []
        for _ in range(r.count()):
            lines.append("drive\t%d\t%s\t%s\t%d\t%d\t%d" % drive(r))
        r.marker(SECTION_MARKER, "file entries' section")
        for _ in range(r.count()):
            lines.append("entry\t%d\t%s\t%s\t%d\t%s\t%s" % entry(r, with_thumbnails))
        r.marker(END_MARKER, "end")
        if r.pos != len(r.data):
            raise Damaged("%d bytes after the end marker" % (len(r.data) - r.pos))
    except Damaged as why:
        print("damaged: %s" % why, file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
