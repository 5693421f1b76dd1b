#!/bin/bash
# velmora-probe over UFS1 and UFS2 volumes made by makefs at test time
# (tests/fixtures/ufs/make-ufs.sh), little- and big-endian, blocks of 4096
# to 32768 bytes and fragments of 512 to 4096: "list" equals fls -r -p on
# UFS1 and the source folder on UFS2 (the Sleuth Kit refuses a UFS2 whose
# superblock lies at 8192, as makefs writes it); saving and "cat" give the sources;
# "facts" agrees with fsstat and "fragments" with istat's fragments on UFS1.
# usage: probe_ufs_volumes.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools makefs fls istat fsstat
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
mk="$src/tests/fixtures/ufs/make-ufs.sh"
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
"$mk" tree "$scratch/tree" || exit 1
# The source folder as "list" paths: "d path" or "f path".
(cd "$scratch/tree" && find . -mindepth 1 \( -type d -printf 'd %P\n' -o -type f -printf 'f %P\n' \)) |
  sort > "$scratch/tree.want"

for spec in "1 le 4096 512" "1 be 8192 1024" "1 le 32768 4096" "2 le 16384 2048" "2 be 4096 512" "2 be 32768 4096"; do
  set -- $spec
  name="ufs$1-$2-$3-$4" img="$scratch/ufs$1-$2-$3-$4.img"
  "$mk" image "$scratch/tree" "$img" "$1" "$2" "$3" "$4" || { check "$name: makefs"; continue; }
  timeout 60 "$probe" list "$img" > "$scratch/$name.list" || { check "$name: list exit $?"; continue; }
  awk -F'\t' '$3 != "v" { print $3 " " $7 }' "$scratch/$name.list" | sort > "$scratch/$name.ours"
  [ "$(grep -c deleted "$scratch/$name.list")" = 0 ] || check "$name: deleted entries on a fresh volume"
  if [ "$1" = 1 ]; then
    fls -r -p "$img" | grep -v '\$OrphanFiles' |
      sed -n 's/^\([dr]\)\/[^ ]* [0-9]*:\t\(.*\)$/\1 \2/p' | sed 's/^r /f /' | sort > "$scratch/$name.want"
    # The Sleuth Kit's facts.
    "$probe" facts "$img" 0 > "$scratch/$name.facts"
    fact() { awk -F'\t' -v k="$1" '$2 == k { print $3 }' "$scratch/$name.facts"; }
    fs() { fsstat "$img" | sed -n "s/^$1: *//p" | head -1; }
    [ "$(fact BlockSize)" = "$(fs 'Fragment Size')" ] || check "$name: fragment size"
    [ $(($(fact BlockSize) * $(fact FragCount))) = "$(fs 'Block Size')" ] || check "$name: block size"
    [ "$(fact TotalGroups)" = "$(fs 'Number of Cylinder Groups')" ] || check "$name: groups"
    [ "$(fact InodesPerGroup)" = "$(fs 'Inodes per group')" ] || check "$name: inodes per group"
    [ "$(fact BlocksPerGroup)" = "$(fs 'Fragments per group')" ] || check "$name: fragments per group"
    # Fragments: every data fragment of the file, in order, as istat lists them.
    spf=$(($4 / 512))
    for f in big.bin "ünï/café" x; do
      ino=$(fls -r -p "$img" | awk -F'\t' -v p="$f" '$2 == p { split($1, a, " "); sub(":", "", a[2]); print a[2] }')
      istat "$img" "$ino" | sed -n '/^Direct Blocks:/,/^Indirect Blocks:/p' | grep -v Blocks: | tr ' ' '\n' |
        grep . > "$scratch/frags.want"
      "$probe" fragments "$img" 0 "$f" |
        awk -v s="$spf" '{ for (k = 0; k < $3; k += s) print ($1 + k) / s }' > "$scratch/frags.ours"
      cmp -s "$scratch/frags.want" "$scratch/frags.ours" || check "$name: fragments of $f differ from istat"
    done
  else
    cp "$scratch/tree.want" "$scratch/$name.want"
  fi
  diff "$scratch/$name.want" "$scratch/$name.ours" > "$scratch/$name.diff" || {
    check "$name: listing differs"
    head "$scratch/$name.diff" >&2
  }
  # Every file byte-exact: saved through the engine and read by cat.
  rm -rf "$scratch/save"
  timeout 60 "$probe" save "$img" "$scratch/save" 0 > /dev/null || check "$name: save exit $?"
  rm -rf "$scratch/save/$name.img/Deep Scan Results"
  diff -r "$scratch/tree" "$scratch/save/$name.img" > /dev/null || check "$name: saved files differ from the sources"
  timeout 30 "$probe" cat "$img" 0 big.bin | cmp -s - "$scratch/tree/big.bin" || check "$name: cat big.bin"
  rm -f "$img"
done
exit $fail
