#!/bin/bash
# Installs what is missing, builds, and runs every test. Exits non-zero on
# any failure. Extra arguments go to ctest (for example -R FAT).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
