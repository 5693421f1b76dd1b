#!/bin/bash
# The layout search over members of real md arrays (mdadm and the md driver
# of a real kernel under User-Mode Linux) holding a FAT32 volume of a few
# hundred files: RAID 5 left-symmetric with 128 KiB blocks found from
# shuffled members (also with one member missing, and through the Linux
# presets; HP's presets cannot describe it), RAID 0 of 2 and of 3, RAID 1,
# RAID 6, md RAID 10 near (as RAID 10 and as RAID 1E near) and JBOD; RAID 6
# and RAID 10 also fully automatically from shuffled members, and a RAID 5
# set holding an ext4 volume (mke2fs -d of the same files). Each found
# layout, read through a set description, lists the files of the volume md
# holds.
# usage (from run-case.sh): raid_md_search.sh PROBE SOURCE_DIR SCRATCH_DIR
probe="$1"
src="$2"
scratch="$3"
. "$src/tests/scripts/support/skip.sh"
uml="$src/../shared/tools/uml-run"
[ -x "$uml" ] || uml=/work/shared/tools/uml-run
[ -x "$uml" ] || skip_missing "uml-run missing"
command -v linux > /dev/null || skip_missing "user-mode-linux missing"
need_tools mdadm losetup mkfs.vfat mcopy mke2fs md5sum /usr/bin/python3
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The volume: FAT32 of 104 MiB with pictures, documents and archives made
# here, so that their signatures are checked.
/usr/bin/python3 "$src/tests/scripts/support/typed_tree.py" tree 51 --gzip || check "the files were not made"
truncate -s 104M vol.img
mkfs.vfat -F 32 -n SEARCH vol.img > /dev/null
mcopy -i vol.img -s tree/pics tree/docs tree/arch ::/
volsum=$(md5sum < vol.img | cut -d' ' -f1)
# The same files on ext4, for the RAID 5 set r5x.
truncate -s 104M ext.img
mke2fs -q -F -t ext4 -d tree ext.img || check "mke2fs failed"
extsum=$(md5sum < ext.img | cut -d' ' -f1)
"$probe" list ext.img 0 | cut -f2- | awk -F'\t' '$2 != "v"' | sort > want-ext.txt
[ "$(wc -l < want-ext.txt)" -ge 400 ] || check "the ext4 volume lists $(wc -l < want-ext.txt) entries"
volbytes=$(stat -c %s vol.img)
"$probe" list vol.img 0 | cut -f2- | awk -F'\t' '$2 != "v"' | sort > want.txt
[ "$(wc -l < want.txt)" -ge 400 ] || check "the volume lists $(wc -l < want.txt) entries"

# Members: sparse files; metadata 1.0 keeps md's superblock at the end, so
# the data starts at each member's first byte.
mkdir -p m
for i in 0 1 2; do truncate -s 56M m/r5-$i.img; truncate -s 56M m/r5x-$i.img; done
for i in 0 1; do truncate -s 56M m/r0-$i.img; truncate -s 110M m/r1-$i.img; truncate -s 56M m/lin-$i.img; done
for i in 0 1 2 3; do truncate -s 56M m/r6-$i.img; truncate -s 56M m/r10-$i.img; done
for i in 0 1 2; do truncate -s 37M m/r03-$i.img; done

