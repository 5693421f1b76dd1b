#!/bin/bash
# Seeds for fuzz_IniLanguage: the program's own language files.
#   fuzz_IniLanguage.seeds.sh CORPUS
set -u
corpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
cp "$root/resources/Language/English.lng" "$corpus/window.lng" 2>/dev/null
cp "$root/resources/Language/Common/English.lng" "$corpus/common.lng" 2>/dev/null
exit 0
