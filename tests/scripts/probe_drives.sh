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
truncate -s 1024 "$scratch/$odd"
truncate -s 511 "$scratch/tiny.img"

# Blank images: one whole-disk entry each; the tail of a partial sector is
# not counted.
"$probe" drives "$scratch/disk one.img" "$scratch/$odd" > "$scratch/got" || check "drives: exit $?"
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
  0 dtPhysical,dtMounted fsUnknown 0 2048 512 'disk one.img' \
  1 dtPhysical,dtMounted fsUnknown 0 2 512 'tab\there\\back\nline\x7f.img' > "$scratch/want"
diff "$scratch/want" "$scratch/got" >&2 || check "drives: listing differs"

# Refused images: too small to be a disk, mounted twice.
"$probe" drives "$scratch/tiny.img" > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "image under one sector: exit $rc, want 1"
"$probe" drives "$scratch/disk one.img" "$scratch/disk one.img" > /dev/null 2>&1; rc=$?
[ "$rc" = 1 ] || check "image mounted twice: exit $rc, want 1"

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

# The bundled sample: the disk, then its FAT32 partition where sfdisk
# places it.
sample="$(dirname "$probe")/../samples/sample.img"
if [ -f "$sample" ] && command -v sfdisk > /dev/null; then
  "$probe" drives "$sample" | cut -f1-6 > "$scratch/got" || check "sample: exit $?"
  read -r start size < <(sfdisk --dump "$sample" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p' | head -n 1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' \
    0 dtPhysical,dtMounted fsUnknown 0 $(( $(stat -c %s "$sample") / 512 )) 512 \
    1 dtVolume,dtMounted fsFAT32 "$start" "$size" 512 > "$scratch/want"
  diff "$scratch/want" "$scratch/got" >&2 || check "sample: listing differs"
fi

exit $fail
