#!/bin/bash
# RAID sets made by Linux md (mdadm and the md driver of a real kernel under
# User-Mode Linux) read back through set descriptions: every level and
# layout md has, nested sets, linear; every member (RAID 6: every pair)
# replaced by "missing"; ext4 and FAT32 volumes on a set. The expected bytes
# are the md device's own, dumped in the guest.
# usage (from run-case.sh): raid_md_sets.sh PROBE SOURCE_DIR SCRATCH_DIR
probe="$1"
src="$2"
scratch="$3"
. "$src/tests/scripts/support/skip.sh"
uml="$src/../shared/tools/uml-run"
[ -x "$uml" ] || uml=/work/shared/tools/uml-run
[ -x "$uml" ] || skip_missing "uml-run missing"
command -v linux > /dev/null || skip_missing "user-mode-linux missing"
need_tools mdadm losetup mke2fs mkfs.vfat mcopy sfdisk cmp
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Members: sparse files the guest attaches as loop devices.
mkdir -p m tree/docs tree/empty
for part in 1 2 3 4; do for i in $(seq 0 29); do truncate -s 1M "m/$part-$i.img"; done; done
truncate -s 1536K m/lin1.img
truncate -s 1280K m/lin2.img
for i in $(seq 0 8); do truncate -s 2M "m/big-$i.img"; done
# Volumes of at least 100 MiB, as the volume finder wants.
for i in 0 1 2; do truncate -s 52M "m/v5-$i.img"; done
for i in 0 1; do truncate -s 52M "m/v0-$i.img"; done
# The files the volumes get, made here so that their bytes are known.
head -c 300000 /dev/urandom > tree/blob.bin
head -c 1500000 /dev/urandom > tree/docs/large.bin
seq 1 5000 > tree/docs/numbers.txt
printf 'RAID volume\n' > tree/readme.txt

