#!/bin/bash
# velmora-probe over ext2/3/4 volumes made by mke2fs -d and changed by
# debugfs -w (tests/fixtures/ext/make-volumes.sh): 1, 2 and 4 KiB blocks,
# ext3, ext4 with metadata_csum and without 64bit, revision 0, no file-type
# feature, 128-byte inodes, folders indexed by e2fsck -fD, a volume grown
# by resize2fs (inodes in groups whose tables lie apart), sparse files up
# to triple indirection. On each one:
# - drives gives the file system blkid names;
# - facts agrees with dumpe2fs -h, and with --groups with every group's
#   bitmap and inode-table blocks;
# - list equals fls -r -p, live and deleted, through the shared comparer;
#   every path the deletions removed is listed deleted, once;
# - on the volumes whose maps differ most: every file saved equals the
#   source (live) or icat of its inode (deleted: debugfs keeps a freed
#   inode's map), cat of the sparse and a deleted file equals them too, and
#   fragments of the files of several blocks equal debugfs stat's data
#   blocks, holes as -1.
# usage: probe_ext_list.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools mke2fs debugfs dumpe2fs e2fsck resize2fs fls icat blkid python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
"$src/tests/fixtures/ext/make-volumes.sh" "$scratch" || { echo "FAIL: making the volumes"; exit 1; }
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

