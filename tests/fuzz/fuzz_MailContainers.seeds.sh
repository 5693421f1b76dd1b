#!/bin/bash
# Seeds for fuzz_MailContainers: The Bat! files built from their layouts,
# mboxes written by Python's mailbox and git, messages of Python's email
# package (the generators of tests/fixtures/mail), each under 64 KiB.
#   fuzz_MailContainers.seeds.sh CORPUS
set -u
corpus=$1
gen="$(dirname "$0")/../fixtures/mail"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -x /usr/bin/python3 ] || exit 0
/usr/bin/python3 "$gen/make_thebat.py" "$tmp/bat" >/dev/null 2>&1
/usr/bin/python3 "$gen/make_mbox.py" "$tmp/mbox" >/dev/null 2>&1
/usr/bin/python3 "$gen/make_messages.py" "$tmp/eml" >/dev/null 2>&1
for f in "$tmp"/bat/*.tb? "$tmp"/mbox/python "$tmp"/mbox/gitpatch "$tmp"/eml/*.eml; do
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$corpus/$(basename "$(dirname "$f")")-$(basename "$f")"
done
exit 0
