#!/bin/bash
# Seeds for fuzz_VersionBlock: the version blocks of programs built by
# mingw-w64 and windres, cut out with wrestool.
#   fuzz_VersionBlock.seeds.sh CORPUS
set -u
corpus=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v wrestool >/dev/null || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../scripts/support/make_pe.sh" "$work/pe" >/dev/null 2>&1 || exit 0
wrestool -x --raw --type=16 "$work/pe/app.exe" >"$corpus/version.bin" 2>/dev/null
exit 0
