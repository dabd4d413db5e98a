#!/bin/bash
# Installs what is missing, builds the programs and the Debian package, and
# runs the demo inside the test sandbox: the package installed there, one
# user's sync against the fake of the service, each step checked.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
install_missing
# Only what the package holds: the test suite and benchmarks are not needed here.
DIR="$ROOT/build/demo"
build "$DIR" -DSKYLOFT_TESTS=OFF -DSKYLOFT_BENCH=OFF
DEB=$("$ROOT/tools/package.sh" "$DIR")
. "$ROOT/tests/package/sandbox_services.sh"
SANDBOX_OVERLAYS=$PACKAGE_OVERLAYS exec "$ROOT/tests/sandbox/sandbox.sh" \
    "$ROOT/tools/demo-steps.sh" "$ROOT" "$DIR" "$DEB"
