#!/bin/bash
# Members of a real md RAID 5 set for the RAID wizard's window test: three
# members of 56 MiB, left-symmetric, 128 KiB chunks, made by mdadm and the md
# driver of a real kernel under User-Mode Linux, holding a FAT32 volume of
# 104 MiB (mkfs.vfat, mcopy) with a few hundred pictures, documents and
# archives; a second such set x0..x2 holds the same files on ext4 (mke2fs -d).
# Writes m0.img m1.img m2.img, md.img (the set as md reads it) and want.txt
# (velmora-probe list of md.img: type, size and path of each entry); for the
# ext4 set x0.img x1.img x2.img, mdx.img and want-ext.txt.
# usage: raid_wizard_md.sh PROBE SCRATCH_DIR [UML_RUN]; exit 77 when a tool
# is missing.
set -u
probe="$1"
scratch="$2"
uml="${3:-/work/shared/tools/uml-run}"
[ -x "$uml" ] || exit 77
for t in linux mdadm mkfs.vfat mcopy mke2fs /usr/bin/python3; do command -v "$t" > /dev/null || exit 77; done
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
/usr/bin/python3 "$here/../scripts/support/typed_tree.py" tree 52 || exit 1
truncate -s 104M vol.img
mkfs.vfat -F 32 -n WIZARD vol.img > /dev/null || exit 1
MTOOLS_SKIP_CHECK=1 mcopy -i vol.img -s tree/pics tree/docs tree/arch ::/ || exit 1
truncate -s 104M ext.img
mke2fs -q -F -t ext4 -d tree ext.img || exit 1
for i in 0 1 2; do truncate -s 56M m$i.img; truncate -s 56M x$i.img; done
cat > guest.sh << 'GUEST'
#!/bin/bash
cd "$1"
modprobe loop 2> /dev/null
export MDADM_NO_UDEV=1
devs=()
for i in 0 1 2; do devs+=("$(losetup -f --show m$i.img)"); done
mdadm --create /dev/md0 --run --quiet --assume-clean --level=5 --layout=left-symmetric --chunk=128 \
  --raid-devices=3 --metadata=1.0 "${devs[@]}" 2> mdadm.err || exit 1
dd if=vol.img of=/dev/md0 bs=128K conv=sparse,notrunc status=none
sync
dd if=/dev/md0 of=md.img bs=1M count=104 conv=sparse status=none
mdadm --stop /dev/md0 2>> mdadm.err
devs=()
for i in 0 1 2; do devs+=("$(losetup -f --show x$i.img)"); done
mdadm --create /dev/md1 --run --quiet --assume-clean --level=5 --layout=left-symmetric --chunk=128 \
  --raid-devices=3 --metadata=1.0 "${devs[@]}" 2>> mdadm.err || exit 1
dd if=ext.img of=/dev/md1 bs=128K conv=sparse,notrunc status=none
sync
dd if=/dev/md1 of=mdx.img bs=1M count=104 conv=sparse status=none
mdadm --stop /dev/md1 2>> mdadm.err
GUEST
chmod +x guest.sh
truncate -s 1M dummy.img
"$uml" --share "$scratch" --mem 256M --timeout 120 --disk dummy.img "$scratch/guest.sh" "$scratch" 2> uml.err ||
  { tail -20 uml.err >&2; exit 1; }
cmp -s vol.img md.img || { echo "md does not hold the volume" >&2; exit 1; }
"$probe" list md.img | awk -F'\t' '$3 != "v" { print $3 "\t" $5 "\t" $7 }' | sort > want.txt
[ "$(wc -l < want.txt)" -ge 300 ] || { echo "the volume lists $(wc -l < want.txt) entries" >&2; exit 1; }
cmp -s ext.img mdx.img || { echo "md does not hold the ext4 volume" >&2; exit 1; }
"$probe" list mdx.img | awk -F'\t' '$3 != "v" { print $3 "\t" $5 "\t" $7 }' | sort > want-ext.txt
[ "$(wc -l < want-ext.txt)" -ge 300 ] || { echo "the ext4 volume lists $(wc -l < want-ext.txt) entries" >&2; exit 1; }
# The lists against the files both volumes were made from (folders by name
# only; ext4's own lost+found left out): an answer that is not the probe's.
folders_by_name() { awk -F'\t' '$3 == "lost+found" { next } $1 == "d" { print "d\t" $3; next } { print }' "$1" | sort; }
(cd tree && find pics docs arch \( -type d -printf 'd\t%p\n' \) -o \( -type f -printf 'f\t%s\t%p\n' \)) | sort > from-tree.txt
folders_by_name want.txt | cmp -s - from-tree.txt || { echo "the md FAT32 volume does not list its source files" >&2; exit 1; }
(cd tree && find . -mindepth 1 \( -type d -printf 'd\t%P\n' \) -o \( -type f -printf 'f\t%s\t%P\n' \)) | sort > from-tree.txt
folders_by_name want-ext.txt | cmp -s - from-tree.txt || { echo "the md ext4 volume does not list its source files" >&2; exit 1; }
rm -rf tree guest.sh dummy.img vol.img ext.img from-tree.txt
