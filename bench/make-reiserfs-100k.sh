#!/bin/bash
# make-reiserfs-100k.sh OUT.img: 100 000 small files in 100 folders on a
# ReiserFS 3.6 volume, written by the reiserfs driver under uml-run from one
# guest shell (its built-ins only: no process per file).
set -eu
out=$1
ex=${UML_EXAMPLES:-/work/shared/tools/examples}
uml_run=${UML_RUN:-$ex/../uml-run}
rm -f -- "$out"
truncate -s 1G -- "$out"
cat <<'GUEST' | "$uml_run" --disk "$out" --timeout 900 -- -
mkreiserfs -q -f --format 3.6 /dev/ubda >/dev/null 2>&1
mkdir -p /tmp/m
mount -t reiserfs /dev/ubda /tmp/m
d=0
while [ $d -lt 100 ]; do
	mkdir /tmp/m/d$d
	f=0
	while [ $f -lt 1000 ]; do echo "folder $d file $f" >/tmp/m/d$d/f$f.txt; f=$((f + 1)); done
	d=$((d + 1))
done
umount /tmp/m
GUEST
