#!/bin/bash
# velmora-probe over APFS containers that the Linux apfs driver filled
# (tests/fixtures/apfs/make-apfs-fixtures.sh: mkapfs, then the driver in a
# user-mode kernel).
# apfs-driver.img: 20 000 files in trees of depth 3, sparse files, a
# fragmented pair, names of 255 bytes and non-ASCII names: list equals fls;
# every file saved equals the manifest's MD5; cat equals icat for the files
# outside the trees; fragments equal istat's blocks (a hole's fragment has
# no sector, -1, where istat prints blocks 0).
# A second volume added by a documented patch (patch-apfs.py add-volume:
# the container's volume list and object map extended, the volume sharing
# the first's trees) lists under its own folder as fls lists it through its
# superblock, its files with the same object identifiers numbered apart.
# apfs-plain.img: made case- and normalisation-sensitive (incompatible bits
# 0x1 and 0x8 clear), its directory records have keys without a hash: list
# and files equal the manifest (fls 4.11 reads such keys as hashed ones).
# usage: probe_apfs_driver.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools fls icat istat pstat xz python3
here="$src/tests/fixtures/apfs"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

unpack() { xz -dc "$here/$1.img.xz" | cp --sparse=always /dev/stdin "$scratch/$1.img"; xz -dc "$here/$1.manifest.xz" > "$scratch/$1.manifest"; }
apsb_of() { pstat "$1" | sed -n 's/.*APSB Block Number: //p' | sed -n "${2:-1}p"; }

# listed IMAGE APSB VOLUME DRIVE: list's entries of VOLUME against fls's.
listed() {
  local img="$1" apsb="$2" vol="$3" name
  name=$(basename "$img")-$vol
  "$probe" list "$img" 0 --ids > "$scratch/$name.list" || { check "$name: list exit $?"; return; }
  awk -F'\t' -v OFS='\t' -v v="$vol/" '$3 != "v" && index($7, v) == 1 && $7 != v "private-dir" {
      $7 = substr($7, length(v) + 1); print }' "$scratch/$name.list" > "$scratch/$name.ours"
  fls -P apfs -B "$apsb" -r -p "$img" > "$scratch/$name.fls"
  # fls prints APFS names as they are: kind and path compared exactly.
  sed -n 's|^\([dr]\)/[dr] [0-9]*:\t|\1\t|p' "$scratch/$name.fls" | sed 's/^r\t/f\t/' | LC_ALL=C sort > "$scratch/$name.theirs"
  awk -F'\t' -v OFS='\t' '{ print $3, $7 }' "$scratch/$name.ours" | LC_ALL=C sort | diff - "$scratch/$name.theirs" > "$scratch/$name.diff" ||
    check "$name: list differs from fls in $(grep -c '^[<>]' "$scratch/$name.diff") lines"
}

# saved IMAGE VOLUME MANIFEST: every file saved has the manifest's MD5.
saved() {
  local img="$1" vol="$2" man="$3" name
  name=$(basename "$img")
  rm -rf "$scratch/save"
  "$probe" save "$img" "$scratch/save" 0 > /dev/null || check "$name: save exit $?"
  (cd "$scratch/save"/*/"$vol" && find . -type f -print0 | xargs -0 md5sum | sed 's|  \./|\t/|') | sort -t$'\t' -k2 > "$scratch/saved.md5"
  awk -F'\t' -v OFS='\t' '{ print $3, $4 }' "$man" | sort -t$'\t' -k2 | diff - "$scratch/saved.md5" > "$scratch/saved.diff" ||
    check "$name: $(grep -c '^[<>]' "$scratch/saved.diff") lines of saved files differ from the manifest"
}

unpack apfs-driver
img="$scratch/apfs-driver.img"
apsb=$(apsb_of "$img")
listed "$img" "$apsb" "Driver Made"
saved "$img" "Driver Made" "$scratch/apfs-driver.manifest"
grep -q "/names/L\{251\}\.txt" "$scratch/apfs-driver.manifest" || check "no name of 255 bytes in the manifest"
while IFS=$'\t' read -r head path; do
  [[ $head == r/r* && $path != many/* ]] || continue
  inode=${head##* }; inode=${inode%:}
  # The saved file (read as cat reads it) against icat.
  [ "$(sha256sum < "$(echo "$scratch"/save/*/"Driver Made")/$path")" = "$(icat -P apfs -B "$apsb" "$img" "$inode" | sha256sum)" ] ||
    check "$path differs from icat"
  # Blocks of the fragments (hole: 0 per block) against istat's list.
  ours=$("$probe" fragments "$img" 0 "Driver Made/$path" |
         awk -F'\t' '{ n = int(($3 + 7) / 8); for (k = 0; k < n; k++) printf "%d ", ($1 < 0 ? 0 : $1 / 8 + k) }')
  theirs=$(istat -P apfs -B "$apsb" "$img" "$inode" | sed -n '/^Type: DATA/,$p' | tail -n +2 | tr -s ' \n' ' ')
  [ "$(echo $ours)" = "$(echo $theirs)" ] || check "fragments of $path differ from istat's blocks"
