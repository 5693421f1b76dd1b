# Sourced by the script cases. skip_missing MESSAGE: a tool or fixture the
# case needs is missing. The case is skipped (exit 77), or fails (exit 1)
# when VELMORA_REQUIRE_FIXTURES is set to anything but "" or "0" (.ci/run sets
# it), so that a green CI run means the real-input cases did run.
#   . "$2/tests/scripts/support/skip.sh"
#   need_tools mkfs.fat mcopy fls       # skip_missing for the first one absent
fixtures_required() {
  [ -n "${VELMORA_REQUIRE_FIXTURES:-}" ] && [ "${VELMORA_REQUIRE_FIXTURES}" != 0 ]
}

skip_missing() {
  if fixtures_required; then
    echo "FAIL: $* (VELMORA_REQUIRE_FIXTURES is set)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || [ -x "/sbin/$tool" ] ||
      skip_missing "$tool missing"
  done
}

# grep -q that reads all of its input. Under pipefail a writer whose reader
# quit at the first match dies of SIGPIPE and fails the pipeline, so
# "cmd | grep -q x" fails now and then although cmd printed x.
#   "$probe" drives "$img" | has_match -P '^0\t'
has_match() {
  grep "$@" > /dev/null
}

# timeout with its limit scaled by VELMORA_TIME_FACTOR, which the sanitizer
# build sets: its probe runs several times slower, and a case's limits are
# there to catch a hang, not a busy machine.
#   timeout 60 "$probe" list "$img"
timeout() {
  local limit="$1"
  shift
  command timeout "$((limit * ${VELMORA_TIME_FACTOR:-1}))" "$@"
}
