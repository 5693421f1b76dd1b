#!/bin/bash
# velmora-probe preview of mail and contact files on a FAT volume filled by
# mtools: messages written by Python's email package, an mbox written by
# Python's mailbox module and one by git format-patch, a message packed by
# mpack, The Bat! files built from their layouts, vCards written by
# python3-vobject and by hand, a Windows Contacts file that xmllint accepts.
# The records equal what Python's email parser, Python's mailbox, munpack,
# ripmime and python3-vobject read from the same files.
# usage: probe_preview_mail.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
src="$2"
scratch="$3"
need_tools mkfs.fat mcopy /usr/bin/python3 git mpack munpack ripmime xmllint
/usr/bin/python3 -c 'import vobject' 2>/dev/null || skip_missing "python3-vobject missing"
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/vol" "$scratch/mu" "$scratch/rip"
cd "$scratch"
gen="$src/tests/fixtures/mail"
/usr/bin/python3 "$gen/make_messages.py" eml >/dev/null
/usr/bin/python3 "$gen/make_mbox.py" mbox >/dev/null
/usr/bin/python3 "$gen/make_thebat.py" bat >/dev/null
/usr/bin/python3 "$gen/make_vcards.py" vc >/dev/null
head -c 50000 /dev/urandom >payload.bin
mpack -s "packed by mpack" -o vol/packed.eml payload.bin >/dev/null
munpack -q -C "$scratch/mu" "$scratch/vol/packed.eml" >/dev/null 2>&1
ripmime -i vol/packed.eml -d rip
cp eml/*.eml vol/
cp mbox/python vol/Inbox
cp mbox/gitpatch vol/Patches
cp bat/base.tbb bat/fields.tbn vol/
cp vc/three.vcf vc/hand21.vcf vol/
cp vc/one.vcf vol/one.vcard
cat >vol/erika.contact <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<c:contact c:Version="1" xmlns:c="http://schemas.microsoft.com/Contact">
 <c:NameCollection><c:Name><c:FormattedName>Erika Mustermann</c:FormattedName></c:Name></c:NameCollection>
 <c:EmailAddressCollection><c:EmailAddress><c:Address>erika@example.org</c:Address></c:EmailAddress></c:EmailAddressCollection>
 <c:PhotoCollection><c:Photo><c:Url>/etc/passwd</c:Url></c:Photo></c:PhotoCollection>
</c:contact>
XML
xmllint --noout vol/erika.contact
truncate -s 48M fat.img
mkfs.fat -F 32 fat.img >/dev/null
mcopy -i fat.img vol/* ::/
show() { "$probe" preview fat.img 0 "$1"; }
for f in vol/*; do
  n=$(basename "$f")
  show "$n" >"out.$n" || fail "$n: preview failed: $(cat "out.$n")"
done
grep -q "^kind	ptMail	536870912$" out.Inbox || fail "kind of Inbox: $(head -1 out.Inbox)"
grep -q "^kind	ptContact	134217728$" out.three.vcf || fail "kind of three.vcf: $(head -1 out.three.vcf)"
/usr/bin/python3 - "$scratch" <<'PY'
import os, sys
root = sys.argv[1]
errors = []
def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\":
            n = s[i + 1]
            if n == "x":
                out.append(chr(int(s[i + 2:i + 4], 16))); i += 4; continue
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[n]); i += 2; continue
        out.append(s[i]); i += 1
    return "".join(out)
def records(name):
    with open(os.path.join(root, "out." + name), encoding="utf-8", errors="surrogateescape") as f:
        return [[unescape(x) for x in l.rstrip("\n").split("\t")] for l in f if l.strip()]
def tsv(path):
    with open(path, encoding="utf-8") as f:
        return [[unescape(x) for x in l.rstrip("\n").split("\t")] for l in f if l.strip()]
def check(what, got, want):
    if got != want:
        errors.append("%s: got %r, want %r" % (what, got, want))
# Messages: Python's email parser.
for r in tsv(os.path.join(root, "eml", "expect.tsv")):
    out = records(r[1])
    if r[0] == "mail":
        m = [x for x in out if x[0] == "mail"]
        check(r[1] + " mail", m[0][2:6] if m else None, [r[2], r[3], r[4], "html" if r[5] == "1" else "plain"])
    elif r[0] == "body":
        check(r[1] + " body", [x[2] for x in out if x[0] == "body"], [r[2]])
    elif r[0] == "attach":
        a = [x for x in out if x[0] == "attach" and x[2] == r[2]]
        check(r[1] + " attach " + r[2], a[0][3:6] if a else None, [r[4], r[3], str(len(r[5]) // 2)])
# mpack: munpack's and ripmime's bytes.
size = str(os.path.getsize(os.path.join(root, "payload.bin")))
check("munpack", str(os.path.getsize(os.path.join(root, "mu", "payload.bin"))), size)
check("ripmime", str(os.path.getsize(os.path.join(root, "rip", "payload.bin"))), size)
check("packed.eml", [x[3:6] for x in records("packed.eml") if x[0] == "attach"], [["", "payload.bin", size]])
# Mailboxes: Python's mailbox.
for name, exp in (("Inbox", "python"), ("Patches", "gitpatch")):
    want = [x for x in tsv(os.path.join(root, "mbox", exp + ".expect")) if x[0] == "msg"]
    got = [x for x in records(name) if x[0] == "mail"]
    check(name + " count", len(got), len(want))
    for g, w in zip(got, want):
        check(name + " message " + w[1], g[1:5], w[1:5])
# The Bat!
check("base.tbb", [x[4] for x in records("base.tbb") if x[0] == "mail"], ["first", "stored attachment", "last"])
check("base.tbb stored attachment", [x[3:6] for x in records("base.tbb") if x[0] == "attach"], [["", "secret.txt", "0"]])
check("fields.tbn", [x[4] for x in records("fields.tbn") if x[0] == "mail"], ["Café crème", "s513"])
# Contacts: python3-vobject.
for vol, exp in (("three.vcf", "three"), ("hand21.vcf", "hand21"), ("one.vcard", "one")):
    want = tsv(os.path.join(root, "vc", exp + ".expect"))
    got = [x for x in records(vol) if x[0] in ("contact", "field")]
    check(vol, got, want)
check("erika.contact", [x for x in records("erika.contact") if x[0] in ("contact", "field")],
      [["contact", "0", "Erika Mustermann"], ["field", "0", "email", "erika@example.org"],
       ["field", "0", "picture", "built-in"]])
if errors:
    print("\n".join(errors))
    sys.exit(1)
PY
echo OK
