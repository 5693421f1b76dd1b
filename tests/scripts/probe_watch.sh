#!/bin/bash
# velmora-probe watch inside a User-Mode Linux guest (a real kernel, its
# own block devices): a sparse image with two partitions of over 100 MiB,
# attached with losetup -P while the probe watches, is seen as one rescan
# that lists the loop disk and both partitions; two such attachments 200 ms
# apart still give one rescan. The watch without a guest: 0 seconds lists
# this machine and exits 0; a wrong argument is a usage error.
# usage: probe_watch.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin:/sbin
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
check() { echo "FAIL: $*" >&2; fail=1; }

"$probe" watch 0 > "$scratch/now" 2> "$scratch/now.err"; rc=$?
[ "$rc" = 0 ] || check "watch 0: exit $rc"
grep -q "^rescan" "$scratch/now" && check "watch 0 rescanned"
"$probe" watch > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "watch without SECONDS: exit $rc, want 2"
"$probe" watch -3 > /dev/null 2>&1; rc=$?
[ "$rc" = 2 ] || check "watch -3: exit $rc, want 2"

uml="$src/../shared/tools/uml-run"
[ -x "$uml" ] || uml=/work/shared/tools/uml-run
[ -x "$uml" ] || skip_missing "uml-run missing"
command -v linux > /dev/null || skip_missing "user-mode-linux missing"
for tool in sfdisk losetup truncate modprobe; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done

# The guest part is timed for the plain build; the sanitizer build's probe
# does not report within it, so that build runs the host checks above only.
if grep -qa "__asan_init" "$probe"; then
  echo "the guest part runs with the plain build only"
  exit "$fail"
fi

# Two partitions of 120 MiB each; sparse, so it takes no room.
for n in 1 2; do
  truncate -s 260M "$scratch/disk$n.img"
  printf 'label: dos\nstart=2048, size=245760, type=83\nstart=247808, size=245760, type=83\n' |
    sfdisk -q "$scratch/disk$n.img" || check "sfdisk disk$n"
done

cat > "$scratch/guest.sh" <<'GUEST'
#!/bin/sh
cd "$UML_RUN_SHARE"
modprobe loop 2> /dev/null
# The watch listens once it names its source, and lists the drives just
# after: attach only then (a busy machine may take seconds to get there).
listening() {
  for _ in $(seq 200); do grep -q "device arrivals from" "$1" 2> /dev/null && break; sleep 0.1; done
  sleep 1
}
# One attachment.
"$1" watch 12 > one.out 2> one.err &
listening one.err
losetup -P -f --show disk1.img > one.loop
wait
losetup -D
sleep 0.5
# Two attachments 200 ms apart.
"$1" watch 12 > two.out 2> two.err &
listening two.err
date +%s%N > two.times
losetup -P -f --show disk1.img > two.loop
sleep 0.2
losetup -P -f --show disk2.img >> two.loop
date +%s%N >> two.times
wait
losetup -D
GUEST
"$uml" --share "$scratch" --mem 384M --timeout 180 "$scratch/guest.sh" "$probe" 2> "$scratch/uml.err"
rc=$?
[ "$rc" = 0 ] || { cat "$scratch/uml.err" >&2; check "uml-run: exit $rc"; }

# The new entries of a rescan: per attached image one disk of 260 MiB and
# its two partitions of 120 MiB at sectors 2048 and 247808.
expect_rescans() {  # FILE ATTACHMENTS [MOST_RESCANS]
  local file="$1" n="$2" most="${3:-1}" count new
  count=$(grep -c "^rescan" "$file")
  { [ "$count" -ge 1 ] && [ "$count" -le "$most" ]; } ||
    { check "$file: $count rescans, want 1 (at most $most)"; cat "$file" >&2; return; }
  new=$(awk -F'\t' '/^rescan/{n=$2; next} n>0 {print; n--}' "$file")
  count=$(echo "$new" | awk -F'\t' '$2 ~ /dtPhysical/ && $4 == 0 && $5 == 532480' | wc -l)
  [ "$count" = "$n" ] || check "$file: $count new disks, want $n"
  for first in 2048 247808; do
    count=$(echo "$new" | awk -F'\t' -v f=$first '$2 ~ /dtVolume/ && $4 == f && $5 == 245760' | wc -l)
    [ "$count" = "$n" ] || check "$file: $count new partitions at $first, want $n"
  done
}
if [ "$rc" = 0 ]; then
  [ "$(wc -l < "$scratch/one.loop")" = 1 ] || check "losetup: $(cat "$scratch/one.loop")"
  [ "$(wc -l < "$scratch/two.loop")" = 2 ] || check "losetup: $(cat "$scratch/two.loop")"
  expect_rescans "$scratch/one.out" 1
  # Two arrivals within a second give one rescan; on a machine so busy that
  # the guest took longer than that to attach both, each may give its own.
  gap_ms=$(( ($(tail -n 1 "$scratch/two.times") - $(head -n 1 "$scratch/two.times")) / 1000000 ))
  most=1
  [ "$gap_ms" -lt 800 ] || { most=2; echo "the two attachments took $gap_ms ms"; }
  expect_rescans "$scratch/two.out" 2 "$most"
fi
[ "$fail" = 0 ] && rm -rf "$scratch"
exit "$fail"
