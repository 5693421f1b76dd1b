#!/bin/bash
# Installs what is missing, builds, and starts Velmora on the bundled sample
# disk image.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/velmora" "dsk_file $root/build/samples/sample.img" "$@"
