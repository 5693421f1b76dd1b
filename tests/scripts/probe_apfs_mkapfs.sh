#!/bin/bash
# velmora-probe over empty containers made by mkapfs (apfsprogs), 1 GiB
# with a label, alone and in a GPT partition at 1 MiB: drives gives fsAPFS
# and the label as caption, facts agree with pstat (block size, block
# count, UUIDs, the volume superblock's block), structure shows
# "Container" then "Volume 0" with its name and the blocks pstat prints.
# With block 0 zeroed (the container lost its own superblock), find
# reports a broken container at the partition's first sector (the image's
# first, alone), placed from its volume superblock by the physical objects
# after it; the checkpoint copies of the container superblock are not
# taken for containers of their own.
# usage: probe_apfs_mkapfs.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools mkapfs apfsck pstat sfdisk python3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

c="$scratch/alone.img" g="$scratch/gpt.img"
truncate -s 1G "$c"
mkapfs -L "Test Container" -U 5eed0046-0000-4000-8000-00000000c001 -u 5eed0046-0000-4000-8000-00000000f001 "$c" ||
  { check "mkapfs failed"; exit 1; }
apfsck "$c" || check "apfsck: the container is not clean"
truncate -s 1026M "$g"
printf 'label: gpt\nstart=2048, size=2097152, type=7C3457EF-0000-11AA-AA11-00306543ECAC\n' | sfdisk -q "$g" ||
  check "sfdisk failed"
dd if="$c" of="$g" bs=1M seek=1 conv=sparse,notrunc status=none

apsb=$(pstat "$c" | sed -n 's/.*APSB Block Number: //p')
blocks=$(pstat "$c" | sed -n 's/^Number of Blocks: *//p')
omap=20000
[ -n "$apsb" ] && [ "$blocks" = 262144 ] || check "pstat: APSB block '$apsb', $blocks blocks"

# facts IMAGE DRIVE: the record against pstat's.
facts() {
  "$probe" facts "$1" "$2" > "$scratch/facts" || { check "$1: facts exit $?"; return; }
  for want in "BlockSize	4096" "TotalBlockCount	$blocks" "IsContainerBroken	0" "UUID	5eed004600004000800000000000c001" \
              "Volumes\[0\].UUID	5eed004600004000800000000000f001" "Volumes\[0\].VolumeName	Test Container" \
              "Volumes\[0\].SuperBlockSector	$((apsb * 8))"; do
    grep -qP "^\d+\t$want\$" "$scratch/facts" || check "$(basename "$1"): facts lack $want"
  done
}

"$probe" drives "$c" | has_match -P '^0\tdtVolume,dtMounted\tfsAPFS\t0\t2097152\t512\t.*\(Test Container\)$' ||
  check "alone: drives $("$probe" drives "$c")"
facts "$c" 0
"$probe" drives "$g" > "$scratch/gpt.drives"
part=$(awk -F'\t' '$3 == "fsAPFS" && $4 == 2048 && $5 == 2097152 && $7 ~ /\(Test Container\)$/ { print $1 }' "$scratch/gpt.drives")
[ -n "$part" ] || check "gpt: no APFS partition at 2048 captioned with the label: $(cat "$scratch/gpt.drives")"
[ -n "$part" ] && facts "$g" "$part"

"$probe" structure "$c" 0 > "$scratch/structure"
for want in "0	-	Container		-" "0	0	Superblock	Block 0	0" "1	-	Volume 0	Test Container	-" \
            "1	0	Superblock	Block $(python3 -c "print(format($apsb, ','))")	$((apsb * 8))"; do
  grep -qP "^tsAPFS\t$want\$" "$scratch/structure" || check "structure lacks $want"
done

# Block 0 zeroed.
dd if=/dev/zero of="$c" bs=4096 count=1 conv=notrunc status=none
dd if=/dev/zero of="$g" bs=512 seek=2048 count=8 conv=notrunc status=none
"$probe" find "$g" > "$scratch/gpt.find" || check "gpt: find exit $?"
awk -F'\t' '$3 == "fsAPFS" && $4 == 2048 && $2 ~ /dtFound/ { f = 1 } $3 == "fsAPFS" && $4 != 2048 { bad = 1 }
            END { exit !(f && !bad) }' "$scratch/gpt.find" || check "gpt: find $(cat "$scratch/gpt.find")"
"$probe" find "$c" > "$scratch/alone.find" || check "alone: find exit $?"
awk -F'\t' '$3 == "fsAPFS" && $4 == 0 { f = 1 } $3 == "fsAPFS" && $4 != 0 { bad = 1 } END { exit !(f && !bad) }' \
  "$scratch/alone.find" || check "alone: find $(cat "$scratch/alone.find")"
exit $fail
