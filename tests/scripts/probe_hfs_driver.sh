#!/bin/bash
# velmora-probe over HFS+ and HFSX volumes made by tests/fixtures/hfs
# (mkhfs.py formats, the Linux hfsplus driver under uml-run writes 3 000
# files in nested folders, names differing only in case on HX, then deletes
# files and a folder). For each volume: the catalog is several levels deep;
# list equals fls -r -p; every live file saved equals the manifest's MD5;
# every deleted file listed is a deleted file of the manifest; facts equal
# fsstat's block size, block count and file and folder counts. The H+
# volume given a journal after the fact: its deleted files come back from
# the journal's node copies. Then a disk
# of both volumes (sfdisk, table wiped): find reports both at their starts,
# the full analysis lists every live file of each; with the second's main
# header zeroed it is placed through its copy; a catalog leaf node copied
# into the gap after them ends on a catch-all HFS drive; the journaled
# volume in the second's place, without its main header and its catalog's
# header node, is bound through its journal, and so is it without both
# headers; the HX volume without its catalog's header node ends on a
# catch-all drive of its size at its start. Last, hostile changes to the
# catalog (node size 0 and 40 000, an index node naming itself, a record
# count past the node, a key longer than the node, an extent past the
# volume, a journal outside it): every run ends without a fault, and the
# self-naming index node still lists the rest.
# usage: probe_hfs_driver.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export LC_ALL=C.UTF-8 PATH=$PATH:/usr/sbin:/sbin
. "$src/tests/scripts/support/skip.sh"
uml_run=${UML_RUN:-$src/../shared/tools/uml-run}
[ -x "$uml_run" ] || skip_missing "uml-run missing"
need_tools fls fsstat sfdisk /usr/bin/python3 md5sum
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
UML_RUN=$uml_run "$src/tests/fixtures/hfs/make-volumes.sh" "$scratch" || { echo "FAIL: making the volumes"; exit 1; }
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

