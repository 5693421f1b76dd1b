#!/bin/bash
# Seeds for fuzz_ExeFacts: the first 64 KiB of programs built by mingw-w64
# and windres (tests/scripts/support/make_pe.sh).
#   fuzz_ExeFacts.seeds.sh CORPUS
set -u
corpus=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../scripts/support/make_pe.sh" "$work/pe" >/dev/null 2>&1 || exit 0
for f in app.exe app8.exe png.exe nover.dll; do
  head -c 65536 "$work/pe/$f" >"$corpus/$f"
done
exit 0
