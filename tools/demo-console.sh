#!/bin/bash
# The demo's last part, inside the console fixture (tests/web/console.sh):
# bob's account connected and his sync started, a few files on both
# sides, then the console's address. Run by a person (a terminal), it waits
# for Enter so the pages can be tried in a browser; otherwise it ends once
# the console has shown bob's state.
#
# Usage: console.sh BUILD demo-console.sh   (SKYLOFT_DEMO_BRIDGE: the UNIX
# socket through which demo.sh lets the machine's browsers in)
set -uo pipefail
APP=/usr/local/Wharfbay/skyloftDropbox
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PY=/usr/bin/python3
U=bob

fail() {
    echo "FAIL: $*" >&2
    "$APP/bin/skyloft_ctl" stopall >/dev/null 2>&1
    exit 1
}
control() {
    curl -s -m 10 -X POST -H 'Content-Type: application/json' -d "$2" "$SKYTEST_FAKE_CONTROL$1"
}
member() { $PY -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

ACCOUNT=$(control /accounts '{"display_name": "Bob Demo", "email": "bob@example.com"}' | member account_id) ||
    fail "the fake made no account"
control "/accounts/$ACCOUNT/space" '{"used": 805306368}' >/dev/null
for f in Photos/beach.jpg Photos/hills.jpg Documents/budget.ods; do
    control "/accounts/$ACCOUNT/files" "{\"path\": \"/$f\", \"content\": \"demo $f\"}" >/dev/null
done
CODE=$(control "/accounts/$ACCOUNT/codes" '{"offline": true}' | member code) || fail "the fake gave no code"
# alice's sync of the demo's first part belongs to a fake that is gone.
"$APP/bin/skyloft_ctl" disable alice 2>/dev/null
"$APP/bin/skyloft_ctl" enable $U 2>/dev/null || fail "enable"
"$APP/bin/skyloft_ctl" login $U "$CODE" >/dev/null 2>&1 || fail "login"
"$APP/bin/skyloft_ctl" startall 2>/dev/null || fail "startall"
setpriv --reuid=$U --regid=$U --init-groups sh -c \
    "mkdir -p /home/$U/skyloft-dropbox && echo 'written on the NAS' >/home/$U/skyloft-dropbox/notes.txt"

# What the page shows, read as the page reads it.
JAR=$(mktemp)
curl -sk -c "$JAR" -H 'Content-Type: application/json' -d "{\"user\": \"$U\", \"password\": \"$U-pw\"}" \
    "$SKYTEST_CONSOLE_URL/api/session" >/dev/null || fail "the console does not sign $U in"
state() { curl -sk -b "$JAR" "$SKYTEST_CONSOLE_URL/api/status" | $PY -c 'import json, sys; print(json.load(sys.stdin).get("state"))'; }
for _ in $(seq 1 100); do
    [ "$(state)" = Idle ] && break
    sleep 0.2
done
[ "$(state)" = Idle ] || fail "the console does not show $U's sync up to date (state: $(state))"
echo "ok: the console shows $U's sync: Idle, his account connected"

if [ -n "${SKYLOFT_DEMO_BRIDGE:-}" ]; then
    $PY "$HERE/bridge.py" "unix:$SKYLOFT_DEMO_BRIDGE" tcp:127.0.0.1:5443 &
fi
if [ -t 0 ]; then
    echo
    echo "The web console: ${SKYLOFT_DEMO_ADDRESS:-$SKYTEST_CONSOLE_URL/}"
    echo "  sign in as bob (password bob-pw) to see his sync, or as alice (alice-pw), the administrator;"
    echo "  the certificate is the console's own, so the browser asks you to accept it once."
    read -r -p "Press Enter to end the demo. " _
fi
"$APP/bin/skyloft_ctl" stopall >/dev/null 2>&1
exit 0
