#!/bin/bash
# The FTP passwords through a real keyring: gnome-keyring under a D-Bus
# session of its own, unlocked with a test password in a scratch home;
# the window tests' FTPKeyring case stores both passwords there, finds
# neither in Settings.ini and reads them back.
# usage: ftp_keyring.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
scratch="$3"
ui_tests="$(dirname "$1")/../tests/velmora_ui_tests"
[ -x "$ui_tests" ] || skip_missing "the window tests are not built"
need_tools dbus-run-session gnome-keyring-daemon
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" QT_QPA_PLATFORM=offscreen VELMORA_KEYRING_TEST=1
dbus-run-session -- bash -c '
    printf "velmora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3
    "$0" --gtest_filter=FTPKeyring.* 2>&1' "$ui_tests" > "$scratch/out.txt" || { cat "$scratch/out.txt"; exit 1; }
grep -q "\[  PASSED  \] 1 test" "$scratch/out.txt" || { cat "$scratch/out.txt"; echo "FAIL: the keyring case did not pass"; exit 1; }
echo ok
