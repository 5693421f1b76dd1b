#!/bin/bash
# Lost ext4 volumes in the full analysis: an sfdisk disk with two ext4
# partitions the Linux driver filled and deleted from (make-ext4-deleted.sh
# under uml-run), its partition table wiped.
# - "full --types extx": both volumes at their first sectors, every live
#   entry of the intact disk's listing on each (names, kinds, sizes) and
#   its deleted files, no entry twice; deleted files it offers read back
#   with the manifest's MD5.
# - One primary superblock zeroed too: that volume is placed at its first
#   sector through its group 1 copy, with the same live entries; a folder's
#   first block copied into the gap between the volumes comes, with its
#   names, on the catch-all ext4 drive and on no volume.
# - A volume scanned on its own lists its live entries as the disk did.
# - "--types extx,deep" gives the same ext entries; "find" reports each
#   volume once.
# usage: probe_ext_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools debugfs sfdisk md5sum
examples="$src/../shared/tools/examples"
[ -d "$examples" ] || examples=/work/shared/tools/examples
uml="$examples/../uml-run"
[ -x "$uml" ] && [ -f "$examples/make-ext4-deleted.sh" ] || skip_missing "uml-run or its examples missing"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
run() { timeout 120 "$probe" "$@"; }

# Two volumes of 160 MiB (two groups of 4 KiB blocks: group 1 keeps a
# superblock copy), each its own label and UUID.
cp "$examples/make-ext4-deleted.sh" "$examples/guest-lib.sh" . || exit 1
sed 's/-U 5eed0000-0000-4000-8000-000000000004/-U 5eed0000-0000-4000-8000-000000000005/; s/-L UMLEXT4/-L UMLEXT4B/' \
  make-ext4-deleted.sh > make-second.sh
UML_RUN="$uml" bash make-ext4-deleted.sh v1.img 160M > m1.log 2>&1 &
UML_RUN="$uml" bash make-second.sh v2.img 160M > m2.log 2>&1 || check "make-ext4-deleted.sh (second) failed"
wait $! || check "make-ext4-deleted.sh failed"
[ $fail = 0 ] || exit 1
sectors=$(($(stat -c %s v1.img) / 512))
p1=2048 p2=$((2048 + sectors + 16384))
truncate -s $(((p2 + sectors + 2048) * 512)) disk.img
printf 'start=%d, size=%d, type=83\nstart=%d, size=%d, type=83\n' $p1 "$sectors" $p2 "$sectors" | sfdisk -q disk.img ||
  { check "sfdisk"; exit 1; }
dd if=v1.img of=disk.img bs=512 seek=$p1 conv=notrunc status=none
dd if=v2.img of=disk.img bs=512 seek=$p2 conv=notrunc status=none
run list disk.img > intact.list || check "list exit $?"

