#!/bin/bash
# Runs one script case and removes its scratch folder when it passed or
# skipped, so that a whole test run does not keep every case's images on
# disk; a failed case keeps its scratch for a look.
# usage: run-case.sh SCRIPT PROBE SOURCE_DIR SCRATCH_DIR
script="$1"
shift
bash "$script" "$@"
status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    rm -rf -- "$3"
fi
exit "$status"