for img in "$scratch"/*.img; do
  name=$(basename "$img" .img)
  want=$(blkid -o value -s TYPE "$img")
  got=$("$probe" drives "$img" | awk -F'\t' 'NR == 1 { print $3 }')
  [ "$got" = "fs${want^}" ] || check "$name: drives says $got, blkid $want"

  # The superblock and the group table against dumpe2fs.
  "$probe" facts "$img" 0 --groups > "$scratch/$name.facts" || check "$name: facts exit $?"
  dumpe2fs "$img" 2>/dev/null > "$scratch/$name.dump"
  python3 - "$scratch/$name.facts" "$scratch/$name.dump" <<'PY' || check "$name: facts differ from dumpe2fs"
import re, sys
facts = {}
for line in open(sys.argv[1], encoding="utf-8"):
    _, field, value = line.rstrip("\n").split("\t")
    facts[field] = value
dump = open(sys.argv[2], encoding="utf-8").read()
def head(key):
    m = re.search(r"^" + re.escape(key) + r":\s*(.*)$", dump, re.M)
    return m.group(1).strip() if m else None
want = {
    "TotalInodeCount": head("Inode count"), "TotalBlockCount": head("Block count"),
    "FreeBlockCount": head("Free blocks"), "BlockSize": head("Block size"),
    "BlocksPerGroup": head("Blocks per group"), "InodesPerGroup": head("Inodes per group"),
    "InodeSize": head("Inode size") or "128", "FlexibleBlockGroupsSize": head("Flex block group size") or "1",
    "Journal.Inode": head("Journal inode") or "0",
    "Has64BitSupport": "1" if " 64bit" in (head("Filesystem features") or "") else "0",
}
bad = 0
for k, v in want.items():
    if facts.get(k) != v:
        print(f"FAIL: {k}: facts {facts.get(k)}, dumpe2fs {v}", file=sys.stderr); bad = 1
groups = re.findall(r"^Group (\d+):.*?Block bitmap at (\d+).*?Inode bitmap at (\d+).*?Inode table at (\d+)", dump, re.M | re.S)
if not groups: bad = 1
for g, bb, ib, it in groups:
    for field, v in (("BlockBitmapLocation", bb), ("InodeBitmapLocation", ib), ("InodesLocation", it)):
        if facts.get(f"Groups[{g}].{field}") != v:
            print(f"FAIL: group {g} {field}: facts {facts.get(f'Groups[{g}].{field}')}, dumpe2fs {v}", file=sys.stderr); bad = 1
sys.exit(bad)
PY

  # The listing against fls, and the deleted paths.
  "$probe" list "$img" > "$scratch/$name.list" || { check "$name: list exit $?"; continue; }
  fls -r -p "$img" > "$scratch/$name.fls"
  "$probe" fls-compare "$scratch/$name.list" "$scratch/$name.fls" > /dev/null || check "$name: list differs from fls"
  while read -r path; do
    n=$(awk -F'\t' -v p="$path" '$7 == p && $4 == "deleted"' "$scratch/$name.list" | wc -l)
    [ "$n" = 1 ] || check "$name: $path listed deleted $n times"
    [ "$(awk -F'\t' -v p="$path" '$7 == p && $4 != "deleted"' "$scratch/$name.list" | wc -l)" = 0 ] ||
      check "$name: $path listed live"
  done < "$scratch/$name.deleted"

  # The bytes, cat and fragments on the volumes whose maps differ most.
  case "$name" in ext2-1k | ext4 | notype | resized | sparse1k | sparse4) ;; *) echo "$name: checked" >&2; continue ;; esac
  # Every file's bytes against the source and icat of its inode.
  "$probe" save "$img" "$scratch/$name.saved" 0 > /dev/null 2>&1 || check "$name: save exit $?"
  python3 - "$scratch/$name.list" "$scratch/$name.fls" "$scratch/$name.saved/$name.img" "$img" "$scratch/src" <<'PY' ||
import subprocess, sys
listing, fls, saved, img, tree = sys.argv[1:6]
inodes = {}
for line in open(fls, encoding="utf-8"):
    head, _, path = line.rstrip("\n").partition("\t")
    inodes[path] = head.split()[-1].rstrip(":")
bad = checked = 0
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[2] != "f": continue
    path, deleted = f[6], f[3] == "deleted"
    # A live file is the source's; a deleted one what icat reads through
    # the inode debugfs left mapped.
    if deleted:
        if inodes.get(path, "0") == "0": continue
        want = subprocess.run(["icat", img, inodes[path]], capture_output=True).stdout
    else:
        try:
            want = open(f"{tree}/{path}", "rb").read()
        except OSError:
            continue
    try:
        got = open(f"{saved}/{path}", "rb").read()
    except OSError as e:
        print(f"FAIL: {path} not saved ({e})", file=sys.stderr); bad = 1; continue
    checked += 1
    if got != want:
        print(f"FAIL: {path} ({f[3]}): {len(got)} bytes saved, want {len(want)} that differ", file=sys.stderr); bad = 1
if checked < 150: print(f"FAIL: only {checked} files compared", file=sys.stderr); bad = 1
sys.exit(bad)
PY
    check "$name: saved files differ"
  cmp -s <("$probe" cat "$img" 0 sparse.bin 2>/dev/null) "$scratch/src/sparse.bin" ||
    [[ "$name" != sparse* ]] || check "$name: cat sparse.bin differs from the source"
  inode=$(awk -F'\t' '$2 == "gone/g3" { n = split($1, h, " "); sub(":", "", h[n]); print h[n]; exit }' "$scratch/$name.fls")
  cmp -s <("$probe" cat "$img" 0 gone/g3) <(icat "$img" "$inode") || check "$name: cat of the deleted gone/g3 differs from icat"

  # Fragments against debugfs stat (data blocks only, holes as -1).
  bs=$(sed -n 's/^Block size: *//p' "$scratch/$name.dump")
  for path in docs/deep/er/rand.bin x sparse.bin; do
    grep -qP "\t$path\t" "$scratch/$name.list" || continue
    "$probe" fragments "$img" 0 "$path" > "$scratch/frag" || { check "$name: fragments $path exit $?"; continue; }
    debugfs -R "stat /$path" "$img" 2>/dev/null > "$scratch/stat"
    python3 - "$scratch/frag" "$scratch/stat" "$bs" "$path" <<'PY' || check "$name: fragments of $path differ from debugfs"
import re, sys
frag, stat, bs, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ours = {}
holes = 0
for line in open(frag):
    first, infile, count = map(int, line.split()[:3])
    # A hole lies nowhere on the drive (-1), never at the volume's start.
    if first < 0: holes += 1; continue
    for k in range((count * 512 + bs - 1) // bs):
        ours[infile * 512 // bs + k] = first * 512 // bs + k
text = open(stat).read()
theirs = {}
for a, b, c, d in re.findall(r"\((\d+)(?:-(\d+))?\):(\d+)(?:-(\d+))?", text):
    lo, hi = int(a), int(b or a)
    for k in range(hi - lo + 1): theirs[lo + k] = int(c) + k
if ours != theirs or not ours:
    diff = sorted(set(ours.items()) ^ set(theirs.items()))[:6]
    print(f"FAIL: {len(ours)} blocks ours, {len(theirs)} debugfs; first differences {diff}", file=sys.stderr); sys.exit(1)
if path == "sparse.bin" and holes < 2:
    print(f"FAIL: sparse.bin has {holes} hole fragments", file=sys.stderr); sys.exit(1)
PY
  done
  echo "$name: checked" >&2
done
exit $fail
