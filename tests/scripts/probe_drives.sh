#!/bin/bash
# velmora-probe drives: one whole-image entry per image, captions escaped,
# and the usage text.
# usage: probe_drives.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1" scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

truncate -s $((1048576 + 100)) "$scratch/disk one.img"
odd=$'tab\there\\back\nline\x7f.img'
truncate -s 511 "$scratch/$odd"

"$probe" drives "$scratch/disk one.img" "$scratch/$odd" > "$scratch/got" || check "drives: exit $?"
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
  0 dtPhysical,dtMounted fsUnknown 0 2048 512 'disk one.img' \
  1 dtPhysical,dtMounted fsUnknown 0 0 512 'tab\there\\back\nline\x7f.img' > "$scratch/want"
diff "$scratch/want" "$scratch/got" >&2 || check "drives: listing differs"

"$probe" drives > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "no image: exit $rc, want 2"
"$probe" drives "$scratch/missing.img" > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "missing image: exit $rc, want 1"
"$probe" nosuchcommand > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "unknown command: exit $rc, want 2"
"$probe" > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "no command: exit $rc, want 2"

# The usage text names every command of the table.
"$probe" --help > "$scratch/help" || check "--help: exit $?"
for cmd in drives read; do
  grep -q "^  $cmd " "$scratch/help" || check "--help does not document $cmd"
done

# The bundled sample image as a whole.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ]; then
  line="$("$probe" drives "$sample")"
  want="$(printf '0\tdtPhysical,dtMounted\tfsUnknown\t0\t%s\t512\tsample.img' $(( $(stat -c %s "$sample") / 512 )))"
  [ "$line" = "$want" ] || check "sample: got '$line', want '$want'"
fi

exit $fail