cat > guest.sh << 'GUEST'
#!/bin/bash
set -u
cd "$1"
modprobe loop max_loop=32 2> /dev/null
export MDADM_NO_UDEV=1
n=0
# mk NAME LEVEL LAYOUT CHUNK MEMBERS...: the set, the volume written onto
# it (only its non-zero blocks: the members start zeroed), the sum of
# the set's first bytes.
mk() {
  local name=$1 level=$2 layout=$3 chunk=$4 d devs=() vol=vol.img
  shift 4
  [ "$name" = r5x ] && vol=ext.img
  for d in "$@"; do devs+=("$(losetup -f --show m/$d)"); done
  local opts=(--level=$level --raid-devices=${#devs[@]} --metadata=1.0)
  [ "$layout" != - ] && opts+=(--layout=$layout)
  [ "$chunk" != - ] && opts+=(--chunk=$chunk)
  mdadm --create /dev/md$n --run --quiet --assume-clean "${opts[@]}" "${devs[@]}" 2>> mdadm.err || echo "mdadm $name failed" >> mdadm.err
  dd if=$vol of=/dev/md$n bs=128K conv=sparse,notrunc status=none
  sync
  echo "$name $(head -c $(stat -c %s $vol) /dev/md$n | md5sum | cut -d' ' -f1)" >> sums.txt
  mdadm --stop /dev/md$n 2>> mdadm.err
  n=$((n + 1))
}
: > sums.txt
mk r5 5 left-symmetric 128 r5-0.img r5-1.img r5-2.img
mk r0 0 - 64 r0-0.img r0-1.img
mk r1 1 - - r1-0.img r1-1.img
mk r6 6 left-symmetric 64 r6-0.img r6-1.img r6-2.img r6-3.img
mk lin linear - - lin-0.img lin-1.img
mk r03 0 - 64 r03-0.img r03-1.img r03-2.img
mk r10 10 n2 64 r10-0.img r10-1.img r10-2.img r10-3.img
mk r5x 5 left-symmetric 128 r5x-0.img r5x-1.img r5x-2.img
GUEST
chmod +x guest.sh
truncate -s 1M dummy.img
start=$SECONDS
"$uml" --share "$scratch" --mem 256M --timeout 240 --disk dummy.img "$scratch/guest.sh" "$scratch" 2> uml.err ||
  { tail -30 uml.err >&2; check "uml-run failed"; exit 1; }
echo "sets made in $((SECONDS - start)) s" >&2
cat mdadm.err 2> /dev/null >&2
while read -r name sum; do
  want=$volsum
  [ "$name" = r5x ] && want=$extsum
  [ "$sum" = "$want" ] || check "$name: md does not hold the volume"
done < sums.txt
[ "$(wc -l < sums.txt)" = 8 ] || check "md made $(wc -l < sums.txt) of 8 sets"

# (Virtual folders of the listing carry the time of the listing: left out.)
# [FS=fsExt4] search NAME EXPECT ARGS...: the search's records must contain
# EXPECT (a record's first fields, tab-separated) with the volume (FAT32
# unless FS says otherwise) at sector 0.
search() {
  local name=$1 expect=$2
  shift 2
  "$probe" raid-search "$@" > $name.out 2> $name.err
  local rc=$?
  [ $rc = 0 ] || { check "$name: raid-search exit $rc"; cat $name.err >&2; return; }
  grep -qF "$expect" $name.out || { check "$name: no record \"$expect\""; cat $name.out >&2; return; }
  local record
  record=$(grep -F "$expect" $name.out | head -1)
  awk -F'\t' -v r="$record" '$0 == r { getline; print; exit }' $name.out | has_match "^volume	${FS:-fsFAT32}	0	" ||
    check "$name: the volume is not at sector 0"
  tail -1 $name.out | has_match '^variants [0-9]* of [0-9]*$' || check "$name: no variants line"
}
# ranked NAME EXPECT ALLOWED: the first record is EXPECT (the true layout),
# and every record reported as holding (not broken) matches the pattern
# ALLOWED (layouts that place every block as md does, under another name
# or member order: exchanged mirrors, a rotated member order).
ranked() {
  local first
  first=$(grep -v -e '^volume	' -e '^variants ' $1.out | head -1)
  case "$first" in "$2"*) ;; *) check "$1: the first record is \"$first\""; return ;; esac
  echo "$first" | has_match -E "$3" || check "$1: the first record is \"$first\""
  awk -F'\t' '$1 != "volume" && NF >= 9 && $9 != "broken"' $1.out | grep -vE "$3" > $1.wrong
  [ -s $1.wrong ] && { check "$1: wrong layouts reported as holding"; cat $1.wrong >&2; }
}
describe() {  # [GROUP=N] [FS=fsExt4 WANT=FILE] describe NAME TYPE ORDER BLOCK MEMBERS...
  local name=$1
  { echo "type = $2"; [ "$3" != - ] && echo "order = $3"; [ "$4" != - ] && echo "block = $4"
    [ -n "${GROUP:-}" ] && echo "group = $GROUP"
    shift 4; for m in "$@"; do echo "member = $m"; done; } > $name.raid
  local disk
  disk=$("$probe" drives $name.raid | awk -F'\t' -v fs="${FS:-fsFAT32}" '$2 ~ /dtRaid/ && $3 == fs { print $1; exit }')
  [ -n "$disk" ] || { check "$name: no ${FS:-fsFAT32} volume on the set"; return; }
  "$probe" list $name.raid "$disk" | cut -f2- | awk -F'\t' '$2 != "v"' | sort > $name.list
  cmp -s "${WANT:-want.txt}" $name.list || check "$name: the set lists other files than the volume"
}

t0=$SECONDS
# Members shuffled: arguments 0, 1, 2 are md's members 2, 0, 1.
search r5 "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" m/r5-2.img m/r5-0.img m/r5-1.img
echo "RAID 5 automatic search: $((SECONDS - t0)) s" >&2
grep -F "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" r5.out | awk -F'\t' '{ exit !($8 >= 0.65 && $9 == "good") }' ||
  check "r5: not good with recoverability >= 0.65"
