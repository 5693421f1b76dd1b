#!/bin/bash
# velmora-probe list, cat and fragments over the exFAT volumes made by
# mkfs.exfat and exfat-fuse (tests/fixtures/exfat/, committed compressed:
# making them needs root). On the 512-byte-sector volumes every entry of
# fls -r -p is listed, live or deleted as fls -r -d says; cat equals icat for
# every live file and the bytes written for every deleted one; fragments
# equals istat's sectors. On the 4096-byte-sector volume the listing and the
# bytes are checked against the files written. fsck.exfat -n is clean.
# usage: probe_exfat_list.sh PROBE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
probe="$1" src="$2" scratch="$3"
export PATH=$PATH:/usr/sbin LC_ALL=C.UTF-8
. "$2/tests/scripts/support/skip.sh"
need_tools fls icat istat xz python3 fsck.exfat
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fx="$src/tests/fixtures/exfat"
fail=0
for name in exfat-4k exfat-128k exfat-4kn; do
  img="$scratch/$name.img"
  xz -dc "$fx/$name.img.xz" > "$img" || { echo "FAIL: unpack $name"; fail=1; continue; }
  fsck.exfat -n "$img" >/dev/null 2>&1 || { echo "FAIL: $name: fsck.exfat -n"; fail=1; }
  "$probe" list "$img" > "$scratch/$name.list" || { echo "FAIL: $name: list exit $?"; fail=1; continue; }
  if [ "$name" != exfat-4kn ]; then
    fls -r -p "$img" > "$scratch/$name.fls"
    fls -r -p -d "$img" > "$scratch/$name.flsd"
  else
    : > "$scratch/$name.fls"; : > "$scratch/$name.flsd"
  fi
  # Prints "path<TAB>inode or -<TAB>state" for every file to read back.
  python3 - "$scratch/$name.list" "$scratch/$name.fls" "$scratch/$name.flsd" "$fx/$name.manifest" \
      > "$scratch/$name.read" <<'PY' || fail=1
import sys
listing, fls, flsd, manifest = sys.argv[1:5]
ours = {}
for line in open(listing, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[2] == "v": continue
    if f[6] in ours: print(f"FAIL: {listing}: {f[6]} listed twice", file=sys.stderr); sys.exit(1)
    ours[f[6]] = (f[2] == "d", f[3] == "deleted", int(f[4]))
bad = 0
theirs = {}
for path_file, deleted_only in ((fls, False), (flsd, True)):
    for line in open(path_file, encoding="utf-8"):
        head, _, path = line.rstrip("\n").partition("\t")
        if head[0] in "vV" or path.startswith("$") or "(Volume Label Entry)" in path: continue
        inode = head.split()[-1].rstrip(":")
        theirs[path] = (head[2] == "d", " * " in head, inode)
for path, (folder, deleted, inode) in theirs.items():
    o = ours.get(path)
    if o is None or o[0] != folder or o[1] != deleted:
        print(f"FAIL: {listing}: fls names {path!r} (folder={folder}, deleted={deleted}), the probe lists {o}", file=sys.stderr)
        bad = 1
written = {}
for line in open(manifest, encoding="utf-8"):
    state, size, digest, path = line.rstrip("\n").split("\t")
    written[path] = (state == "deleted", int(size), digest)
    o = ours.get(path)
    if o is None or o[1] != (state == "deleted") or o[2] != int(size):
        print(f"FAIL: {listing}: written {path!r} ({state}, {size} bytes), the probe lists {o}", file=sys.stderr)
        bad = 1
for path, o in ours.items():
    if not o[0] and path not in written:
        print(f"FAIL: {listing}: the probe lists {path!r}, which was never written", file=sys.stderr)
        bad = 1
for path, (deleted, size, digest) in written.items():
    inode = theirs.get(path, (0, 0, "-"))[2]
    print(f"{path}\t{inode}\t{digest}\t{'deleted' if deleted else 'live'}")
sys.exit(bad)
PY
  # Every file saved at once through the engine's save routine (the bytes
  # cat gives); cat itself on the first file of each volume.
  "$probe" save "$img" "$scratch/$name.saved" 0 >/dev/null 2>"$scratch/$name.save.err" ||
    { echo "FAIL: $name: save"; fail=1; }
  saved=$(find "$scratch/$name.saved" -mindepth 1 -maxdepth 1 -type d | head -1)
  first=$(head -1 "$scratch/$name.read" | cut -f1)
  [ "$("$probe" cat "$img" 0 "$first" | sha256sum | cut -d' ' -f1)" = "$(head -1 "$scratch/$name.read" | cut -f3)" ] ||
    { echo "FAIL: $name: cat $first differs from the bytes written"; fail=1; }
  while IFS=$'\t' read -r path inode digest state; do
    got=$(sha256sum < "$saved/$path" | cut -d' ' -f1)
    [ "$got" = "$digest" ] || { echo "FAIL: $name: saved $path differs from the bytes written"; fail=1; }
    [ "$inode" = - ] && continue
    if [ "$state" = live ]; then
      want=$(icat "$img" "$inode" | sha256sum | cut -d' ' -f1)
      [ "$got" = "$want" ] || { echo "FAIL: $name: cat $path differs from icat"; fail=1; }
    fi
    # The runs, as sectors, against istat's list (empty files have none).
    [ "$digest" = e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ] && continue
    want=$(istat "$img" "$inode" | sed -n '/^Sectors:/,$p' | tail -n +2 | tr ' ' '\n' | grep -v '^0\?$' | tr '\n' ' ')
    got=$("$probe" fragments "$img" 0 "$path" | awk '{for (i = 0; i < $3; i++) printf "%d ", $1 + i}')
    [ "$state" = deleted ] && [ -z "$want" ] && continue
    [ "$got" = "$want" ] || { echo "FAIL: $name: fragments of $path: [$got] istat: [$want]"; fail=1; }
  done < "$scratch/$name.read"
  [ -s "$scratch/$name.read" ] || { echo "FAIL: $name: nothing to read"; fail=1; }
done
exit $fail
