#!/bin/bash
# velmora-probe over public APFS containers made by macOS.
# dfvfs/apfs.raw: list equals fls -P apfs -B 107 -r -p for folders and
# regular files under the volume folder "apfs_test" (the link a_link is no
# regular file and is not listed; the private folder is listed, fls leaves
# it out), each file's size and modification time (UTC, to the second) as
# istat's; cat equals icat; facts gives block size 4096, 1014 blocks and
# the UUIDs pstat prints. Two documented patches of it:
#  - block 0 overwritten by its own transaction-2 copy (descriptor block 4):
#    the newest valid superblock of the checkpoint area is the one in use,
#    so the listing and the data are the original's;
#  - a_file's private (data-stream) identifier pointed at passwords.txt's
#    stream (patch-apfs.py private-id, checksum redone): a_file reads that
#    stream, as a clone does: cat equals icat of passwords.txt cut to
#    a_file's size.
# apfs-forensic: apfs_content.bin (a truncated container) lists as fls;
# plain.txt, sparse.bin (a 64 KiB hole read as zeros; SHA-256 as the
# fixture's README gives it) and Dir1/Beth.txt read as icat, compressed.txt
# lists with the size its data stream gives (none: 0; no decompression);
# apfs_fstree.bin lists as fls with the README's sizes.
# util-linux/apfs.img: drives shows the caption "testapfs", the listing is
# the one volume folder with its private folder only.
# usage: probe_apfs_public.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools fls icat istat pstat fsapfsinfo xz python3
for f in dfvfs/apfs.raw.xz apfs-forensic/apfs_content.bin.xz apfs-forensic/apfs_fstree.bin.xz util-linux/apfs.img.xz; do
  [ -f "$fx/$f" ] || skip_missing "$fx/$f missing"
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
patch="$src/tests/fixtures/apfs/patch-apfs.py"

# compare IMAGE APSB VOLUME: list (the volume folder's live tree, the private
# folder left out) against fls's folders and regular files; the counts
# equal; cat equal to icat for every regular file; sizes and modification
# times as istat's.
compare() {
  local img="$1" apsb="$2" vol="$3" name head path inode
  name=$(basename "$img")
  "$probe" list "$img" 0 > "$scratch/$name.list" || { check "$name: list exit $?"; return; }
  awk -F'\t' -v OFS='\t' -v v="$vol/" '$3 != "v" && $4 == "live" && index($7, v) == 1 && $7 != v "private-dir" {
      $7 = substr($7, length(v) + 1); print }' "$scratch/$name.list" > "$scratch/$name.ours"
  fls -P apfs -B "$apsb" -r -p "$img" | grep -v '^l/l' > "$scratch/$name.fls"
  "$probe" fls-compare "$scratch/$name.ours" "$scratch/$name.fls" > "$scratch/$name.cmp" ||
    check "$name: list differs from fls"
  [ "$(wc -l < "$scratch/$name.ours")" = "$(wc -l < "$scratch/$name.fls")" ] ||
    check "$name: $(wc -l < "$scratch/$name.ours") entries listed, fls $(wc -l < "$scratch/$name.fls")"
  while IFS=$'\t' read -r head path; do
    [[ $head == r/r* ]] || continue
    inode=${head##* }; inode=${inode%:}
    # A compressed file's data stream is empty (no decompression); icat
    # reads the decompressed data or fails.
    [ "$path" = compressed.txt ] ||
      [ "$("$probe" cat "$img" 0 "$vol/$path" | sha256sum)" = "$(icat -P apfs -B "$apsb" "$img" "$inode" | sha256sum)" ] ||
      check "$name: cat $path differs from icat"
    local st want size
    st=$(istat -P apfs -B "$apsb" "$img" "$inode" 2>/dev/null)
    size=$(sed -n 's/^Size:\t//p' <<< "$st")
    # Modification time rounded to the second, as list prints it.
    want=$(sed -n 's/^Content Modified:\t\(.*\) (UTC)/\1/p' <<< "$st" |
           python3 -c 'import sys,datetime as d; t=sys.stdin.read().strip(); b=d.datetime.strptime(t[:19],"%Y-%m-%d %H:%M:%S"); print((b+d.timedelta(seconds=round(float("0."+t[20:])))).strftime("%Y-%m-%d %H:%M:%S"))')
    awk -F'\t' -v p="$path" -v t="$want" -v s="$size" '$7 == p && $6 == t && $5 == s { f = 1 } END { exit !f }' \
      "$scratch/$name.ours" || check "$name: $path not listed with $size bytes at $want"
  done < "$scratch/$name.fls"
}

