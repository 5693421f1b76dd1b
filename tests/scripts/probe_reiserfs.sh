#!/bin/bash
# velmora-probe over ReiserFS volumes made by others: the kernel-made public
# images (fact_extractor, util-linux), a 3.5-format volume from mkreiserfs,
# volumes written by the reiserfs driver under uml-run (make-reiserfs.sh,
# support/make-reiserfs-cases.sh: a moved file, 2 000 of 3 000 files
# removed; support/make-reiserfs-1k.sh: 1 KiB blocks). Sizes and bytes are
# held against the manifests the guest wrote, the facts against
# debugreiserfs; find places a volume whose primary superblock is zeroed
# through its journal copy; a damaged journal size ends.
# usage: probe_reiserfs.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export PATH=$PATH:/usr/sbin:/sbin
. "$src/tests/scripts/support/skip.sh"
need_tools mkreiserfs debugreiserfs reiserfsck sfdisk xz
ex=$src/../shared/tools/examples
[ -x "$ex/make-reiserfs.sh" ] || ex=/work/shared/tools/examples
[ -x "$ex/make-reiserfs.sh" ] || skip_missing "uml-run examples missing"
[ -f "$fx/fact_extractor/reiserfs.img.xz" ] || skip_missing "$fx/fact_extractor/reiserfs.img.xz missing"
[ -f "$fx/util-linux/reiser3.img.xz" ] || skip_missing "$fx/util-linux/reiser3.img.xz missing"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*"; fail=1; }

