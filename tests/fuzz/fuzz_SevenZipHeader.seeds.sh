#!/bin/bash
# Seeds: 7z archives by p7zip with encrypted headers (password "secret",
# LZMA and LZMA2 headers, a small tree with a folder and an empty file).
corpus="$1"
command -v 7z >/dev/null || exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/t/docs" && echo hello > "$tmp/t/a.txt" && : > "$tmp/t/empty" && echo more > "$tmp/t/docs/b.txt"
(cd "$tmp/t" && 7z a -bd -bso0 -psecret -mhe=on "$corpus/lzma2.7z" . &&
  7z a -bd -bso0 -psecret -mhe=on -m0=lzma "$corpus/lzma.7z" .) >/dev/null 2>&1
exit 0