for v in hplus hx; do
  img="$scratch/$v.img" man="$scratch/$v.manifest.nfd"
  # The driver shows names composed; the volume stores them decomposed, as
  # we list them.
  /usr/bin/python3 -c 'import sys, unicodedata; sys.stdout.write(unicodedata.normalize("NFD", open(sys.argv[1], encoding="utf-8").read()))' \
    "$scratch/$v.img.manifest" > "$man"
  depth=$(/usr/bin/python3 -c '
import struct, sys
f = open(sys.argv[1], "rb"); f.seek(1024 + 272 + 16); start = struct.unpack(">I", f.read(4))[0]
f.seek(start * 4096 + 14); print(struct.unpack(">H", f.read(2))[0])' "$img")
  [ "$depth" -ge 2 ] || check "$v: catalog depth $depth, want at least 2"
  "$probe" list "$img" 0 > "$scratch/$v.list" || check "$v: list exit $?"
  fls -r -p "$img" | grep -v -P '\t\$|HFS\+ Private|^l/l' > "$scratch/$v.fls"
  "$probe" fls-compare "$scratch/$v.list" "$scratch/$v.fls" > /dev/null || check "$v: list differs from fls"
  ours=$(awk -F'\t' '$3 != "v" && $4 == "live" && $7 !~ /HFS\+ Private/' "$scratch/$v.list" | wc -l)
  [ "$ours" = "$(wc -l < "$scratch/$v.fls")" ] || check "$v: $ours live entries, fls $(wc -l < "$scratch/$v.fls")"
  # Live files saved equal the manifest.
  "$probe" save "$img" "$scratch/saved-$v" 0 > /dev/null 2>&1 || check "$v: save exit $?"
  saved=$(find "$scratch/saved-$v" -mindepth 1 -maxdepth 1 -type d | head -1)
  /usr/bin/python3 - "$man" "$saved" "$v" <<'PY' || fail=1
import hashlib, sys
manifest, saved, name = sys.argv[1:4]
bad = 0
for line in open(manifest, encoding="utf-8"):
    state, size, md5, path, inode = line.rstrip("\n").split("\t")
    if state != "live": continue
    try: got = hashlib.md5(open(saved + path, "rb").read()).hexdigest()
    except OSError: got = None
    if got != md5: print(f"FAIL: {name}: saved {path} differs from the manifest", file=sys.stderr); bad = 1
sys.exit(bad)
PY
  # Deleted files listed are deleted files of the manifest.
  awk -F'\t' '$4 == "deleted" && $3 == "f" { print "/" $7 }' "$scratch/$v.list" | sort > "$scratch/$v.deleted"
  awk -F'\t' '$1 == "deleted" { print $4 }' "$man" | sort > "$scratch/$v.mdeleted"
  [ -s "$scratch/$v.deleted" ] || check "$v: no deleted file listed"
  extra=$(comm -23 "$scratch/$v.deleted" "$scratch/$v.mdeleted")
  [ -z "$extra" ] || check "$v: listed deleted but not deleted: $extra"
  # Facts against fsstat.
  "$probe" facts "$img" 0 > "$scratch/$v.facts"
  fsstat "$img" > "$scratch/$v.fsstat"
  for spec in "BlockSize:Allocation Block Size" "FilesCount:Number of files" "FoldersCount:Number of folders"; do
    want=$(sed -n "s/^${spec#*:}: //p" "$scratch/$v.fsstat")
    grep -qP "^0\t${spec%%:*}\t$want\$" "$scratch/$v.facts" || check "$v: ${spec%%:*} is not fsstat's $want"
  done
  blocks=$(sed -n 's/^Block Range: 0 - //p' "$scratch/$v.fsstat")
  grep -qP "^0\tTotalBlocks\t$((blocks + 1))\$" "$scratch/$v.facts" || check "$v: TotalBlocks is not fsstat's $((blocks + 1))"
done
grep -qP '\tcase.txt\t' "$scratch/hx.list" && grep -qP '\tCASE.TXT\t' "$scratch/hx.list" ||
  check "hx: names differing only in case are not both listed"

# A disk of both volumes, its table wiped.
disk="$scratch/disk.img"
truncate -s 1100M "$disk"
printf 'label: dos\n2048,1048576,af\n1050624,1048576,af\n' | sfdisk -q "$disk" || check "sfdisk failed"
dd if="$scratch/hplus.img" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
dd if="$scratch/hx.img" of="$disk" bs=512 seek=1050624 conv=notrunc,sparse status=none
dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
"$probe" find "$disk" > "$scratch/find" || check "find exit $?"
for start in 2048 1050624; do
  grep -qP "\tfsHFS\t$start\t1048576\t" "$scratch/find" || check "find: no HFS+ volume at $start"
done
[ "$(cut -f3,4 "$scratch/find" | sort -u | grep -c fsHFS)" = 2 ] || check "find: volumes other than the two"
full() { # OUT: live files of each found volume ("start<TAB>path"), from the full analysis
  "$probe" full "$disk" --types hfs > "$scratch/full.raw" || check "full exit $?"
  awk -F'\t' 'NF == 7 && $3 == "fsHFS" { start[$1] = $4 } NF == 8 && $2 == "fsHFS" && $3 == "f" && $4 == "live" { print start[$1] "\t" $7 }' \
    "$scratch/full.raw" | sort > "$1"
}
expected() { # the intact volumes' live files, as list gives them
  for spec in "2048 hplus" "1050624 hx"; do
    set -- $spec
    awk -F'\t' -v s="$1" '$3 == "f" && $4 == "live" { print s "\t" $7 }' "$scratch/$2.list"
  done | sort
}
expected > "$scratch/full.want"
full "$scratch/full.got"
diff -q "$scratch/full.got" "$scratch/full.want" > /dev/null || check "full: the live files differ from the volumes' lists"
# The second volume's main header zeroed: placed through its copy.
dd if=/dev/zero of="$disk" bs=512 seek=$((1050624 + 2)) count=1 conv=notrunc status=none
full "$scratch/full2.got"
diff -q "$scratch/full2.got" "$scratch/full.want" > /dev/null || check "full: the volume without its main header is not placed through its copy"

# A catalog leaf node (the copy's node naming an f1.txt) in the gap after
# both volumes, the record's name wiped, and the leaf node holding that
# file's thread beside it: they end on a catch-all HFS drive over the disk,
# where the thread names the record (its size is the record's).
/usr/bin/python3 - "$scratch/hplus.catalog" "$scratch/leaf.bin" <<'PY' || check "no leaf node names f1.txt"
import struct, sys
d = open(sys.argv[1], "rb").read()
ns = 4096
def records(n):
    node = d[n * ns:(n + 1) * ns]
    for i in range(struct.unpack(">H", node[10:12])[0]):
        p = struct.unpack(">H", node[ns - 2 * (i + 1):ns - 2 * i])[0]
        kl, parent, chars = struct.unpack(">HIH", node[p:p + 8])
        r = p + 2 + kl
        yield p, parent, node[p + 8:p + 8 + 2 * chars].decode("utf-16-be"), struct.unpack(">H", node[r:r + 2])[0], r
a = d.find("f1.txt".encode("utf-16-be")) // ns
assert d[a * ns + 8] == 0xFF
leaf = bytearray(d[a * ns:(a + 1) * ns])
p, parent, name, kind, r = next(x for x in records(a) if x[2] == "f1.txt" and x[3] == 2)
cnid = struct.unpack(">I", leaf[r + 8:r + 12])[0]
leaf[p + 8:p + 8 + 12] = bytes(12)
b = next(n for n in range(1, len(d) // ns) if d[n * ns + 8] == 0xFF and n != a and
         any(x[1] == cnid and x[3] == 4 for x in records(n)))
open(sys.argv[2], "wb").write(bytes(leaf) + d[b * ns:(b + 1) * ns])
# The names the two nodes hold (records' and threads').
names = {x[2] for n in (a, b) for x in records(n)} | {"f1.txt"}
for n in (a, b):
    for _, _, _, kind, r in records(n):
        if kind in (3, 4):
            chars = struct.unpack(">H", d[n * ns + r + 8:n * ns + r + 10])[0]
            names.add(d[n * ns + r + 10:n * ns + r + 10 + 2 * chars].decode("utf-16-be"))
names = {x.strip("\0 ") for x in names}
open(sys.argv[2] + ".names", "w", encoding="utf-8").write("".join(x + "\n" for x in sorted(names) if x))
PY
dd if="$scratch/leaf.bin" of="$disk" bs=512 seek=2150000 conv=notrunc status=none
"$probe" full "$disk" --types hfs > "$scratch/full3.raw" || check "full exit $?"
catchall=$(awk -F'\t' 'NF == 7 && $3 == "fsHFS" && $4 == 0 { print $1 }' "$scratch/full3.raw")
[ -n "$catchall" ] && awk -F'\t' -v d="$catchall" 'NF == 8 && $1 == d && $4 == "deleted" && $5 == 31 && $7 ~ /f1\.txt$/ { found = 1 } END { exit !found }' \
  "$scratch/full3.raw" || check "full: the leaf nodes in the gap give no catch-all drive listing f1.txt named by its thread"
[ "$(awk -F'\t' 'NF == 7 && $3 == "fsHFS"' "$scratch/full3.raw" | wc -l)" = 3 ] || check "full: not two volumes and one catch-all drive"
# It lists only what the two nodes hold (not the stray nodes inside the volumes).
extra=$(awk -F'\t' -v d="$catchall" 'NF == 8 && $1 == d && $3 != "v" && $7 !~ /^Lost and Found(\/Folder [0-9]+)?$/ { n = split($7, p, "/"); print p[n] }' "$scratch/full3.raw" |
  sort -u | comm -23 - <(sort -u "$scratch/leaf.bin.names"))
[ -z "$extra" ] || check "full: the catch-all drive lists entries of no node in the gap: $extra"

# The HX volume's creation date zeroed in both headers (its main header
# back): bound at its start, it takes its header copy, met by the scan at
# its end, rather than the copy standing as a further found volume, which
# would give the catch-all drive its size and place.
mainat=$(( 1050624 * 512 + 1024 )) copyat=$(( (1050624 + 1048576) * 512 - 1024 ))
dd if="$scratch/hx.img" of="$disk" bs=512 skip=2 seek=$((mainat / 512)) count=1 conv=notrunc status=none
for at in $mainat $copyat; do
  printf '\0\0\0\0' | dd of="$disk" bs=1 seek=$((at + 16)) conv=notrunc status=none
done
"$probe" full "$disk" --types hfs > "$scratch/full3b.raw" || check "full exit $?"
[ "$(awk -F'\t' 'NF == 7 && $3 == "fsHFS" && $4 == 0 && $5 == 2252800' "$scratch/full3b.raw" | wc -l)" = 1 ] &&
  [ "$(awk -F'\t' 'NF == 7 && $3 == "fsHFS"' "$scratch/full3b.raw" | wc -l)" = 3 ] ||
  check "full: a volume without a creation date keeps its header copy as a further found volume"
# Taking that copy keeps the volume's special files: its live files still
# save with the manifest's MD5 (the copy's facts once came without the
# catalog's extents, and every file read short).
rm -rf "$scratch/saved-3b"
"$probe" save "$disk" "$scratch/saved-3b" --full --types hfs > /dev/null 2>&1 || check "full: save without creation date exit $?"
/usr/bin/python3 - "$scratch/hx.manifest.nfd" "$scratch/saved-3b/HFS+ partition 1 (HX Volume)" <<'PY' || check "full: files of the volume without a creation date differ from the manifest"
import hashlib, sys
bad = 0
for line in open(sys.argv[1], encoding="utf-8"):
    state, size, md5, path, inode = line.rstrip("\n").split("\t")
    if state != "live": continue
    try: got = hashlib.md5(open(sys.argv[2] + path, "rb").read()).hexdigest()
    except OSError: got = None
    if got != md5: print(f"FAIL: saved {path} differs", file=sys.stderr); bad = 1
sys.exit(bad)
PY
rm -rf "$scratch/saved-3b"
dd if="$scratch/hx.img" of="$disk" bs=512 skip=$((copyat / 512 - 1050624)) seek=$((copyat / 512)) count=1 conv=notrunc status=none

# The journaled volume: the H+ volume given a journal holding copies of the
# catalog leaf nodes the deletions changed (add-journal.py). Every deleted
# file of the manifest is listed deleted and saves with the manifest's MD5
# (through the copies' extents); a live file also in a copy is listed once;
# structure lists the journal (ID 17) at the block after fsstat's journal
# info block, which names it.
jimg="$scratch/journal.img"
cp --sparse=always "$scratch/hplus.img" "$jimg"
read -r info jblock < <(/usr/bin/python3 "$src/tests/fixtures/hfs/add-journal.py" "$jimg" "$scratch/hplus.catalog") ||
  check "add-journal failed"
[ "$(fsstat "$jimg" | sed -n 's/^Journal Info Block: //p')" = "$info" ] || check "journal: fsstat names another info block"
"$probe" list "$jimg" 0 > "$scratch/journal.list" || check "journal: list exit $?"
"$probe" save "$jimg" "$scratch/saved-journal" 0 > /dev/null 2>&1
saved=$(find "$scratch/saved-journal" -mindepth 1 -maxdepth 1 -type d | head -1)
/usr/bin/python3 - "$scratch/hplus.manifest.nfd" "$saved" "$scratch/journal.list" <<'PY' || fail=1
import hashlib, sys
manifest, saved, listing = sys.argv[1:4]
state = {}
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    state.setdefault("/" + f[6], []).append(f[3])
bad = 0
for line in open(manifest, encoding="utf-8"):
    st, size, md5, path, inode = line.rstrip("\n").split("\t")
    if st == "deleted":
        try: got = hashlib.md5(open(saved + path, "rb").read()).hexdigest()
        except OSError: got = None
        if state.get(path) != ["deleted"] or got != md5:
            print(f"FAIL: journal: deleted {path} listed {state.get(path)}, saved {got}, want {md5}", file=sys.stderr); bad = 1
    elif state.get(path) != ["live"]:
        print(f"FAIL: journal: live {path} listed {state.get(path)}", file=sys.stderr); bad = 1
sys.exit(bad)
PY
"$probe" structuremap "$jimg" 0 | has_match -P "^System files\tJournal\tblock\t$jblock\t" ||
  check "journal: structure lists no journal at block $jblock"

# The journaled volume in the first's place (it is that volume with a
# journal), its main header and its
# catalog's header node zeroed: the engine cannot place it, and it is bound
# through its journal info block and journal header, which agree on its
# start with its header copy; its deleted files come from the journal.
dd if="$jimg" of="$disk" bs=512 seek=2048 conv=notrunc,sparse status=none
catblock=$(/usr/bin/python3 -c '
import struct, sys
f = open(sys.argv[1], "rb"); f.seek(1024 + 272 + 16); print(struct.unpack(">I", f.read(4))[0])' "$jimg")
dd if=/dev/zero of="$disk" bs=512 seek=$((2048 + 2)) count=1 conv=notrunc status=none
dd if=/dev/zero of="$disk" bs=512 seek=$((2048 + catblock * 8)) count=8 conv=notrunc status=none
"$probe" full "$disk" --types hfs > "$scratch/full4.raw" || check "full exit $?"
bound=$(awk -F'\t' 'NF == 7 && $3 == "fsHFS" && $4 == 2048 { print $1 }' "$scratch/full4.raw")
[ -n "$bound" ] && awk -F'\t' -v d="$bound" 'NF == 8 && $1 == d && $4 == "deleted" && $5 == 31 && $7 == "dir3/f1.txt" { found = 1 } END { exit !found }' \
  "$scratch/full4.raw" || check "full: the journaled volume without header and catalog header is not bound through its journal"

# Both headers of the journaled volume zeroed (its catalog intact): bound at
# its start through its journal info block and journal header, which agree
# with the header copy its journal's transaction holds; its live files are
# the volume's and its deleted ones come from the journal.
dd if="$jimg" of="$disk" bs=512 seek=2048 conv=notrunc,sparse status=none
dd if=/dev/zero of="$disk" bs=512 seek=$((2048 + 2)) count=1 conv=notrunc status=none
dd if=/dev/zero of="$disk" bs=512 seek=$((2048 + 1048576 - 2)) count=1 conv=notrunc status=none
"$probe" full "$disk" --types hfs > "$scratch/full5.raw" || check "full exit $?"
bound=$(awk -F'\t' 'NF == 7 && $3 == "fsHFS" && $4 == 2048 && $5 == 1048576 { print $1 }' "$scratch/full5.raw")
awk -F'\t' -v d="$bound" 'NF == 8 && $1 == d && $3 == "f" && $4 == "live" { print $7 }' "$scratch/full5.raw" | sort > "$scratch/full5.live"
awk -F'\t' '$3 == "f" && $4 == "live" { print $7 }' "$scratch/journal.list" | sort > "$scratch/journal.live"
[ -n "$bound" ] && [ -s "$scratch/full5.live" ] && diff -q "$scratch/full5.live" "$scratch/journal.live" > /dev/null &&
  awk -F'\t' -v d="$bound" 'NF == 8 && $1 == d && $4 == "deleted" && $5 == 31 && $7 == "dir3/f1.txt" { found = 1 } END { exit !found }' "$scratch/full5.raw" ||
  check "full: the journaled volume without both headers is not bound through its journal with its files"

# The HX volume with its catalog's header node zeroed (no journal), the
# leaf in the gap gone: the engine cannot place it and no journal binds it,
# so its catalog's leaf nodes, met by the scan, end on the catch-all drive,
# which takes the found header's size and place (the extents of its
# entries count from there): every live file of the volume is listed on it
# deleted, and reads back the manifest's bytes through its node copy.
dd if="$scratch/hx.img" of="$disk" bs=512 seek=1050624 conv=notrunc,sparse status=none
dd if=/dev/zero of="$disk" bs=512 seek=2150000 count=16 conv=notrunc status=none
hxcat=$(/usr/bin/python3 -c '
import struct, sys
f = open(sys.argv[1], "rb"); f.seek(1024 + 272 + 16); print(struct.unpack(">I", f.read(4))[0])' "$scratch/hx.img")
dd if=/dev/zero of="$disk" bs=512 seek=$((1050624 + hxcat * 8)) count=8 conv=notrunc status=none
"$probe" full "$disk" --types hfs > "$scratch/full6.raw" || check "full exit $?"
catchall=$(awk -F'\t' 'NF == 7 && $3 == "fsHFS" && $4 == 1050624 && $5 == 1048576 { print $1 }' "$scratch/full6.raw")
awk -F'\t' '$3 == "f" && $4 == "live" { print $5 "\t" $7 }' "$scratch/hx.list" | sort > "$scratch/hx.live"
awk -F'\t' -v d="$catchall" 'NF == 8 && $1 == d && $3 == "f" && $4 == "deleted" { print $5 "\t" $7 }' "$scratch/full6.raw" | sort -u > "$scratch/full6.files"
[ -n "$catchall" ] && [ -z "$(comm -23 "$scratch/hx.live" "$scratch/full6.files")" ] ||
  check "full: the unplaced HX volume's files are not all on a catch-all drive of its size at its start"
for path in $(awk -F'\t' '$1 == "live" && $4 ~ /^\/dir[0-9]*\/f[0-9]*\.txt$/ { print $4 }' "$scratch/hx.manifest.nfd" | head -3); do
  want=$(awk -F'\t' -v p="$path" '$4 == p { print $3 }' "$scratch/hx.manifest.nfd")
  got=$("$probe" cat "$disk" "$catchall" "${path#/}" --full --types hfs | md5sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || check "full: $path on the catch-all drive reads $got, want $want"
done

# Hostile catalogs: each change on a copy of the H+ volume; list must end
# without a fault within the limit.
hostile() { # NAME PYTHON-BODY (img: the open file; cat: the catalog's byte offset; ns: node size)
  local name="$1" body="$2" bad="$scratch/hostile-$1.img"
  cp --sparse=always "$scratch/hplus.img" "$bad"
  /usr/bin/python3 - "$bad" <<EOF2 || { check "hostile $name: patch failed"; return; }
import struct, sys
img = open(sys.argv[1], "r+b")
def get(at, fmt): img.seek(at); return struct.unpack(fmt, img.read(struct.calcsize(fmt)))
def put(at, fmt, *v): img.seek(at); img.write(struct.pack(fmt, *v))
cat = get(1024 + 272 + 16, ">I")[0] * 4096
ns = get(cat + 14 + 18, ">H")[0]
root = get(cat + 14 + 2, ">I")[0]
def first_leaf():
    n = get(cat + 14 + 10, ">I")[0]
    return cat + n * ns
$body
EOF2
  timeout 60 "$probe" list "$bad" 0 > "$scratch/hostile-$name.list" 2> /dev/null
  local rc=$?
  [ $rc -lt 2 ] || check "hostile $name: list ended with $rc"
}
hostile nodesize0 'put(cat + 14 + 18, ">H", 0)'
hostile nodesize40000 'put(cat + 14 + 18, ">H", 40000)'
# The root index node's first child is the root itself.
hostile selfindex 'put(cat + root * ns + 14 + 2 + get(cat + root * ns + 14, ">H")[0], ">I", root)'
[ "$(awk -F'\t' '$4 == "live"' "$scratch/hostile-selfindex.list" | wc -l)" -gt 100 ] ||
  check "hostile selfindex: the rest of the tree is not listed"
hostile recordcount 'put(first_leaf() + 10, ">H", 0xFFFF)'
hostile longkey 'put(first_leaf() + 14, ">H", 0xFFF0)'
hostile extentpast 'put(1024 + 272 + 20, ">I", 0x7FFFFFFF)'
hostile journal 'put(1024 + 12, ">I", 100); put(100 * 4096, ">I", 1); put(100 * 4096 + 36, ">QQ", 1 << 40, 1 << 40)'
exit $fail