# Every manifest line against list: live files listed once, live, with
# their size; deleted ones never listed live. Bytes by cat for every file
# outside the folders of many small ones, and every 50th of those (each
# cat mounts and walks the volume again).
manifest() { # IMG
  "$probe" list "$1" > "$1.list" || check "list $1"
  local n=0
  while IFS=$'\t' read -r state size md5 path _; do
    p=${path#/}
    rows=$(awk -F'\t' -v p="$p" '$7==p' "$1.list")
    if [ "$state" = live ]; then
      [ "$(printf '%s\n' "$rows" | grep -c .)" = 1 ] || { check "$(basename "$1"): $p listed $(printf '%s\n' "$rows" | grep -c .) times"; continue; }
      [ "$(cut -f4,5 <<<"$rows")" = "live	$size" ] || check "$(basename "$1"): $p: $(cut -f4,5 <<<"$rows"), want live $size"
      case $p in */many/*|many/*) n=$((n + 1)); [ $((n % 50)) = 1 ] || continue ;; esac
      got=$("$probe" cat "$1" 0 "$p" | md5sum | cut -c1-32)
      [ "$got" = "$md5" ] || check "$(basename "$1"): $p bytes differ"
    else
      ! grep -q "	live	" <<<"$rows" || check "$(basename "$1"): deleted $p listed live"
    fi
  done < "$1.manifest"
  dups=$(cut -f1,7 "$1.list" | sort | uniq -d)
  [ -z "$dups" ] || check "$(basename "$1"): listed twice: $dups"
}

# Public images: the listing file's entries, the label, an empty root.
xz -dc "$fx/fact_extractor/reiserfs.img.xz" > "$scratch/fe.img"
"$probe" list "$scratch/fe.img" | cut -f3,4,5,7 > "$scratch/fe.txt"
for want in "f	live	62	get_files_test/testfile1" "f	live	28	get_files_test/testfile2" \
  "f	live	20	get_files_test/generic folder/test file 3_.txt" "d	live	48	.reiserfs_priv"; do
  grep -qxF "$want" "$scratch/fe.txt" || check "fact_extractor: no '$want'"
done
[ "$("$probe" cat "$scratch/fe.img" 0 get_files_test/testfile1 | wc -c)" = 62 ] || check "fact_extractor: testfile1 bytes"
xz -dc "$fx/util-linux/reiser3.img.xz" > "$scratch/ul.img"
"$probe" drives "$scratch/ul.img" | has_match "	fsReiserFS	.*(TESTREISER)$" || check "util-linux: no TESTREISER"
[ "$("$probe" list "$scratch/ul.img" | grep -vc "Deep Scan Results")" = 0 ] || check "util-linux: root not empty"

# A 3.5-format volume (version 0) of two bitmaps, as debugreiserfs lists them.
truncate -s 200M "$scratch/v35.img"
mkreiserfs -q -f --format 3.5 "$scratch/v35.img" >/dev/null 2>&1 || check "mkreiserfs 3.5"
"$probe" drives "$scratch/v35.img" | has_match "	fsReiserFS	" || check "3.5 format not recognised"
"$probe" structure "$scratch/v35.img" 0 > "$scratch/v35.st"
for want in "Superblock	Block 16	128" "Bitmap 0	Block 17	136" "Bitmap 1	Block 32,768	262144"; do
  grep -qF "$want" "$scratch/v35.st" || check "structure: no '$want'"
done

# Kernel-written volumes.
"$ex/make-reiserfs.sh" "$scratch/r.img" > "$scratch/make.log" 2>&1 || { cat "$scratch/make.log"; check "make-reiserfs.sh"; }
"$src/tests/scripts/support/make-reiserfs-cases.sh" "$scratch/c.img" > "$scratch/cases.log" 2>&1 ||
  { cat "$scratch/cases.log"; check "make-reiserfs-cases.sh"; }
for v in r c; do
  fsck=$(reiserfsck --check -y "$scratch/$v.img" 2>&1)
  grep -q "No corruptions found" <<<"$fsck" || check "reiserfsck --check: $v.img not clean"
done
manifest "$scratch/r.img"
manifest "$scratch/c.img"
grep -q "	deleted	300	.*	etc/motd.txt	" "$scratch/r.img.list" || check "motd.txt not back from the journal"
[ "$("$probe" cat "$scratch/r.img" 0 etc/motd.txt | md5sum | cut -c1-32)" = "$(grep /etc/motd.txt "$scratch/r.img.manifest" | cut -f3)" ] ||
  check "motd.txt: the journal's tail differs"
# backup.tgz's journal leaf holds only its last indirect item: each run of
# blocks it gives sits at its key's place in the file, where the file's
# bytes lie from the start check-manifest.sh --raw finds (one run on this
# fresh volume), and what comes before is a hole.
origin=$("$ex/check-manifest.sh" --raw "$scratch/r.img" 2>/dev/null | sed -n 's|^on-disk *.home/bob/backup\.tgz (deleted, byte \([0-9]*\))$|\1|p')
if [ -n "$origin" ] && grep -q "	deleted	.*	home/bob/backup\.tgz	" "$scratch/r.img.list"; then
  runs=$("$probe" fragments "$scratch/r.img" 0 home/bob/backup.tgz | awk -F'\t' '$1 >= 0 {print $2, $3}')
  [ -n "$runs" ] || check "backup.tgz: no run of blocks"
  while read -r at count; do
    cmp -s <("$probe" cat "$scratch/r.img" 0 home/bob/backup.tgz --range $((at * 512)) $((count * 512))) \
      <(dd if="$scratch/r.img" bs=512 skip=$((origin / 512 + at)) count="$count" status=none) ||
      check "backup.tgz: the run at file sector $at differs from the file's bytes"
  done <<<"$runs"
fi
[ "$(grep -c "	live	.*	many/n[0-9]*\.txt	" "$scratch/c.img.list")" = 1000 ] || check "cases: not 1 000 files left live"

# 1 KiB blocks: every file byte-exact, the superblock and bitmaps where
# debugreiserfs puts them.
"$src/tests/scripts/support/make-reiserfs-1k.sh" "$scratch/k.img" > "$scratch/k.log" 2>&1 ||
  { cat "$scratch/k.log"; check "make-reiserfs-1k.sh"; }
manifest "$scratch/k.img"
[ "$(grep -c "^live	" "$scratch/k.img.manifest")" = 8 ] || check "1 KiB: manifest"
"$probe" structure "$scratch/k.img" 0 > "$scratch/k.st"
kdbg=$(debugreiserfs "$scratch/k.img" 2>/dev/null)
grep -q "^Reiserfs super block in block 64 " <<<"$kdbg" || check "1 KiB: debugreiserfs puts the superblock elsewhere"
for want in "Superblock	Block 64	128" "Bitmap 0	Block 65	130" "Bitmap 1	Block 8,192	16384" \
  "Journal	Block $(sed -n 's/.*(first block \([0-9]*\)).*/\1/p' <<<"$kdbg")	"; do
  grep -qF "$want" "$scratch/k.st" || check "1 KiB structure: no '$want'"
done

# Facts as debugreiserfs gives them.
"$probe" facts "$scratch/r.img" > "$scratch/facts"
dbg=$(debugreiserfs "$scratch/r.img" 2>/dev/null)
fact() { grep -P "^0\t$1\t" "$scratch/facts" | cut -f3; }
[ "$(fact TotalBlockCount)" = "$(sed -n 's/^Count of blocks on the device: //p' <<<"$dbg")" ] || check "facts: block count"
[ "$(fact FreeBlockCount)" = "$(sed -n 's/^Free blocks.*: //p' <<<"$dbg")" ] || check "facts: free blocks"
[ "$(fact RootBlock)" = "$(sed -n 's/^Root block: //p' <<<"$dbg")" ] || check "facts: root block"
[ "$(fact TreeHeight)" = "$(sed -n 's/^Tree height: //p' <<<"$dbg")" ] || check "facts: tree height"
[ "$(fact Version)" = "$(sed -n 's/^sb_version: //p' <<<"$dbg")" ] || check "facts: version"
[ "$(fact JournalBlock)" = "$(sed -n 's/.*(first block \([0-9]*\)).*/\1/p' <<<"$dbg")" ] || check "facts: journal start"
[ "$(($(fact JournalSize) + 1))" = "$(sed -n 's/^\tSize \([0-9]*\) blocks.*/\1/p' <<<"$dbg")" ] || check "facts: journal size"

# find: the primary superblock zeroed, the volume at 2048 through its
# journal copy, once; the later copies make no other volume.
truncate -s 80M "$scratch/disk.img"
printf 'label: dos\nstart=2048, size=131072, type=83\n' | sfdisk -q "$scratch/disk.img"
dd if="$scratch/r.img" of="$scratch/disk.img" bs=512 seek=2048 conv=notrunc status=none
# With the table whole, each of the search's three stages reports it, the
# table's entry (superblock 64 KiB past the entry's start) included.
[ "$("$probe" find "$scratch/disk.img" | cut -f3,4 | grep -c "^fsReiserFS	2048$")" = 3 ] ||
  check "find: the table's ReiserFS entry not reported by each stage"
dd if=/dev/zero of="$scratch/disk.img" bs=512 seek=$((2048 + 128)) count=8 conv=notrunc status=none
"$probe" find "$scratch/disk.img" | cut -f3,4 | sort -u > "$scratch/find.txt"
[ "$(cat "$scratch/find.txt")" = "fsReiserFS	2048" ] || { cat "$scratch/find.txt"; check "find: not one volume at 2048"; }
# A journal block zeroed after the first superblock copy ends the walk back
# from the later copies early: they lie in the journal of the volume found
# already and make no volume of their own (they made one farther on).
copies=$(/usr/bin/python3 -c '
import sys
img = open(sys.argv[1], "rb").read()
print(*[b for b in range(18, 18 + 8193) if img[b * 4096 + 52:b * 4096 + 58].upper() == b"REISER"])' "$scratch/r.img")
read -r first second _ <<<"$copies"
if [ -n "${second:-}" ] && [ $((first + 1)) -lt "$second" ]; then
  dd if=/dev/zero of="$scratch/disk.img" bs=4096 seek=$((2048 / 8 + first + 1)) count=1 conv=notrunc status=none
  "$probe" find "$scratch/disk.img" | cut -f3,4 | sort -u > "$scratch/find.txt"
  [ "$(cat "$scratch/find.txt")" = "fsReiserFS	2048" ] || { cat "$scratch/find.txt"; check "find (journal block zeroed): not one volume at 2048"; }
  "$probe" full "$scratch/disk.img" --types reiserfs | awk -F'\t' 'NF == 7 && $3 == "fsReiserFS"' | cut -f4 > "$scratch/full.txt"
  [ "$(cat "$scratch/full.txt")" = 2048 ] || { cat "$scratch/full.txt"; check "full (journal block zeroed): not one volume at 2048"; }
else
  check "r.img: fewer than two superblock copies in its journal"
fi

# Full analysis of a disk of two ReiserFS partitions whose table is wiped:
# both found, each with every live entry its own listing gives, nothing
# listed twice.
truncate -s 170M "$scratch/two.img"
printf 'label: dos\nstart=2048, size=131072, type=83\nstart=137216, size=196608, type=83\n' | sfdisk -q "$scratch/two.img"
dd if="$scratch/r.img" of="$scratch/two.img" bs=512 seek=2048 conv=notrunc status=none
dd if="$scratch/c.img" of="$scratch/two.img" bs=512 seek=137216 conv=notrunc status=none
dd if=/dev/zero of="$scratch/two.img" bs=512 count=1 conv=notrunc status=none
"$probe" full "$scratch/two.img" --types reiserfs > "$scratch/two.full" || check "full failed"
for pair in "2048 r" "137216 c"; do
  set -- $pair
  drive=$(awk -F'\t' -v s="$1" 'NF==7 && $3=="fsReiserFS" && $4==s {print $1}' "$scratch/two.full" | head -1)
  [ -n "$drive" ] || { check "full: no volume at $1"; continue; }
  grep -P "\tlive\t" "$scratch/$2.img.list" | grep -v "Deep Scan Results" | cut -f3,5,7 | sort > "$scratch/$2.want"
  awk -F'\t' -v d="$drive" '$1==d && $4=="live" && NF==8' "$scratch/two.full" | cut -f3,5,7 | sort > "$scratch/$2.got"
  cmp -s "$scratch/$2.want" "$scratch/$2.got" || { diff "$scratch/$2.want" "$scratch/$2.got" | head; check "full: volume at $1 differs from its own listing"; }
  dups=$(awk -F'\t' -v d="$drive" '$1==d && NF==8' "$scratch/two.full" | cut -f7 | sort | uniq -d | head -3)
  [ -z "$dups" ] || check "full: volume at $1 lists twice: $dups"
done

# Loose leaves: r's first leaf (the folders down to home/alice and the
# first 1 008 bytes of notes.txt, a tail split over two leaves) copied by
# dd (a) into the gap between the partitions, where no ReiserFS sub-drive
# is active: nothing comes of it; (b) into the free space of a small
# volume (mkreiserfs) laid in the free end of c, where both c and it are
# active: each gets its named files, deleted, notes.txt with the leaf's
# bytes. The volumes' own listings stay as they are.
leaf=$(debugreiserfs -d "$scratch/r.img" 2>/dev/null | grep -a -m1 -o "^LEAF NODE ([0-9]*)" | tr -dc 0-9)
full_files() { grep -a -v "Deep Scan Results\|Lost and Found" "$1" | awk -F'\t' 'NF == 8' | cut -f1-5,7 | sort; }
cp "$scratch/two.img" "$scratch/gap.img"
dd if="$scratch/r.img" of="$scratch/gap.img" bs=4096 skip="$leaf" seek=$((134144 / 8)) count=1 conv=notrunc status=none
"$probe" full "$scratch/gap.img" --types reiserfs > "$scratch/gap.full" || check "full (gap) failed"
diff <(full_files "$scratch/two.full") <(full_files "$scratch/gap.full") > /dev/null ||
  check "full: a leaf in the gap added files: $(diff <(full_files "$scratch/two.full") <(full_files "$scratch/gap.full") | head -3)"
truncate -s 16M "$scratch/n.img" && mkreiserfs -q -f -s 513 -l NESTED "$scratch/n.img" > /dev/null 2>&1 || check "mkreiserfs (nested)"
cp "$scratch/two.img" "$scratch/nest.img"
dd if="$scratch/n.img" of="$scratch/nest.img" bs=512 seek=268288 conv=notrunc status=none
dd if="$scratch/r.img" of="$scratch/nest.img" bs=4096 skip="$leaf" seek=$(((268288 + 16000) / 8)) count=1 conv=notrunc status=none
"$probe" full "$scratch/nest.img" --types reiserfs > "$scratch/nest.full" || check "full (nested) failed"
cdrive=$(awk -F'\t' 'NF==7 && $3=="fsReiserFS" && $4==137216 {print $1}' "$scratch/nest.full" | head -1)
ndrive=$(awk -F'\t' 'NF==7 && $3=="fsReiserFS" && $4==268288 {print $1}' "$scratch/nest.full" | head -1)
[ -n "$ndrive" ] || check "full: the nested volume not found"
awk -F'\t' -v d="$cdrive" '$1==d && $4=="live" && NF==8' "$scratch/nest.full" | cut -f3,5,7 | sort | cmp -s - "$scratch/c.want" ||
  check "full (nested): c's live files differ from its own listing"
"$probe" cat "$scratch/r.img" 0 home/alice/notes.txt --range 0 1008 > "$scratch/notes.head"
for d in "$cdrive" "$ndrive"; do
  path=$(awk -F'\t' -v d="$d" '$1==d && NF==8 && $3=="f" && $4=="deleted" && $5==3000 && $7 ~ /(^|\/)notes\.txt$/ {print $7}' "$scratch/nest.full" | head -1)
  [ -n "$path" ] || { check "full (nested): drive $d has no deleted notes.txt of the loose leaf"; continue; }
  "$probe" cat "$scratch/nest.img" "$d" "$path" --range 0 1008 --full --types reiserfs 2> /dev/null | cmp -s - "$scratch/notes.head" ||
    check "full (nested): drive $d: $path does not read the leaf's bytes"
done
awk -F'\t' -v d="$ndrive" '$1==d && NF==8 && $4=="deleted" && $7=="home/alice"' "$scratch/nest.full" | has_match . ||
  check "full (nested): the nested volume has no deleted home/alice"

# 1.1 million objects in loose leaves, none named (more than the scan keeps
# pending): the full analysis ends in seconds (the oldest pending record was
# dropped one at a time, moving the million others each time).
/usr/bin/python3 "$src/tests/scripts/support/reiserfs-leaves.py" loose "$scratch/unnamed.img" 20000
timeout 60 "$probe" full "$scratch/unnamed.img" --types reiserfs > /dev/null || check "full over 1.1 million unnamed objects failed or took over 60 s"
rm -f "$scratch/unnamed.img"

# A journal of 7 000 leaves of 385 000 objects, every other one of the
# first 238 400 named by directory leaves after them: each named object
# listed deleted once, in seconds (those handed on left the pending list one
# by one, each moving every unnamed one after it: minutes).
truncate -s 64M "$scratch/jq.img" && mkreiserfs -q -f "$scratch/jq.img" > /dev/null 2>&1 || check "mkreiserfs (journal leaves)"
/usr/bin/python3 "$src/tests/scripts/support/reiserfs-leaves.py" journal "$scratch/jq.img" 7000
timeout 30 "$probe" list "$scratch/jq.img" > "$scratch/jq.list" || check "journal of 385 000 objects: list failed or took over 30 s"
[ "$(grep -c "	f	deleted	5	.*	f[0-9]*\.txt	" "$scratch/jq.list")" = 119200 ] || check "journal of 385 000 objects: not 119 200 named files deleted"
[ -z "$(cut -f7 "$scratch/jq.list" | sort | uniq -d | head -1)" ] || check "journal of 385 000 objects: a file listed twice"
rm -f "$scratch/jq.img"

# A journal size of 2^32 - 1 ends at the volume's last block.
cp "$scratch/r.img" "$scratch/j.img"
printf '\xff\xff\xff\xff' | dd of="$scratch/j.img" bs=1 seek=$((65536 + 20)) conv=notrunc status=none
timeout 60 "$probe" list "$scratch/j.img" > "$scratch/j.list" || check "journal size 2^32-1: list failed or hung"
grep -q "	live	3000	.*	home/alice/notes.txt	" "$scratch/j.list" || check "journal size 2^32-1: live files lost"
exit $fail
