#!/bin/bash
# The NTFS listings stay byte for byte what they were: "list --ids" of the
# generated NTFS volumes (mkntfs and ntfs-3g, tests/fixtures/ntfs) and of
# the public NTFS images, and the NTFS record scan ("full --types ntfs") of
# the disk with lost volumes, against the digests of the outputs taken
# before the listing's reading was reworked (each output was checked then
# against fls by the listing's own cases). A change that is meant to alter
# a listing updates its digest here, and says why.
# usage: probe_ntfs_list_same.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
probe="$1" src="$2" scratch="$3"
. "$src/tests/scripts/support/skip.sh"
fixtures="${VELMORA_FIXTURES_DIR:-$(dirname "$src")/shared/fixtures}"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
fail=0
# File times are printed in local time: one zone for the digests.
export TZ=UTC
# image (below tests/fixtures/ntfs/, or fixtures: below the shared ones), command, digest
while read -r image command digest; do
  case "$image" in
    fixtures:*) path="$fixtures/${image#fixtures:}" ;;
    *) path="$src/tests/fixtures/ntfs/$image" ;;
  esac
  [ -f "$path" ] || skip_missing "$image missing"
  case "$path" in
    *.xz) xz -dc "$path" ;;
    *.gz) gzip -dc "$path" ;;
  esac | cp --sparse=always /dev/stdin "$scratch/disk.img" || exit 1
  case "$command" in
    list) "$probe" list "$scratch/disk.img" --ids > "$scratch/out" ;;
    full) "$probe" full "$scratch/disk.img" --types ntfs > "$scratch/out" ;;
  esac || { echo "FAIL: $image: $command exit $?" >&2; fail=1; continue; }
  # Virtual folders are dated when they are made: that field is left out.
  got=$(awk -F'\t' -v OFS='\t' '$3 == "v" { $6 = "-" } { print }' "$scratch/out" | sha256sum | cut -c1-64)
  [ "$got" = "$digest" ] || { echo "FAIL: $image: $command output changed ($got)" >&2; fail=1; }
done <<'TABLE'
ntfs-fragmft.img.xz list d8384425ca3c9e6a49790887ddef58e1fffb87227489ceb4abb1425eb0e09641
ntfs-lost-disk.img.xz list ef5a514415cc9935557276f0decc9640d21001fcb54adb6c1ee280842142742c
ntfs-lost-disk.img.xz full 11f8943849944159fbf7b6595158ea6db66d791b2172cef6a5e4f544bbd5471f
ntfs-s4096-c4k.img.xz list 5cc9d602df98f68a15b760a2379b662d02e0226fc9668fbb75a4402ad3722a4f
ntfs-s512-c4k.img.xz list 9a39320b9b944adb1a3f5d1651757f8cb35345ac4537d16f58610c9640ade594
ntfs-s512-c512.img.xz list f4f2c95ed4181e5f7c4daf94894ce4e9b6b4e872503b7e50897c4ceffb2ef7a6
ntfs-s512-c64k.img.xz list 3c9674a8b3b3a5dd4ffa2218d20a6b387c41c78aee400c8ada291c26840b77fd
ntfs-sparse.img.xz list f14671336f16e706c8a815127f1553a3313420a2d649ec658697b56f5d361015
ntfs-streams.img.xz list 176fececc90de6b53e875562a38c2b6ed860217891279bba4eb59b79f18018fd
fixtures:ntfs-samples/ntfs-2m.raw.gz list 51881c2ba264d524a0199d73775d4cceef2f668f69743c30ba4c403886c2e2b9
fixtures:ntfs-samples/ntfs-ptrn.raw.gz list cf365f8068802de605918e20afc50f4758d6ee14f90f57c3d87ab4cc7e4876ec
fixtures:dissect.ntfs/ntfs.bin.gz list 559368d3be9d64a41e9d1339896e44191f3471bb014b3568d21e95fd8d3fb33b
fixtures:dfir_ntfs/ntfs3_attrlist.raw.gz list 0cc8353e940453e45676839a23250c1e6fffe3c77c1b369ec39a5b6b0841996c
TABLE
exit $fail
