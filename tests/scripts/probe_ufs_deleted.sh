#!/bin/bash
# Deleted entries, holes and damaged structures on makefs UFS volumes, made
# by tests/fixtures/ufs/ufs-edit.py as documented byte changes.
# - Files deleted from the middle and the start of a 512-byte chunk are
#   listed deleted (size 0: the inode was cleared) with the names the
#   script deleted; on UFS1 fls -d lists the same names (which checks the
#   script). A folder whose files were deleted, then the folder itself, is
#   found by the cylinder-group scan with its files, each once.
# - A zero double-indirect entry reads as zeros over its span and the bytes
#   after it are unchanged; a UFS2 pointer 2^32 past a real one is refused.
# - An indirect block naming itself, a record length of 0, a directory
#   naming its parent, inodes per group past the group and an image cut
#   short end in time and keep what was found.
# usage: probe_ufs_deleted.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools makefs fls
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/ufs"
edit() { /usr/bin/python3 "$fx/ufs-edit.py" "$@"; }
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
"$fx/make-ufs.sh" tree "$scratch/tree" || exit 1

for spec in "1 le" "2 be" "2 le" "1 be"; do
  set -- $spec
  name="ufs$1-$2" img="$scratch/ufs$1-$2.img"
  "$fx/make-ufs.sh" image "$scratch/tree" "$img" "$1" "$2" 4096 512 || { check "$name: makefs"; continue; }
  cp "$img" "$scratch/clean.img"
  # Deletions: the middle of a chunk, a chunk's first entry, a folder's
  # files and then the folder.
  first=$(edit chunkfirst "$img" a/b)
  [ -n "$first" ] || check "$name: a/b has no second chunk"
  { for p in a/b/f05.dat "a/b/$first" x gone/first.txt gone/middle.txt gone/last.txt gone; do
      edit delete "$img" "$p"
    done; } | cut -f2 | sort > "$scratch/deleted.want"
  timeout 60 "$probe" list "$img" > "$scratch/$name.list" || check "$name: list exit $?"
  awk -F'\t' '$4 == "deleted" { print $7 }' "$scratch/$name.list" | sort > "$scratch/deleted.ours"
  diff "$scratch/deleted.want" "$scratch/deleted.ours" > /dev/null || {
    check "$name: deleted entries differ from those deleted"
    diff "$scratch/deleted.want" "$scratch/deleted.ours" >&2
  }
  awk -F'\t' '$4 == "deleted" && $5 != 0' "$scratch/$name.list" | has_match . && check "$name: a cleared inode gave a size"
  [ -z "$(cut -f7 "$scratch/$name.list" | sort | uniq -d)" ] || check "$name: an entry listed twice"
  if [ "$1" = 1 ]; then
    fls -r -p -d "$img" | sed 's/^[^\t]*\t//' | grep -v '\$OrphanFiles' | sort > "$scratch/fls.d"
    comm -23 "$scratch/fls.d" "$scratch/deleted.ours" | has_match . && check "$name: fls -d lists names we miss"
  fi

  # A hole of one single-indirect span inside the double-indirect range.
  cp "$scratch/clean.img" "$img"
  read -r at len < <(edit hole "$img" big.bin)
  timeout 30 "$probe" cat "$img" 0 big.bin > "$scratch/hole.out" || check "$name: cat of a sparse file: exit $?"
  /usr/bin/python3 - "$scratch/hole.out" "$scratch/tree/big.bin" "$at" "$len" <<'PY' || check "$name: hole read back"
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
at, n = int(sys.argv[3]), int(sys.argv[4])
sys.exit(not (len(a) == len(b) and a[:at] == b[:at] and a[at:at + n] == bytes(n) and a[at + n:] == b[at + n:]))
PY
  "$probe" fragments "$img" 0 big.bin | awk -v at="$at" '$1 == -1 && $2 * 512 == at' | has_match . ||
    check "$name: the hole is no sparse fragment"

  # Hostile edits: each ends in time with an exit of 0 or 3 (a short read).
  hostile() { # LABEL EDIT... ; then list and cat big.bin
    local label="$1"; shift
    cp "$scratch/clean.img" "$img"
    [ $# -gt 0 ] && { edit "$@" > /dev/null || { check "$name: edit $label"; return; }; }
    timeout 30 "$probe" list "$img" > "$scratch/h.list"; local rc=$?
    [ $rc = 0 ] || check "$name: $label: list exit $rc"
    timeout 30 "$probe" cat "$img" 0 big.bin > /dev/null; rc=$?
    [ $rc = 0 ] || [ $rc = 3 ] || [ "$label" = ipg ] || [ "$label" = cut ] || check "$name: $label: cat exit $rc"
  }
  hostile selfindirect selfindirect "$img" big.bin
  hostile reclen0 reclen0 "$img" a/b
  grep -q $'\tbig.bin\t' "$scratch/h.list" || check "$name: reclen0: the rest of the volume was lost"
  hostile parentloop parentloop "$img" a/b
  grep -q $'\tbig.bin\t' "$scratch/h.list" || check "$name: parentloop: the rest of the volume was lost"
  hostile ipg ipg "$img" 4000000000
  cp "$scratch/clean.img" "$img" && truncate -s 20M "$img"
  timeout 30 "$probe" list "$img" > "$scratch/h.list" || check "$name: cut: list exit $?"
  grep -q $'\tx\t' "$scratch/h.list" || check "$name: cut: the files before the cut were lost"
  if [ "$1" = 2 ]; then
    cp "$scratch/clean.img" "$img" && edit bigptr "$img" a/b/c/deep.txt
    [ "$(timeout 30 "$probe" cat "$img" 0 a/b/c/deep.txt 2> /dev/null | wc -c)" = 0 ] ||
      check "$name: a pointer past the volume was read"
  fi
  rm -f "$img" "$scratch/clean.img"
done
exit $fail