xz -dc "$fx/dfvfs/apfs.raw.xz" > "$scratch/dfvfs.raw"
compare "$scratch/dfvfs.raw" 107 apfs_test
grep -qP '\tapfs_test/private-dir\t' "$scratch/dfvfs.raw.list" || check "dfvfs: the private folder is not listed"
grep -q "a_link" "$scratch/dfvfs.raw.list" && check "dfvfs: the link a_link is listed"
"$probe" facts "$scratch/dfvfs.raw" 0 > "$scratch/dfvfs.facts" || check "dfvfs: facts exit $?"
uuids=$(fsapfsinfo "$scratch/dfvfs.raw" | sed -n 's/^\tIdentifier\t*: //p' | tr -d -)
cu=$(sed -n 1p <<< "$uuids") vu=$(sed -n 2p <<< "$uuids")
for want in "BlockSize	4096" "TotalBlockCount	1014" "UUID	$cu" "Volumes\[0\].UUID	$vu" "Volumes\[0\].VolumeName	apfs_test" \
            "Volumes\[0\].SuperBlockSector	856"; do
  grep -qP "^0\t$want\$" "$scratch/dfvfs.facts" || check "dfvfs: facts lack $want"
done
grep -q "IDs" "$scratch/dfvfs.facts" && check "dfvfs: facts print the drive-wide numbers"

# Block 0 lagging behind the checkpoint area: the transaction-2 copy in it.
cp "$scratch/dfvfs.raw" "$scratch/lagging.raw"
dd if="$scratch/dfvfs.raw" of="$scratch/lagging.raw" bs=4096 skip=4 count=1 conv=notrunc status=none
[ "$(python3 -c 'import struct,sys; print(struct.unpack_from("<Q", open(sys.argv[1],"rb").read(24), 16)[0])' "$scratch/lagging.raw")" = 2 ] ||
  check "lagging: block 0 does not hold transaction 2"
"$probe" list "$scratch/lagging.raw" 0 | awk -F'\t' '$3 != "v"' > "$scratch/lagging.list"
awk -F'\t' '$3 != "v"' "$scratch/dfvfs.raw.list" | diff - "$scratch/lagging.list" > /dev/null ||
  check "lagging: the listing differs from the original's"
[ "$("$probe" cat "$scratch/lagging.raw" 0 apfs_test/passwords.txt | sha256sum)" = \
  "$(icat -P apfs -B 107 "$scratch/dfvfs.raw" 18 | sha256sum)" ] || check "lagging: passwords.txt differs"

# A clone: a_file (17, 53 bytes) names passwords.txt's (18) stream.
cp "$scratch/dfvfs.raw" "$scratch/clone.raw"
python3 "$patch" private-id "$scratch/clone.raw" -1 17 18 || check "clone: patch failed"
[ "$("$probe" cat "$scratch/clone.raw" 0 apfs_test/a_directory/a_file | sha256sum)" = \
  "$(icat -P apfs -B 107 "$scratch/clone.raw" 18 | head -c 53 | sha256sum)" ] || check "clone: a_file does not read the stream it names"

# apfs-forensic.
xz -dc "$fx/apfs-forensic/apfs_content.bin.xz" > "$scratch/content.bin"
compare "$scratch/content.bin" 438 APFSP4
for p in plain.txt sparse.bin Dir1/Beth.txt; do
  "$probe" cat "$scratch/content.bin" 0 "APFSP4/$p" > /dev/null || check "content: cat $p exit $?"
done
sha=$("$probe" cat "$scratch/content.bin" 0 APFSP4/sparse.bin | sha256sum | cut -c1-64)
[[ $sha == fe0fc4fa*cc822a ]] || check "content: sparse.bin SHA-256 $sha"
grep -q "fe0fc4fa.*cc822a" "$fx/apfs-forensic/tests-data-README.md" || check "content: README lacks sparse.bin's SHA-256"
[ "$("$probe" cat "$scratch/content.bin" 0 APFSP4/sparse.bin --range 0 65536 | tr -d '\0' | wc -c)" = 0 ] ||
  check "content: sparse.bin's hole is not zeros"
awk -F'\t' '$7 == "APFSP4/compressed.txt" && $3 == "f" && $5 == 0 { f = 1 } END { exit !f }' "$scratch/content.bin.list" ||
  check "content: compressed.txt not listed with the size of its data stream (0)"
xz -dc "$fx/apfs-forensic/apfs_fstree.bin.xz" > "$scratch/fstree.bin"
compare "$scratch/fstree.bin" 371 APFSP3
for want in "top.txt	15" "Dir1/Beth.txt	38" "Dir1/Sub/secret.bin	26"; do
  awk -F'\t' -v p="APFSP3/${want%	*}" -v s="${want#*	}" '$7 == p && $5 == s { f = 1 } END { exit !f }' \
    "$scratch/fstree.bin.list" || check "fstree: ${want%	*} not listed with ${want#*	} bytes"
done

# util-linux: one empty volume.
xz -dc "$fx/util-linux/apfs.img.xz" > "$scratch/ul.img"
"$probe" drives "$scratch/ul.img" | has_match -P '^0\t\S+\tfsAPFS\t.*\(testapfs\)$' || check "util-linux: no caption testapfs"
"$probe" list "$scratch/ul.img" 0 | awk -F'\t' '$3 != "v" { print $3, $7 }' > "$scratch/ul.list"
printf 'd testapfs\nd testapfs/private-dir\n' | diff - "$scratch/ul.list" > /dev/null || check "util-linux: listing $(cat "$scratch/ul.list")"
exit $fail