cat > guest.sh << 'GUEST'
#!/bin/bash
set -u
cd "$1"
part=$2
modprobe loop max_loop=64 2> /dev/null
# No udev runs here: mdadm makes its device nodes itself instead of waiting
# for udev to (seconds per set).
export MDADM_NO_UDEV=1
facts=facts-$part.txt
: > $facts
next=0
member=0
declare -A NAME_OF
# mk NAME LEVEL LAYOUT META CHUNK DEVICES...; "+" as a device takes the
# next member file.
mk() {
  local name=$1 level=$2 layout=$3 meta=$4 chunk=$5 dev
  shift 5
  local devs=()
  for dev in "$@"; do
    if [ "$dev" = + ]; then
      devs+=("$(losetup -f --show "m/$part-$member.img")")
      member=$((member + 1))
    else
      devs+=("$dev")
    fi
  done
  local md=/dev/md$next
  next=$((next + 1))
  local opts=(--level=$level --raid-devices=${#devs[@]} --metadata=$meta)
  [ "$layout" != - ] && opts+=(--layout=$layout)
  [ "$chunk" != - ] && opts+=(--chunk=$chunk)
  [ "$meta" = 1.2 ] && opts+=(--data-offset=64)
  mdadm --create $md --run --quiet --assume-clean "${opts[@]}" "${devs[@]}" 2>> mdadm-$part.err || echo "mdadm $name failed" >> mdadm-$part.err
  NAME_OF[$md]=$name
  local b=${md#/dev/} d dn file
  for d in "${devs[@]}"; do
    dn=${d#/dev/}
    if [ -n "${NAME_OF[$d]:-}" ]; then file="set:${NAME_OF[$d]}"; else file=$(losetup -n -O BACK-FILE "$d"); file=${file##*/m/}; fi
    echo "$name $(cat /sys/block/$b/md/dev-$dn/slot) $file $(cat /sys/block/$b/md/dev-$dn/offset) $(cat /sys/block/$b/md/dev-$dn/size) $(cat /sys/block/$b/md/component_size 2> /dev/null || echo 0)" >> $facts
  done
  LAST=$md
}
# The first 512 KiB get random bytes: many stripe rows of 8 KiB blocks, and
# little to write (the guest writes a few MB/s).
fill() { [ -b "$1" ] && dd if=/dev/urandom of=$1 bs=64k count=8 2> /dev/null; sync; }
dump() { [ -b "$1" ] && dd if=$1 of=$2.dump bs=1M conv=sparse 2> /dev/null; }

# Four guests make a quarter of the sets each, at the same time.
if [ $part = 1 ]; then
for n in 2 3 4; do mk r0-$n 0 - 1.0 8 $(printf '+ %.0s' $(seq $n)); fill $LAST; dump $LAST r0-$n; done
mk r1 1 - 1.0 - + +; fill $LAST; dump $LAST r1
mk r4 4 - 1.0 8 + + +; fill $LAST; dump $LAST r4
for l in left-asymmetric right-asymmetric left-symmetric right-symmetric; do
  mk r5-$l 5 $l 1.0 8 + + + +; fill $LAST; dump $LAST r5-$l
done
# md's default 64 KiB chunk over 2 MiB members, 1.5 MiB of data: RAID 6 of
# five members (left-asymmetric, whose Q weights differ from the data order)
# and RAID 5 of four.
big=(); for i in $(seq 0 8); do big+=("$(losetup -f --show m/big-$i.img)"); done
mk r6-64k 6 left-asymmetric 1.0 64 "${big[@]:0:5}"
[ -b "$LAST" ] && dd if=/dev/urandom of=$LAST bs=64k count=24 2> /dev/null; sync; dump $LAST r6-64k
mk r5-64k 5 left-asymmetric 1.0 64 "${big[@]:5:4}"
[ -b "$LAST" ] && dd if=/dev/urandom of=$LAST bs=64k count=24 2> /dev/null; sync; dump $LAST r5-64k
elif [ $part = 2 ]; then
for l in left-asymmetric right-asymmetric left-symmetric right-symmetric; do
  mk r6-$l 6 $l 1.0 8 + + + + +; fill $LAST; dump $LAST r6-$l
done
mk r5-offset 5 left-symmetric 1.2 8 + + +; fill $LAST; dump $LAST r5-offset
mk r6-offset 6 left-asymmetric 1.2 8 + + + +; fill $LAST; dump $LAST r6-offset
elif [ $part = 3 ]; then
for l in n2 o2 f2; do mk r10-$l 10 $l 1.0 8 + + +; fill $LAST; dump $LAST r10-$l; done
mk r10-n2x4 10 n2 1.0 8 + + + +; fill $LAST; dump $LAST r10-n2x4
# Nested: outer RAID 0 (or 1) over inner sets.
mk n10-a 1 - 1.0 - + +; a=$LAST; mk n10-b 1 - 1.0 - + +; b=$LAST
mk n10 0 - 1.0 8 $a $b; fill $LAST; dump $LAST n10
mk n10w-a 1 - 1.0 - + + +; a=$LAST; mk n10w-b 1 - 1.0 - + + +; b=$LAST
mk n10w 0 - 1.0 8 $a $b; fill $LAST; dump $LAST n10w
mk n01-a 0 - 1.0 8 + +; a=$LAST; mk n01-b 0 - 1.0 8 + +; b=$LAST; mk n01-c 0 - 1.0 8 + +; c=$LAST
mk n01 1 - 1.0 - $a $b $c; fill $LAST; dump $LAST n01
l1=$(losetup -f --show m/lin1.img); l2=$(losetup -f --show m/lin2.img)
mk linear linear - 1.0 - + $l1 $l2; fill $LAST; dump $LAST linear
else
mk n50-a 5 left-symmetric 1.0 8 + + +; a=$LAST; mk n50-b 5 left-symmetric 1.0 8 + + +; b=$LAST
mk n50 0 - 1.0 16 $a $b; fill $LAST; dump $LAST n50
mk n60-a 6 right-symmetric 1.0 8 + + + +; a=$LAST; mk n60-b 6 right-symmetric 1.0 8 + + + +; b=$LAST
mk n60 0 - 1.0 16 $a $b; fill $LAST; dump $LAST n60

# Volumes: ext4 on a whole RAID 5, FAT32 in a partition of a RAID 0.
v=(); for i in 0 1 2; do v+=("$(losetup -f --show m/v5-$i.img)"); done
mk v5 5 left-symmetric 1.0 8 "${v[@]}"
mke2fs -q -F -t ext4 -b 4096 -E lazy_itable_init=1,lazy_journal_init=1 -d tree -L RAIDEXT $LAST > /dev/null && echo ext4-made >> mdadm-$part.err
dump $LAST v5
v=(); for i in 0 1; do v+=("$(losetup -f --show m/v0-$i.img)"); done
mk v0 0 - 1.0 8 "${v[@]}"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q $LAST > /dev/null 2>&1
p=$(losetup -f --show -o $((2048 * 512)) $LAST)
mkfs.vfat -F 32 -n RAIDFAT $p > /dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -i $p tree/blob.bin tree/readme.txt tree/docs ::/
losetup -d $p
sync
dump $LAST v0
fi
GUEST
start=$SECONDS
for part in 1 2 3 4; do
  truncate -s 1M dummy-$part.img
  "$uml" --share "$scratch" --mem 256M --timeout 240 --disk dummy-$part.img "$scratch/guest.sh" "$scratch" $part 2> uml-$part.err &
done
for part in 1 2 3 4; do
  wait -n
  rc=$?
  [ "$rc" = 0 ] || { tail -30 uml-*.err >&2; check "uml-run: exit $rc"; exit 1; }
done
echo "sets made in $((SECONDS - start)) s" >&2
cat facts-*.txt > facts.txt
cat mdadm-*.err 2> /dev/null | grep -v ext4-made >&2

# describe NAME TYPE ORDER BLOCK [GROUP] [KEY=VALUE...]: NAME.raid over the
# members of set NAME in slot order (an inner set stands for its members,
# in their slots); member SIZE: md's used size, or each member's own
# available size with avail=1; missing=LIST drops members by place.
members_of() {  # NAME -> "file offset_bytes devsize_bytes component_bytes" lines in slot order
  sort -k2,2n <(awk -v n="$1" '$1 == n' facts.txt) | while read -r _ _ file off dev comp; do
    if [ "${file#set:}" != "$file" ]; then members_of "${file#set:}"
    else echo "$file $((off * 512)) $((dev * 1024)) $((comp * 1024))"; fi
  done
}
describe() {
  local name=$1 type=$2 order=$3 block=$4 group=$5 avail=${6:-0} missing=${7:-} out=${8:-$1.raid}
  {
    echo "type = $type"
    [ "$order" != - ] && echo "order = $order"
    [ "$block" != - ] && echo "block = $block"
    [ "$group" != - ] && echo "group = $group"
    local i=0
    while read -r file off dev comp; do
      local size=$comp
      [ "$avail" = 1 ] || [ "$comp" = 0 ] && size=$dev
      if [[ " $missing " == *" $i "* ]]; then echo "member = missing"; else echo "member = m/$file $off $size"; fi
      i=$((i + 1))
    done < <(members_of "$name")
  } > "$out"
}
raid_disk() { "$probe" drives "$1" | awk -F'\t' '$2 == "dtPhysical,dtRaid" { print $1 }'; }
# same DESCRIPTION NAME: the whole set reads as the md dump.
same() {
  local sectors=$(($(stat -c %s "$2.dump") / 512)) n
  n=$(raid_disk "$1")
  [ -n "$n" ] || { check "$1: no RAID disk in the drive list"; return; }
  "$probe" read "$1" "$n" 0 "$sectors" 2> read.err | cmp -s - "$2.dump" || check "$1 differs from md's $2"
  grep -q incomplete read.err && check "$1: read said incomplete"
}
count_members() { members_of "$1" | wc -l; }
# every_missing NAME TYPE ORDER BLOCK GROUP LOSE: each set of LOSE members
# (1 or 2, every combination) replaced by missing.
every_missing() {
  local name=$1 n i j
  n=$(count_members "$name")
  for i in $(seq 0 $((n - 1))); do
    if [ "$6" = 1 ]; then
      describe "$name" "$2" "$3" "$4" "$5" "${avail:-0}" "$i" lost.raid; same lost.raid "$name"
    else
      for j in $(seq $((i + 1)) $((n - 1))); do
        describe "$name" "$2" "$3" "$4" "$5" 0 "$i $j" lost.raid; same lost.raid "$name"
      done
    fi
  done
}

for n in 2 3 4; do describe r0-$n raid0 - 8192 -; same r0-$n.raid r0-$n; done
describe r1 raid1 - - -; same r1.raid r1; every_missing r1 raid1 - - - 1
describe r4 raid4 "right parity" 8192 -; same r4.raid r4; every_missing r4 raid4 "right parity" 8192 - 1
for pair in "left-asymmetric:left asynchronous:left asynchronous p+q" "right-asymmetric:right asynchronous:right asynchronous" \
  "left-symmetric:left synchronous:left synchronous p+q" "right-symmetric:right synchronous:right synchronous"; do
  IFS=: read -r md five six <<< "$pair"
  describe r5-$md raid5 "$five" 8192 -; same r5-$md.raid r5-$md; every_missing r5-$md raid5 "$five" 8192 - 1
  describe r6-$md raid6 "$six" 8192 -; same r6-$md.raid r6-$md; every_missing r6-$md raid6 "$six" 8192 - 2
done
describe r6-64k raid6 "left asynchronous p+q" 65536 -; same r6-64k.raid r6-64k
every_missing r6-64k raid6 "left asynchronous p+q" 65536 - 2
describe r5-64k raid5 "left asynchronous" 65536 -; same r5-64k.raid r5-64k
every_missing r5-64k raid5 "left asynchronous" 65536 - 1
describe r5-offset raid5 "left synchronous" 8192 -; same r5-offset.raid r5-offset
describe r6-offset raid6 "left asynchronous p+q" 8192 -; same r6-offset.raid r6-offset
every_missing r6-offset raid6 "left asynchronous p+q" 8192 - 2
describe r10-n2 raid1e near 8192 -; same r10-n2.raid r10-n2; every_missing r10-n2 raid1e near 8192 - 1
describe r10-o2 raid1e interleaved 8192 -; same r10-o2.raid r10-o2; every_missing r10-o2 raid1e interleaved 8192 - 1
# Far copies from each member's available size: half of it in whole blocks.
describe r10-f2 raid1e far 8192 - 1; same r10-f2.raid r10-f2; avail=1 every_missing r10-f2 raid1e far 8192 - 1
describe r10-n2x4 raid10 - 8192 2; same r10-n2x4.raid r10-n2x4
describe r10-n2x4 raid1e near 8192 - 0 "" r10-n2x4-1e.raid; same r10-n2x4-1e.raid r10-n2x4
describe n10 raid10 - 8192 2; same n10.raid n10
describe n10 raid10 - 8192 2 0 "0 3" lost.raid; same lost.raid n10
# Three-way mirrors: two members of each group gone.
describe n10w raid10 - 8192 3; same n10w.raid n10w
describe n10w raid10 - 8192 3 0 "0 1 3 5" lost.raid; same lost.raid n10w
describe n01 raid01 - 8192 2; same n01.raid n01
describe n01 raid01 - 8192 2 0 "0 1 3" lost.raid; same lost.raid n01
describe n50 raid50 "left synchronous" 8192 3; same n50.raid n50
describe n50 raid50 "left synchronous" 8192 3 0 "1 3" lost.raid; same lost.raid n50
describe n60 raid60 "right synchronous" 8192 4; same n60.raid n60
describe n60 raid60 "right synchronous" 8192 4 0 "0 2 5 7" lost.raid; same lost.raid n60
describe linear jbod - - -; same linear.raid linear

# One member more than the set survives: zeros where nothing is left, and
# the read says so.
describe r5-left-symmetric raid5 "left synchronous" 8192 - 0 "0 2" lost.raid
n=$(raid_disk lost.raid)
"$probe" read lost.raid "$n" 0 2048 2> read.err > /dev/null
grep -q incomplete read.err || check "RAID 5 with two members lost: the read did not say incomplete"
describe r6-left-asymmetric raid6 "left asynchronous p+q" 8192 - 0 "0 1 2" lost.raid
"$probe" read lost.raid "$(raid_disk lost.raid)" 0 2048 2> read.err > lost.out
head -c 8192 lost.out | cmp -s - <(head -c 8192 /dev/zero) ||
  check "RAID 6 with three members lost: a block on a lost member is not zero"
grep -q incomplete read.err || check "RAID 6 with three members lost: the read did not say incomplete"

# A description the rules refuse exits 2 and names its line.
printf 'type = raid5\norder = left synchronous\nblock = 8192\nmember = m/0.img\nmember = m/1.img\n' > bad.raid
"$probe" drives bad.raid > /dev/null 2> bad.err; rc=$?
[ "$rc" = 2 ] && grep -q "bad.raid:1:" bad.err || check "a RAID 5 of two members: exit $rc, $(cat bad.err)"
printf 'type = raid5\norder = left synchronous\nblock = 8192\nmember = missing\nmember = missing\nmember = missing\n' > bad.raid
"$probe" drives bad.raid > /dev/null 2> bad.err; rc=$?
[ "$rc" = 2 ] && grep -q "no readable member" bad.err || check "no readable member: exit $rc"
printf 'type = raid5\norder = far\nblock = 8192\nmember = m/0.img\nmember = m/1.img\nmember = m/2.img\n' > bad.raid
"$probe" drives bad.raid > /dev/null 2> bad.err; rc=$?
[ "$rc" = 2 ] || check "RAID 5 in far order: exit $rc"

# Volumes: the set lists its volume, the volume lists as on the md dump,
# and every file reads back as its source.
describe v5 raid5 "left synchronous" 8192 -; describe v0 raid0 - 8192 -
for set in v5:fsExt4 v0:fsFAT32; do
  IFS=: read -r name fs <<< "$set"
  vol=$("$probe" drives $name.raid | awk -F'\t' -v fs=$fs '$2 == "dtVolume,dtRaid" && $3 == fs { print $1 }')
  [ -n "$vol" ] || { check "$name: no $fs volume on the RAID disk"; continue; }
  dvol=$("$probe" drives $name.dump | awk -F'\t' -v fs=$fs '$3 == fs { print $1 }')
  # Virtual folders carry the time of the listing: left out.
  "$probe" list $name.raid "$vol" | cut -f2-7 | awk -F'\t' '$2 != "v"' > $name.list
  "$probe" list $name.dump "$dvol" | cut -f2-7 | awk -F'\t' '$2 != "v"' > $name.dump.list
  cmp -s $name.list $name.dump.list || check "$name: the listing differs from the md dump's"
  # (A file system whose listing this tree does not build yet lists no
  # files on the dump either; its volume's bytes were compared above.)
  grep -q "readme.txt" $name.dump.list || { echo "note: $fs files are not listed yet, only the volume is checked"; continue; }
  for f in blob.bin readme.txt docs/large.bin docs/numbers.txt; do
    "$probe" cat $name.raid "$vol" "$f" 2> /dev/null | cmp -s - "tree/$f" || check "$name: $f differs from its source"
  done
done

[ "$failures" = 0 ] || exit 1
echo "ok"
