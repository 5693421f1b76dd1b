#!/bin/bash
# velmora-probe over ext4 volumes the Linux ext4 driver wrote and deleted
# from (make-ext4-deleted.sh under uml-run), with a checksum-v3 journal
# (mke2fs defaults) and with 8-byte tags (-O ^metadata_csum,^64bit):
# - live files equal the manifest (sizes, MD5);
# - a deleted entry listed under a manifest's deleted path reads back
#   byte-exact, or has size 0 (nothing of wrong bytes is offered);
# - the kernel wipes deleted names, so debugfs links a deleted file's inode
#   under a new name and unlinks it again: that slack entry gets the size of
#   the inode's older copy in the kernel's journal and its original bytes
#   (what check-ext4-journal.py finds independently);
# - a file the driver wrote in two transactions (4 KiB, then 60 000 bytes
#   more) and deleted: the journal holds a copy per size, the small one
#   first in the log; the slack entry gets the newer copy's size and all
#   of its bytes, not its first 4 KiB, also when the log is left unclean
#   (its superblock naming the oldest transaction, not the next);
# - a file deleted and its blocks taken by the next file written: its
#   older copy maps the new file's bytes, so nothing of it is offered.
# usage: probe_ext_journal_kernel.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C.UTF-8
. "$src/tests/scripts/support/skip.sh"
need_tools debugfs dumpe2fs md5sum
examples="$src/../shared/tools/examples"
[ -d "$examples" ] || examples=/work/shared/tools/examples
uml="$examples/../uml-run"
[ -x "$uml" ] && [ -f "$examples/make-ext4-deleted.sh" ] || skip_missing "uml-run or its examples missing"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }
run() { timeout 120 "$probe" "$@"; }

# The grown file's volume, made beside the others.
mkdir -p grow && head -c 4096 /dev/urandom > grow/part1 && head -c 60000 /dev/urandom > grow/part2
# Past 16 blocks the allocator aims at the freed blocks of the file before.
head -c 200000 /dev/urandom > grow/big1 && head -c 200000 /dev/urandom > grow/big2
truncate -s 64M grow/g.img grow/r.img
cat > grow/guest.sh <<EOF
mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 /dev/ubda
mkdir -p /run/g && mount -t ext4 /dev/ubda /run/g
cp $PWD/grow/part1 /run/g/grown && echo keep > /run/g/keep && sync
cat $PWD/grow/part2 >> /run/g/grown && sync
ls -i /run/g/grown > $PWD/grow/inode && rm /run/g/grown && sync
umount /run/g
mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 /dev/ubdb
mount -t ext4 /dev/ubdb /run/g
cp $PWD/grow/big1 /run/g/old && touch /run/g/new && sync
ls -i /run/g/old > $PWD/grow/old && debugfs -R "blocks /old" /dev/ubdb > $PWD/grow/old.blocks 2>/dev/null
rm /run/g/old && sync
cat $PWD/grow/big2 > /run/g/new && sync
umount /run/g
EOF
"$uml" --disk grow/g.img --disk grow/r.img --share "$PWD/grow" -- grow/guest.sh > grow/make.log 2>&1 &
grow_pid=$!

