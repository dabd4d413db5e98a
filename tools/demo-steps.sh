#!/bin/bash
# The demo's steps, run inside the sandbox by demo.sh: the controller's main
# job for one user against the fake of the service and the stand-in daemon.
set -uo pipefail
ROOT=$1
BUILD=$2
CTL="$BUILD/ctl/skyloft_ctl"
APP=${SKYLOFT_APP_DIR:-/usr/local/Wharfbay/skyloftDropbox}
PY=/usr/bin/python3

step() {
    echo
    echo "\$ skyloft_ctl $*"
    "$CTL" "$@" 2>/dev/null
    echo "[exit status $?]"
}

json_member() { $PY -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# The fake of the service on the service's own host names, and the stand-in
# daemon as the application's daemon program.
FAKE_DIR="$SANDBOX_DIR/fake"
mkdir -p "$FAKE_DIR"
$PY "$ROOT/tests/fakes/fake_dropbox/fake_dropbox.py" --state-dir "$FAKE_DIR" --control-port 8799 \
    >"$FAKE_DIR/out.log" 2>&1 &
FAKE_PID=$!
trap 'kill $FAKE_PID 2>/dev/null' EXIT
for _ in $(seq 100); do [ -e "$FAKE_DIR/ready.json" ] && break; sleep 0.1; done
install -m 0755 "$BUILD/tests/fakes/standin_daemon/standin_dropboxd" "$APP/bin/dropboxd"
control() { curl -s -X POST -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:8799$1"; }
ACCOUNT=$(control /accounts '{"display_name": "Alice Demo", "email": "alice@example.com"}' | json_member account_id)

step enable alice
step check_enable alice
step check_enable carol
step loginurl
echo
echo "(the browser signs in and the service sends an authorisation code to the redirect address)"
CODE=$(control "/accounts/$ACCOUNT/codes" '{"offline": true}' | json_member code)
echo "\$ skyloft_ctl login alice <code>"
"$CTL" login alice "$CODE" 2>/dev/null
echo "[exit status $?]"
echo "token files: $(cd /home/alice/.skyloft-dropbox && ls -l access_token.json refresh_token.json | awk '{print $1, $3, $NF}' | tr '\n' ' ')"
step userinfo alice
step startall
sleep 0.3
step status alice sync
step stopall
step logout alice
step disable alice
echo
echo "userlist.json now holds:"
cat "$APP/etc/userlist.json"
echo
