#!/bin/bash
# velmora-probe over public XFS images made on other systems: dissect.xfs
# (v5, root inode 11072, a symbolic link that is not listed; its big-time
# twin), fact_extractor's xfs.img (v4) with sizes and times as xfs_db
# prints them, and util-linux's xfs.img (v1 inodes, which xfs_db refuses):
# recognised and analysed without a fault. Absent images are skipped one by
# one (they fail when fixtures are required).
# usage: probe_xfs_public.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fx=${VELMORA_FIXTURES_DIR:-$src/../shared/fixtures}
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0 ran=0
check() { echo "FAIL: $*" >&2; fail=1; }
# lines IMAGE: "kind<TAB>size<TAB>mtime<TAB>path" of the XFS entries.
lines() { "$probe" list "$1" | awk -F'\t' '$2 == "fsXFS" && $3 != "v" { print $3 "\t" $5 "\t" $6 "\t" $7 }'; }

if [ -f "$fx/dissect.xfs/xfs.bin.gz" ]; then
  ran=$((ran + 1))
  zcat "$fx/dissect.xfs/xfs.bin.gz" > "$scratch/d.bin"
  lines "$scratch/d.bin" > "$scratch/d.out"
  printf 'f\t13\t2022-04-22 14:24:37\ttest_file\nd\t0\t2022-04-22 14:24:57\ttest_dir\nf\t15\t2022-04-22 14:24:57\ttest_dir/test_file\n' |
    diff - "$scratch/d.out" > /dev/null || check "dissect xfs.bin: $(cat "$scratch/d.out")"
  [ "$("$probe" cat "$scratch/d.bin" 0 test_file)" = "test content" ] || check "dissect: test_file bytes"
  "$probe" facts "$scratch/d.bin" 0 | has_match -P '\tRootInode\t11072$' || check "dissect: root inode"
fi
if [ -f "$fx/dissect.xfs/xfs_bigtime.bin.gz" ]; then
  ran=$((ran + 1))
  zcat "$fx/dissect.xfs/xfs_bigtime.bin.gz" > "$scratch/bt.bin"
  # Big-time: one count of nanoseconds since 1901-12-13 20:45:52 UTC.
  [ "$(lines "$scratch/bt.bin")" = $'f\t20\t2023-04-07 09:15:09\tfile' ] || check "bigtime: $(lines "$scratch/bt.bin")"
fi
if [ -f "$fx/fact_extractor/xfs.img.xz" ]; then
  ran=$((ran + 1))
  xz -dc "$fx/fact_extractor/xfs.img.xz" > "$scratch/fe.img"
  # (Its log also holds older names, listed deleted: the live ones once.)
  "$probe" list "$scratch/fe.img" | awk -F'\t' '$2 == "fsXFS" && $4 == "live" && $3 != "v" { print $3 "\t" $5 "\t" $7 }' > "$scratch/fe.out"
  "$probe" list "$scratch/fe.img" --ids | cut -f7,9 | sort | uniq -d | has_match . && check "fact_extractor: a name of one inode listed twice"
  printf 'd\t0\tget_files_test\nd\t0\tget_files_test/generic folder\nf\t20\tget_files_test/generic folder/test file 3_.txt\nf\t62\tget_files_test/testfile1\nf\t28\tget_files_test/testfile2\n' |
    diff - "$scratch/fe.out" > /dev/null || check "fact_extractor xfs.img: $(cat "$scratch/fe.out")"
fi
if [ -f "$fx/util-linux/xfs.img.xz" ]; then
  ran=$((ran + 1))
  xz -dc "$fx/util-linux/xfs.img.xz" > "$scratch/ul.img"
  "$probe" list "$scratch/ul.img" > "$scratch/ul.out" || check "util-linux xfs.img: list exit $?"
  "$probe" drives "$scratch/ul.img" | has_match fsXFS || check "util-linux xfs.img: not recognised"
fi
[ "$ran" -gt 0 ] || skip_missing "no public XFS image"
exit $fail
