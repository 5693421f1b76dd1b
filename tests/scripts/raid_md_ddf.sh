#!/bin/bash
# md's DDF RAID 6 layout ("rotating parity N with data continuation",
# mdadm --layout=ddf-N-continue) is read as Left Synchronous QP, the order
# of the DDF vendors' presets: with each single member missing the set
# rebuilds byte-exact against md's own device.
# usage (from run-case.sh): raid_md_ddf.sh PROBE SOURCE_DIR SCRATCH_DIR
probe="$1"
src="$2"
scratch="$3"
. "$src/tests/scripts/support/skip.sh"
uml="$src/../shared/tools/uml-run"
[ -x "$uml" ] || uml=/work/shared/tools/uml-run
[ -x "$uml" ] || skip_missing "uml-run missing"
command -v linux > /dev/null || skip_missing "user-mode-linux missing"
need_tools mdadm losetup cmp
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
n=5
for i in $(seq 0 $((n - 1))); do truncate -s 2M m$i.img; done
head -c $((3 * 2 * 1024 * 1024)) /dev/urandom > data.bin
cat > guest.sh << 'GUEST'
#!/bin/bash
set -u
cd "$1"
modprobe loop 2> /dev/null
export MDADM_NO_UDEV=1
devs=()
for i in 0 1 2 3 4; do devs+=("$(losetup -f --show m$i.img)"); done
mdadm --create /dev/md0 --run --quiet --level=6 --layout=ddf-N-continue --chunk=8 --metadata=1.0 \
  --raid-devices=5 "${devs[@]}" 2> mdadm.err || { echo "mdadm failed" >> mdadm.err; exit 0; }
mdadm --wait /dev/md0 2> /dev/null
dd if=data.bin of=/dev/md0 bs=64K status=none 2> /dev/null
sync
cat /sys/block/md0/md/component_size > size.txt
dd if=/dev/md0 of=dump.img bs=64K status=none
for i in 0 1 2 3 4; do echo "$i $(cat /sys/block/md0/md/dev-${devs[$i]#/dev/}/slot)"; done > slots.txt
mdadm --stop /dev/md0
GUEST
chmod +x guest.sh
truncate -s 1M dummy.img
"$uml" --share "$scratch" --mem 128M --timeout 240 --disk dummy.img "$scratch/guest.sh" "$scratch" 2> uml.err ||
  { tail -30 uml.err >&2; check "uml-run failed"; exit 1; }
[ -s dump.img ] || { cat mdadm.err >&2; check "md made no DDF RAID 6 set"; exit 1; }
size=$(($(cat size.txt) * 1024))
sectors=$(($(stat -c %s dump.img) / 512))
# describe MISSING: the set in slot order with member MISSING left out.
describe() {
  { echo "type = raid6"; echo "order = left synchronous qp"; echo "block = 8192"
    while read -r file slot; do
      if [ "$slot" = "$1" ]; then echo "member = missing $size"; else echo "member = m$file.img 0 $size"; fi
    done < <(sort -k2 -n slots.txt); } > set.raid
}
for missing in none 0 1 2 3 4; do
  describe $missing
  disk=$("$probe" drives set.raid | awk -F'\t' '$2 ~ /dtPhysical/ && $2 ~ /dtRaid/ { print $1; exit }')
  "$probe" read set.raid "$disk" 0 $sectors > got.img 2> read.err
  cmp -s got.img dump.img || check "member $missing missing: the set differs from md's"
done
[ $failures = 0 ] || exit 1
echo ok