ranked r5 "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" "^RAID 5	Left Synchronous	131072	3	no	0	1,2,0	"
describe r5 raid5 "left synchronous" 131072 m/r5-0.img m/r5-1.img m/r5-2.img
search r5missing "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" m/r5-2.img missing m/r5-1.img --type rt5
grep -F "	1,2,0	" r5missing.out | has_match "recoverable$" || check "r5missing: not recoverable"
search r5linux "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" m/r5-2.img m/r5-0.img m/r5-1.img --vendor Linux
# HP's presets (256 KiB blocks, HP rotation) cannot describe the set.
"$probe" raid-search m/r5-2.img m/r5-0.img m/r5-1.img --vendor HP > r5hp.out 2> r5hp.err
awk -F'\t' 'NF >= 9 && $9 != "broken"' r5hp.out | has_match . && check "r5hp: HP's presets reported a set that holds"
search r0 "RAID 0	none	65536	2	no	0	1,0	" m/r0-1.img m/r0-0.img
describe r0 raid0 - 65536 m/r0-0.img m/r0-1.img
search r1 "RAID 1	" m/r1-1.img m/r1-0.img --type rt1
search r6 "RAID 6	Left Synchronous P+Q	65536	4	no	0	0,1,2,3	" m/r6-0.img m/r6-1.img m/r6-2.img m/r6-3.img --type rt6 --members-fixed
describe r6 raid6 "left synchronous p+q" 65536 m/r6-0.img m/r6-1.img m/r6-2.img m/r6-3.img
search lin "JBOD	" m/lin-1.img m/lin-0.img --type rtjbod
describe lin jbod - - m/lin-0.img m/lin-1.img
search r03 "RAID 0	none	65536	3	no	0	2,0,1	" m/r03-1.img m/r03-2.img m/r03-0.img
describe r03 raid0 - 65536 m/r03-0.img m/r03-1.img m/r03-2.img
# md's RAID 10 near 2 over 4 is a stripe of mirrored pairs and RAID 1E near.
search r10 "RAID 10	none	65536	2	no	0	" m/r10-2.img m/r10-0.img m/r10-3.img m/r10-1.img --type rt10
grep "^RAID 10	" r10.out | has_match "	good$" || check "r10: no good RAID 10"
GROUP=2 describe r10 raid10 - 65536 m/r10-0.img m/r10-1.img m/r10-2.img m/r10-3.img
search r1e "RAID 1E	Near	65536	4	no	0	1,3,0,2	" m/r10-2.img m/r10-0.img m/r10-3.img m/r10-1.img --type rt1e
describe r1e raid1e near 65536 m/r10-0.img m/r10-1.img m/r10-2.img m/r10-3.img
# Fully automatic (every type, block order, size and member order): RAID 6
# and RAID 10 from shuffled members, RAID 5 holding ext4.
t1=$SECONDS
search r6auto "RAID 6	Left Synchronous P+Q	65536	4	no	0	2,0,3,1	" m/r6-1.img m/r6-3.img m/r6-0.img m/r6-2.img
echo "RAID 6 automatic search: $((SECONDS - t1)) s" >&2
# Left Synchronous (Q before P) over md's members rotated by one places
# every block as md's left-symmetric P+Q does.
ranked r6auto "RAID 6	Left Synchronous" "^RAID 6	Left Synchronous( P\+Q)?	65536	4	no	0	(2,0,3,1|0,3,1,2)	"
r6first=$(head -1 r6auto.out | cut -f2,7)
[ "$r6first" = "Left Synchronous	0,3,1,2" ] && describe r6first raid6 "left synchronous" 65536 m/r6-1.img m/r6-2.img m/r6-3.img m/r6-0.img
t1=$SECONDS
search r10auto "RAID 10	none	65536	2	no	0	" m/r10-2.img m/r10-0.img m/r10-3.img m/r10-1.img
echo "RAID 10 automatic search: $((SECONDS - t1)) s" >&2
# md's pairs are arguments (1,3) and (0,2): as RAID 10 and RAID 1E near the
# pairs in md's order, as RAID 01 stripes of one member of each pair.
ranked r10auto "RAID 10	none	65536	2	no	0	1,3,0,2	" \
  "^RAID (10	none	65536	2|1E	Near	65536	4)	no	0	(1,3|3,1),(0,2|2,0)	|^RAID 01	none	65536	2	no	0	(1|3),(0|2),(1|3),(0|2)	"
FS=fsExt4 search r5x "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" m/r5x-2.img m/r5x-0.img m/r5x-1.img
ranked r5x "RAID 5	Left Synchronous	131072	3	no	0	1,2,0	" "^RAID 5	Left Synchronous	131072	3	no	0	1,2,0	"
FS=fsExt4 WANT=want-ext.txt describe r5x raid5 "left synchronous" 131072 m/r5x-0.img m/r5x-1.img m/r5x-2.img
echo "searches: $((SECONDS - t0)) s" >&2

[ $failures = 0 ] || exit 1
echo ok
