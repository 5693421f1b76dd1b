#!/bin/bash
# make-hfs-100k.sh OUT.img: a 2 GiB HFS+ volume (tests/fixtures/hfs/mkhfs.py)
# holding 100 000 small files in 100 folders, written by the Linux hfsplus
# driver under uml-run from one guest process (a shell loop of built-ins).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
uml_run=${UML_RUN:-$src/../shared/tools/uml-run}
out=$1
dir=$(cd "$(dirname "$out")" && pwd -P)
/usr/bin/python3 "$src/tests/fixtures/hfs/mkhfs.py" "$out.part" 2048 --name "Bench"
"$uml_run" --timeout 1800 --disk "$out.part" --share "$dir" -- - > "$out.log" 2>&1 <<'GUEST'
mnt=/tmp/mnt; mkdir -p $mnt
mount -t hfsplus /dev/ubda $mnt
d=0
while [ $d -lt 100 ]; do
  mkdir "$mnt/folder$d"
  j=0
  while [ $j -lt 1000 ]; do echo "$d $j" > "$mnt/folder$d/file$j.txt"; j=$((j + 1)); done
  d=$((d + 1))
done
umount $mnt
GUEST
mv "$out.part" "$out"
