#!/bin/bash
# The engine core reaches the analysers only through the analyser table:
# no file under core/ may include (or test for) a header of fs/.
#   scripts/check-core-includes.sh [ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if hits=$(grep -rnE '#[[:space:]]*(include|if[[:space:]]+__has_include)[[:space:]]*\(?[<"](\.\./)*fs/' "$root/core"); then
  echo "core/ includes headers of fs/ (use the analyser table, core/e_uAnalyserTable.h):" >&2
  echo "$hits" >&2
  exit 1
fi
echo "core/ includes nothing of fs/"
