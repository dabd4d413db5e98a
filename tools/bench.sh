#!/bin/bash
# Builds (plain) and runs the benchmarks inside the test sandbox.
#   tools/bench.sh [NAME...] [ARG...]
# Leading names of benchmarks (e.g. first_sync_bench) pick which run (all
# by default); the remaining arguments go to each one run (e.g. --quick).
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The sync benchmarks' peer; not needed by the tests.
PACKAGES="$PACKAGES rclone"
require_root
install_missing
build "$ROOT/build/plain"
picked=()
while [ $# -gt 0 ] && [ -x "$ROOT/build/plain/bench/$1" ] && [[ $1 == *_bench ]]; do
    picked+=("$ROOT/build/plain/bench/$1")
    shift
done
[ ${#picked[@]} -gt 0 ] || picked=("$ROOT"/build/plain/bench/*_bench)
for b in "${picked[@]}"; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$ROOT/tests/sandbox/sandbox.sh" "$b" "$@"
done