for variant in v3 tags8; do
  mkdir -p "$variant" && cp "$examples/make-ext4-deleted.sh" "$examples/guest-lib.sh" "$variant/"
  [ "$variant" = tags8 ] && sed -i 's/mkfs.ext4 -q -F/mkfs.ext4 -q -F -O ^metadata_csum,^64bit/' "$variant/make-ext4-deleted.sh"
  img=$variant/k.img
  UML_RUN="$uml" bash "$variant/make-ext4-deleted.sh" "$img" > "$variant/make.log" 2>&1 ||
    { check "$variant: make-ext4-deleted.sh failed ($(tail -3 "$variant/make.log"))"; continue; }
  features=$(dumpe2fs -h "$img" 2>/dev/null | grep '^Journal features')
  if [ "$variant" = v3 ]; then
    grep -q checksum_v3 <<< "$features" || check "v3: journal has no checksum v3 ($features)"
  else
    grep -Eq 'checksum|64bit' <<< "$features" && check "tags8: journal has checksums or 64-bit tags ($features)"
  fi
  # The first deleted file of the manifest, linked under a new name and
  # unlinked: a slack entry naming its inode.
  read -r _ size md5 path inode < <(grep -m1 '^deleted' "$img.manifest" | tr '\t' ' ')
  dir=$(dirname "$path")
  printf 'ln <%s> %s/ghost.bin\nunlink %s/ghost.bin\n' "$inode" "$dir" "$dir" > ghost.cmds
  debugfs -w -f ghost.cmds "$img" > /dev/null 2>&1
  run list "$img" > "$variant/list" || check "$variant: list exit $?"
  rm -rf "$variant/out"
  run save "$img" "$variant/out" > "$variant/save.log" 2>&1 || check "$variant: save exit $?"
  top=$(find "$variant/out" -mindepth 1 -maxdepth 1 -type d | head -1)
  # Live files: listed live, with their bytes; never listed deleted too.
  while IFS=$'\t' read -r state msize mmd5 mpath _; do
    rel=${mpath#/}
    if [ "$state" = live ]; then
      [ "$(awk -F'\t' -v p="$rel" '$7 == p && $4 == "live" { print $5 }' "$variant/list" | head -1)" = "$msize" ] ||
        check "$variant: live $rel not listed with size $msize"
      [ "$(md5sum < "$top/$rel" 2>/dev/null | cut -d' ' -f1)" = "$mmd5" ] || check "$variant: live $rel saved with other bytes"
      # The journal's logged copies of the hashed folder's blocks are no
      # stale directory blocks: none of its live entries comes again as deleted.
      awk -F'\t' -v p="$rel" '$7 == p && $4 == "deleted"' "$variant/list" | has_match . &&
        check "$variant: live $rel also listed deleted"
    else
      # A deleted entry at that path: its bytes, or nothing offered.
      awk -F'\t' -v p="$rel" '$7 == p && $4 == "deleted" && $3 == "f" { print $5 "\t" $8 }' "$variant/list" |
        while IFS=$'\t' read -r lsize n; do
          [ "$lsize" = 0 ] && continue
          [ "$(run cat "$img" --file "$n" | md5sum | cut -d' ' -f1)" = "$mmd5" ] ||
            check "$variant: deleted $rel (entry $n) offered with other bytes"
        done
    fi
  done < "$img.manifest"
  # No entry twice, and nothing under a folder it never stood in (a
  # logged leaf of the hashed folder after another folder's logged block).
  dups=$(awk -F'\t' '{ print $3 " " $7 }' "$variant/list" | sort | uniq -d)
  [ -z "$dups" ] || check "$variant: listed twice: $dups"
  awk -F'\t' '$7 ~ /\/f[0-9]+\.txt$/ && $7 !~ /^home\/bob\/many\// { print $7 }' "$variant/list" | has_match . &&
    check "$variant: a hashed-folder entry listed elsewhere"
  # The hashed folder's slack holds old index bytes, no names.
  awk -F'\t' '$7 ~ /^home\/bob\/many\// && $7 !~ /^home\/bob\/many\/(f[0-9]+\.txt|ghost\.bin)$/ { print $7 }' \
    "$variant/list" | has_match . && check "$variant: a name the hashed folder never held: $(awk -F'\t' '$7 ~ /^home\/bob\/many\// && $7 !~ /f[0-9]+\.txt$/ { print $7 }' "$variant/list" | head -2)"
  ghost="${dir#/}/ghost.bin"
  [ "$(awk -F'\t' -v p="$ghost" '$7 == p { print $4, $5 }' "$variant/list")" = "deleted $size" ] ||
    check "$variant: $ghost listed as '$(awk -F'\t' -v p="$ghost" '$7 == p { print $4, $5 }' "$variant/list")', want deleted $size"
  [ "$(run cat "$img" 0 "$ghost" | md5sum | cut -d' ' -f1)" = "$md5" ] ||
    check "$variant: $ghost does not read back as $path"
done

if wait $grow_pid && [ -s grow/inode ]; then
  cat grow/part1 grow/part2 > grow/whole
  printf 'ln <%s> grown\nunlink grown\n' "$(cut -d' ' -f1 grow/inode)" > grow/ghost.cmds
  debugfs -w -f grow/ghost.cmds grow/g.img > /dev/null 2>&1
  copies=$(debugfs -R "logdump -O -b $(debugfs -R "imap <$(cut -d' ' -f1 grow/inode)>" grow/g.img 2>/dev/null |
    awk '/located at block/ { sub(",", "", $4); print $4 }')" grow/g.img 2>/dev/null | grep -c 'logged at')
  [ "$copies" -ge 2 ] || check "grown: the journal holds $copies copies of the inode's block, want 2 or more"
  [ "$(run list grow/g.img | awk -F'\t' '$7 == "grown" { print $4, $5 }')" = "deleted 64096" ] ||
    check "grown: listed as '$(run list grow/g.img | awk -F'\t' '$7 == "grown" { print $4, $5 }')', want deleted 64096"
  run cat grow/g.img 0 grown | cmp -s - grow/whole || check "grown: cat does not give the whole file"
  # The same log left unclean: its superblock names the first transaction
  # to replay (the oldest, at journal block 1), the newer ones count past it.
  cp grow/g.img grow/unclean.img
  python3 - grow/unclean.img "$(debugfs -R "bmap <8> 0" grow/g.img 2>/dev/null)" "$(debugfs -R "bmap <8> 1" grow/g.img 2>/dev/null)" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[3]) * 4096 + 8)
    first = f.read(4)
    f.seek(int(sys.argv[2]) * 4096 + 24)
    f.write(first + struct.pack(">I", 1))
PY
  debugfs -R logdump grow/unclean.img 2>/dev/null | has_match "Journal starts at block 1" || check "unclean: the log does not start at block 1"
  [ "$(run list grow/unclean.img | awk -F'\t' '$7 == "grown" { print $4, $5 }')" = "deleted 64096" ] ||
    check "unclean: grown listed as '$(run list grow/unclean.img | awk -F'\t' '$7 == "grown" { print $4, $5 }')', want deleted 64096"
  # The file whose blocks "new" took: listed without size, or with its bytes.
  [ "$(debugfs -R "blocks /new" grow/r.img 2>/dev/null)" = "$(cat grow/old.blocks)" ] ||
    check "reused: new did not take old's blocks"
  printf 'ln <%s> old\nunlink old\n' "$(cut -d' ' -f1 grow/old)" > grow/ghost.cmds
  debugfs -w -f grow/ghost.cmds grow/r.img > /dev/null 2>&1
  listed=$(run list grow/r.img | awk -F'\t' '$7 == "old" { print $4, $5 }')
  case "$listed" in
    "deleted 0") ;;
    "deleted 200000") run cat grow/r.img 0 old | cmp -s - grow/big1 || check "reused: old offered with other bytes" ;;
    *) check "reused: old listed as '$listed', want deleted 0 or its own bytes" ;;
  esac
else
  check "grown: the kernel volume was not made ($(tail -3 grow/make.log))"
fi
exit $fail
