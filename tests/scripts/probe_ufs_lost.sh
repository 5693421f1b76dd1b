#!/bin/bash
# Lost UFS volumes: a makefs volume at sector 2048 of an sfdisk disk.
# - Its primary superblock zeroed, "find" places it at 2048 through a
#   cylinder group's copy, as one volume.
# - With the partition table wiped, "full --types ufs" binds its
#   directories live by the "." check (the listing is the source folder's);
#   directory data of another volume copied into its free space comes as
#   deleted on it when the scan passes it; directory data in the gap after
#   it ends on the final UFS2 sub-drive. UFS1 little-endian and UFS2
#   big-endian alike.
# usage: probe_ufs_lost.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools makefs sfdisk
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/ufs"
edit() { /usr/bin/python3 "$fx/ufs-edit.py" "$@"; }
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
"$fx/make-ufs.sh" tree "$scratch/tree" || exit 1
(cd "$scratch/tree" && find . -mindepth 1 \( -type d -printf 'd %P\n' -o -type f -printf 'f %P\n' \)) |
  sort > "$scratch/tree.want"
mkdir -p "$scratch/s1/inside" "$scratch/s2/ingap"
echo one > "$scratch/s1/inside/strayfile.txt"
echo two > "$scratch/s2/ingap/gapfile.txt"
# copy FROM_IMG DIR TO_IMG SECTOR: DIR's first 512 bytes of directory data to SECTOR.
copy() {
  local at
  at=$(edit offset "$1" "$2") || return 1
  dd if="$1" of="$3" bs=512 skip=$((at / 512)) seek="$4" count=1 conv=notrunc status=none
}
for spec in "1 le 8192" "2 be 8192"; do
  set -- $spec
  name="ufs$1-$2" disk="$scratch/disk.img" vol="$scratch/vol.img"
  "$fx/make-ufs.sh" image "$scratch/tree" "$vol" "$1" "$2" 4096 512 || { check "$name: makefs"; continue; }
  for s in s1 s2; do "$fx/make-ufs.sh" image "$scratch/$s" "$scratch/$s.img" "$1" "$2" 4096 512 4m; done
  sectors=$(($(stat -c %s "$vol") / 512))
  rm -f "$disk" && truncate -s $(((2048 + sectors + 4096) * 512)) "$disk"
  echo 'start=2048, type=a5' | sfdisk -q "$disk" || { check "$name: sfdisk"; continue; }
  dd if="$vol" of="$disk" bs=512 seek=2048 conv=notrunc status=none

  # find: the primary superblock zeroed (UFS1 and makefs' UFS2 both at 8192).
  cp "$disk" "$scratch/nosb.img"
  dd if=/dev/zero of="$scratch/nosb.img" bs=512 seek=$((2048 + $3 / 512)) count=3 conv=notrunc status=none
  timeout 60 "$probe" find "$scratch/nosb.img" > "$scratch/find.out" || check "$name: find exit $?"
  [ "$(awk -F'\t' '$3 ~ /UFS/ { print $1 " " $4 }' "$scratch/find.out" | sort -u)" = "1 2048" ] || {
    check "$name: find did not report one volume at 2048"
    cat "$scratch/find.out" >&2
  }

  # full: the table wiped, a stray directory inside the volume's free tail
  # and one in the gap after the volume.
  dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
  inside=$((2048 + sectors - 64))
  [ "$(dd if="$disk" bs=512 skip="$inside" count=1 status=none | tr -d '\0' | wc -c)" = 0 ] ||
    check "$name: the volume's tail is not free"
  copy "$scratch/s1.img" inside "$disk" "$inside"
  copy "$scratch/s2.img" ingap "$disk" $((2048 + sectors + 100))
  timeout 120 "$probe" full "$disk" --types ufs > "$scratch/full.out" || check "$name: full exit $?"
  vol_drive=$(awk -F'\t' 'NF == 7 && $3 ~ /UFS/ && $4 == 2048 { print $1; exit }' "$scratch/full.out")
  end_drive=$(awk -F'\t' 'NF == 7 && $3 == "fsUFS2" && $4 == 0 { print $1; exit }' "$scratch/full.out")
  [ -n "$vol_drive" ] || { check "$name: no UFS sub-drive at 2048"; cat "$scratch/full.out" >&2; continue; }
  awk -F'\t' -v d="$vol_drive" 'NF == 8 && $1 == d && $4 == "live" && $3 != "v" { print $3 " " $7 }' \
    "$scratch/full.out" | sort > "$scratch/full.live"
  diff "$scratch/tree.want" "$scratch/full.live" > /dev/null || check "$name: live listing differs from the source"
  awk -F'\t' -v d="$vol_drive" 'NF == 8 && $1 == d && $4 == "deleted"' "$scratch/full.out" | has_match strayfile.txt ||
    check "$name: the copy inside the volume is not listed deleted on it"
  [ -n "$end_drive" ] && awk -F'\t' -v d="$end_drive" 'NF == 8 && $1 == d && $4 == "deleted"' "$scratch/full.out" |
    has_match gapfile.txt || check "$name: the directory in the gap is not on the final UFS2 sub-drive"
  grep -q "	.*/strayfile.txt	\|	strayfile.txt	" <(awk -F'\t' -v d="$end_drive" '$1 == d' "$scratch/full.out") &&
    check "$name: a directory listed on two sub-drives"
done
exit $fail
