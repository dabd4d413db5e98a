#!/bin/bash
# Installs what is missing, builds, and runs the controller's main job inside
# the test sandbox, printing each step.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
install_missing
build "$ROOT/build/plain"
exec "$ROOT/tests/sandbox/sandbox.sh" "$ROOT/tools/demo-steps.sh" "$ROOT" "$ROOT/build/plain"