# DRIVE_OF OUT START: the ext sub-drive of a full run at START.
drive_of() { awk -F'\t' -v s="$2" 'NF == 7 && $3 == "fsExt4" && $4 == s { print $1; exit }' "$1"; }
# ENTRIES FILE DRIVE STATE: kind, size and path of a drive's entries.
entries() { awk -F'\t' -v d="$2" -v s="$3" '$1 == d && $4 == s && $3 != "v" { print $3, $5, $7 }' "$1" | sort; }
# The volumes of a full run against the intact listing (volume k of the
# intact disk is drive k there).
compare() {
  local out=$1 what=$2 image=$3 k start d
  for k in 1 2; do
    start=$([ $k = 1 ] && echo $p1 || echo $p2)
    d=$(drive_of "$out" "$start")
    [ -n "$d" ] || { check "$what: no ext4 volume at $start"; continue; }
    entries intact.list $k live > want.$k
    entries "$out" "$d" live > got.$k
    diff want.$k got.$k > /dev/null || check "$what: volume $k's live entries differ ($(diff want.$k got.$k | head -3))"
    # The deleted files of the intact listing too (the full analysis may
    # place them better: a deleted folder found in its parent's old block).
    base() { awk -F'\t' -v d="$2" '$1 == d && $4 == "deleted" && $3 == "f" && $5 > 0 { n = split($7, p, "/"); print p[n], $5 }' "$1" | sort -u; }
    missing=$(comm -23 <(base intact.list $k) <(base "$out" "$d"))
    [ -z "$missing" ] || check "$what: volume $k lacks deleted files of the intact listing: $missing"
    dups=$(awk -F'\t' -v d="$d" '$1 == d && NF == 8 { print $3, $7 }' "$out" | sort | uniq -d)
    [ -z "$dups" ] || check "$what: volume $k lists twice: $(head -3 <<< "$dups")"
    # A deleted file offered reads back as the manifest says.
    awk -F'\t' -v d="$d" '$1 == d && $4 == "deleted" && $3 == "f" && $5 > 0 { print $8 "\t" $7 }' "$out" |
      while IFS=$'\t' read -r n path; do
        want=$(awk -F'\t' -v p="/$path" '$4 == p { print $3 }' "v$k.img.manifest")
        got=$(run cat "$image" --full --types extx --file "$n" | md5sum | cut -d' ' -f1)
        [ "$got" = "$want" ] || check "$what: deleted $path of volume $k offered with other bytes"
      done
  done
}
# FIND IMAGE WHAT: each volume reported as one volume, at its start (a
# superblock the volume logged in its journal is no volume).
find_once() {
  run find "$1" > find.out || check "$2: find exit $?"
  # A volume found again is reported again, under its own number.
  [ "$(awk -F'\t' '$3 ~ /Ext/ { print $1, $4 }' find.out | sort -u | awk '{ print $2 }' | sort -n | tr '\n' ' ')" = "$p1 $p2 " ] ||
    { check "$2: find does not report each volume once"; cat find.out >&2; }
}

# The volume on its own (the scanned drive is itself the volume).
run full v1.img --types extx > alone.out || check "alone: full exit $?"
entries intact.list 1 live > want.alone
awk -F'\t' 'NF == 8 && $4 == "live" && $3 != "v" { print $3, $5, $7 }' alone.out | sort > got.alone
diff want.alone got.alone > /dev/null || check "alone: live entries differ ($(diff want.alone got.alone | head -3))"

dd if=/dev/zero of=disk.img bs=512 count=1 conv=notrunc status=none
run full disk.img --types extx > wiped.out || check "wiped: full exit $?"
compare wiped.out wiped disk.img
[ -z "$(awk -F'\t' 'NF == 7 && $3 == "fsExt4" && $4 == 0' wiped.out)" ] ||
  check "wiped: a catch-all drive though every directory block lies on a volume"
find_once disk.img wiped

# The second volume's primary superblock zeroed; /home/bob's first block
# in the gap between the volumes.
dd if=/dev/zero of=disk.img bs=512 seek=$((p2 + 2)) count=2 conv=notrunc status=none
bob=$(debugfs -R "blocks /home/bob" v1.img 2>/dev/null | awk '{ print $1 }')
dd if=v1.img bs=4096 skip="$bob" count=1 status=none | dd of=disk.img bs=512 seek=$((p1 + sectors + 800)) conv=notrunc status=none
run full disk.img --types extx > copy.out || check "copy: full exit $?"
compare copy.out "primary zeroed" disk.img
catchall=$(awk -F'\t' 'NF == 7 && $3 == "fsExt4" && $4 == 0 { print $1; exit }' copy.out)
[ -n "$catchall" ] || check "copy: no catch-all ext4 drive"
for name in todo.txt many notes-link; do
  awk -F'\t' -v d="$catchall" -v n="$name" '$1 == d && $7 ~ ("(^|/)" n "$")' copy.out | has_match . ||
    check "copy: $name of the copied block not on the catch-all drive"
done
[ "$(awk -F'\t' 'NF == 8 && $7 ~ /(^|\/)todo\.txt$/' copy.out | wc -l)" = 3 ] ||
  check "copy: todo.txt not once on each volume and once on the catch-all drive"
find_once disk.img "primary zeroed"

run full disk.img --types extx,deep > deep.out || check "deep: full exit $?"
for start in $p1 $p2 0; do
  a=$(drive_of copy.out $start) b=$(drive_of deep.out $start)
  [ -n "$b" ] && [ "$(entries copy.out "$a" live; entries copy.out "$a" deleted)" = "$(entries deep.out "$b" live; entries deep.out "$b" deleted)" ] ||
    check "deep: the ext drive at $start lists other entries with deep chosen"
done
exit $fail
