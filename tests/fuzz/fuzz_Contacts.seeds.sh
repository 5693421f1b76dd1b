#!/bin/bash
# Seeds for fuzz_Contacts: vCards written by python3-vobject, abook and by
# hand (the generator of tests/fixtures/mail) and a Windows Contacts file.
#   fuzz_Contacts.seeds.sh CORPUS
set -u
corpus=$1
gen="$(dirname "$0")/../fixtures/mail"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -x /usr/bin/python3 ] && /usr/bin/python3 "$gen/make_vcards.py" "$tmp" >/dev/null 2>&1
for f in "$tmp"/*.vcf; do
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$corpus/"
done
printf '%s' '<?xml version="1.0"?><c:contact xmlns:c="http://schemas.microsoft.com/Contact"><c:NameCollection><c:Name><c:FormattedName>A B</c:FormattedName></c:Name></c:NameCollection><c:PhysicalAddressCollection><c:PhysicalAddress><c:LabelCollection><c:Label>Business</c:Label></c:LabelCollection><c:Street>S</c:Street></c:PhysicalAddress></c:PhysicalAddressCollection><c:PhotoCollection><c:Photo><c:Value>iVBORw0KGgo=</c:Value></c:Photo></c:PhotoCollection></c:contact>' >"$corpus/a.contact"
exit 0
