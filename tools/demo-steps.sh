#!/bin/bash
# The demo's steps, run inside the sandbox by demo.sh.
set -uo pipefail
BUILD=$1
CTL="$BUILD/ctl/skyloft_ctl"

step() {
    echo
    echo "\$ skyloft_ctl $*"
    "$CTL" "$@"
    echo "[exit status $?]"
}

step enable alice
step enable bob
step check_enable alice
step check_enable carol
step disable bob
echo; echo "userlist.json now holds:"; cat "${SKYLOFT_APP_DIR:-/usr/local/Wharfbay/skyloftDropbox}/etc/userlist.json"; echo
step loginurl
