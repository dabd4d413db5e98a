#!/bin/bash
# Installs what is missing, builds the programs and the Debian package, and
# runs the demo inside the test sandbox: the package installed there, one
# user's sync against the fake of the service, each step checked; then the
# web console, reachable from this machine's browsers while the demo waits.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
install_missing
# Only what the package holds: the test suite and benchmarks are not needed here.
DIR="$ROOT/build/demo"
build "$DIR" -DSKYLOFT_TESTS=OFF -DSKYLOFT_BENCH=OFF
DEB=$("$ROOT/tools/package.sh" "$DIR")
. "$ROOT/tests/package/sandbox_services.sh"

# The sandbox has a network of its own: a bridge from a port on this
# machine's loopback to a socket that the console's side of it listens on.
BRIDGE_DIR=$(mktemp -d "$DIR/console-bridge.XXXXXX")
PORT=$(/usr/bin/python3 -c '
import socket
for port in range(5443, 5543):
    try:
        socket.create_server(("127.0.0.1", port)).close()
        print(port)
        break
    except OSError:
        pass')
/usr/bin/python3 "$ROOT/tools/bridge.py" "tcp:127.0.0.1:$PORT" "unix:$BRIDGE_DIR/console.sock" &
BRIDGE_PID=$!
trap 'kill $BRIDGE_PID 2>/dev/null; rm -rf "$BRIDGE_DIR"' EXIT
export SKYLOFT_DEMO_BRIDGE=$BRIDGE_DIR/console.sock
export SKYLOFT_DEMO_ADDRESS="https://localhost:$PORT/ (from another computer: ssh -L $PORT:localhost:$PORT THIS-MACHINE)"
SANDBOX_OVERLAYS=$PACKAGE_OVERLAYS "$ROOT/tests/sandbox/sandbox.sh" \
    "$ROOT/tools/demo-steps.sh" "$ROOT" "$DIR" "$DEB"