done < "$scratch/apfs-driver.img-Driver Made.fls"
"$probe" fragments "$img" 0 "Driver Made/sparse/inner.bin" | has_match -P '^-1\t' || check "sparse/inner.bin: no hole fragment"

# A second volume sharing the first's trees.
cp --sparse=always "$img" "$scratch/two.img"
second=$(python3 "$here/patch-apfs.py" add-volume "$scratch/two.img" Second) || check "add-volume failed"
[ "$(apsb_of "$scratch/two.img" 2)" = "$second" ] || check "pstat does not list the second volume at $second"
listed "$scratch/two.img" "$apsb" "Driver Made"
listed "$scratch/two.img" "$second" Second
a="$scratch/two.img-Driver Made.ours" b="$scratch/two.img-Second.ours"
cut -f7 "$a" | sort > "$scratch/a.paths"; cut -f7 "$b" | sort > "$scratch/b.paths"
diff -q "$scratch/a.paths" "$scratch/b.paths" > /dev/null || check "the second volume lists other paths"
"$probe" structure "$scratch/two.img" 0 | has_match -P '^tsAPFS\t2\t-\tVolume 1\tSecond\t-$' || check "structure lacks Volume 1 Second"
# Same object identifiers, first clusters of their own.
[ -z "$(sort -u <(cut -f9 "$a") <(cut -f9 "$b") | uniq -d)" ] && [ "$(cut -f9 "$a" "$b" | sort -u | wc -l)" = $(( $(wc -l < "$a") * 2 )) ] ||
  check "the two volumes share first clusters"
[ "$("$probe" cat "$scratch/two.img" 0 "Second/frag/two.bin" | md5sum | cut -c1-32)" = \
  "$(awk -F'\t' '$4 == "/frag/two.bin" { print $3 }' "$scratch/apfs-driver.manifest")" ] || check "Second/frag/two.bin differs"

# Keys without a hash.
unpack apfs-plain
img="$scratch/apfs-plain.img"
apsb=$(apsb_of "$img")
[ "$(python3 -c 'import struct,sys; f=open(sys.argv[1],"rb"); f.seek(int(sys.argv[2])*4096+56); print(struct.unpack("<Q", f.read(8))[0] & 9)' "$img" "$apsb")" = 0 ] ||
  check "apfs-plain: incompatible bits 0x1 or 0x8 set"
# fls (The Sleuth Kit 4.11) reads these keys as hashed ones, 2 bytes off
# ("alpha" as "pha"): the driver's own listing, the manifest, is the
# expected answer here.
"$probe" list "$img" 0 | awk -F'\t' '$3 == "f" && index($7, "plain/") == 1 { print "/" substr($7, 7) }' | LC_ALL=C sort > "$scratch/plain.ours"
cut -f4 "$scratch/apfs-plain.manifest" | LC_ALL=C sort | diff - "$scratch/plain.ours" > /dev/null || check "apfs-plain: list differs from the manifest"
saved "$img" plain "$scratch/apfs-plain.manifest"
exit $fail
