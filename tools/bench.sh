#!/bin/bash
# Builds (plain) and runs every benchmark inside the test sandbox.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
install_missing
build "$ROOT/build/plain"
for b in "$ROOT"/build/plain/bench/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$ROOT/tests/sandbox/sandbox.sh" "$b" "$@"
done
