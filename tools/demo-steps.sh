#!/bin/bash
# The demo's steps, run inside the sandbox by demo.sh (the package
# database and the folders the package writes are overlays there): the
# package installed (which starts the recycle-bin service where systemd
# does not run), the fake of the service started, then one user's sync carried out for
# real, both ways. Each step prints "ok: ..." with what it proved, or
# "FAIL: ..." and the demo ends with status 1.
#
# Usage: demo-steps.sh SOURCE_DIR BUILD_DIR DEB
set -uo pipefail
ROOT=$1
BUILD=$2
DEB=$3
# shellcheck source=../tests/package/sandbox_services.sh
. "$ROOT/tests/package/sandbox_services.sh"
app_of "$BUILD"

U=alice
HOME_U=/home/$U
CONF=$HOME_U/.skyloft-dropbox
SYNC=$HOME_U/skyloft-dropbox
START=$SECONDS

ok() { echo "ok: $* [${SECONDS}s]"; }
fail() {
    echo "FAIL: $*" >&2
    # The daemon's log never holds a token.
    if [ -s "$CONF/skyloft_dropbox.log" ]; then
        echo "-- the daemon's log, last lines:" >&2
        tail -n 15 "$CONF/skyloft_dropbox.log" >&2
    fi
    "$CTL" stopall >/dev/null 2>&1
    stop_services
    exit 1
}
say() { echo; echo "\$ $*"; }
# ctl ARG...: the controller, its diagnostics kept out of the demo's output.
ctl() { "$CTL" "$@" 2>>"$SANDBOX_DIR/ctl.err"; }
as_user() { setpriv --reuid="$U" --regid="$U" --init-groups "$@"; }

echo "-- install the package (inside the sandbox: its package database and folders are throw-away)"
echo "\$ dpkg --install $(basename "$DEB")"
install_package "$DEB" || fail "dpkg --install"
for f in bin/skyloft_ctl bin/skyloft_service.so bin/dropboxd sbin/plinth_recycled; do
    [ -f "$APP/$f" ] || fail "the package left out $f"
done
for unit in skyloft.service plinth-recycled.service; do
    [ -f "$UNITS/$unit" ] || fail "the package left out $unit"
done
ok "installed: $APP/{bin/skyloft_ctl,bin/skyloft_service.so,bin/dropboxd,sbin/plinth_recycled}, etc/userlist.json, the units skyloft.service and plinth-recycled.service"

echo "-- the platform's recycle-bin service, started by the installation (no systemd here)"
wait_for 5 eval 'ask_recycle_bin alice / >/dev/null 2>&1' || fail "the recycle-bin service does not answer"
ok "plinth_recycled answers on its socket, root's, pid $(cat /run/plinth_recycled.pid)"

echo "-- the fake of the service, on the service's host names"
start_fake || fail "the fake of the service is not ready"
ACCOUNT=$(control /accounts '{"display_name": "Alice Demo", "email": "alice@example.com"}' | member account_id) ||
    fail "the fake made no account"
ok "the fake serves HTTPS for the service; account $ACCOUNT made"

say skyloft_ctl enable $U
ctl enable $U || fail "enable"
grep -q "\"$U\"" "$APP/etc/userlist.json" || fail "enable: $U is not in the user list"
ok "$U is in etc/userlist.json: $(tr -d ' \n' <"$APP/etc/userlist.json")"

say skyloft_ctl loginurl
URL=$(ctl loginurl) || fail "loginurl"
echo "$URL"
case "$URL" in https://*) ;; *) fail "loginurl printed no address" ;; esac
ok "loginurl prints the address where the user signs in"

echo
echo "(the user signs in there, and the service sends an authorisation code to the redirect address)"
CODE=$(control "/accounts/$ACCOUNT/codes" '{"offline": true}' | member code) || fail "the fake gave no code"
say skyloft_ctl login $U "<code>"
ctl login $U "$CODE" >/dev/null || fail "login"
[ -s "$CONF/access_token.json" ] || fail "login stored no token"
ok "login exchanged the code; the token is stored, $(stat -c '%U %a' "$CONF/access_token.json"), in $CONF/access_token.json (not shown)"

echo
echo "-- settings: deletions on the service side are carried into the folder"
# No sub-command writes settings (the user does, through the NAS): the
# user's own file, every member the settings need, delete_local on.
SETTINGS='{"local_root": "/homes/'$U'/skyloft-dropbox", "size_limit": 0, "upload_limit": 0,
 "download_limit": 0, "upload": true, "download": true, "delete_remote": true, "delete_local": true,
 "version": 2, "filter_extname": [], "user_def_extname": [], "filter_path": []}'
printf '%s\n' "$SETTINGS" | as_user sh -c "umask 077 && cat >'$CONF/setting.json'" || fail "writing setting.json"
echo "\$ cat $CONF/setting.json   (written by $U)"
cat "$CONF/setting.json"
SHOWN=$(ctl setconf $U) || fail "setconf cannot read the settings back"
echo "$SHOWN" | $PY -c 'import json, sys; sys.exit(0 if json.load(sys.stdin)["delete_local"] is True else 1)' ||
    fail "setconf does not show delete_local on"
ok "skyloft_ctl setconf $U reads the settings back: delete_local is on"

say skyloft_ctl startall
ctl startall || fail "startall"
has_daemon() { [ -n "$(daemon_pid $U)" ]; }
wait_for 5 has_daemon
PID=$(daemon_pid $U)
[ -n "$PID" ] || fail "startall started no dropboxd for $U"
ok "dropboxd runs for $U as $(stat -c %U "/proc/$PID"), pid $PID"
state() { ctl status $U status | $PY -c 'import json, sys; print(json.load(sys.stdin)["state"])' 2>/dev/null; }
is_idle() { [ "$(state)" = Idle ]; }
wait_for 20 is_idle || fail "the daemon's first pass did not end (state: $(state))"
ok "the first pass is done: the daemon says Idle; the sync folder $SYNC is there: $(stat -c '%U %a' "$SYNC")"

echo
echo "-- a file written into the sync folder reaches the service"
LOCAL_TEXT="written on the NAS at $(date -u +%FT%TZ)"
as_user sh -c "printf '%s\n' '$LOCAL_TEXT' >'$SYNC/from-nas.txt'" || fail "writing into the sync folder"
echo "\$ echo '$LOCAL_TEXT' > $SYNC/from-nas.txt   (as $U)"
remote_has() { [ "$(control_get "/accounts/$ACCOUNT/content?path=$1" 2>/dev/null)" = "$2" ]; }
t0=$SECONDS
# The daemon waits until a file has been left alone for ten seconds.
wait_for 30 remote_has /from-nas.txt "$LOCAL_TEXT" || fail "/from-nas.txt did not reach the service within 30 s"
ok "the service holds /from-nas.txt with the same text, $((SECONDS - t0)) s after the write (10 s of them the quiet time)"

echo
echo "-- a file made on the service side, as another device, reaches the folder"
REMOTE_TEXT="written on a phone"
control "/accounts/$ACCOUNT/files" "{\"path\": \"/from-phone.txt\", \"content\": \"$REMOTE_TEXT\"}" >/dev/null ||
    fail "the fake did not take /from-phone.txt"
echo "(another device of $U uploads /from-phone.txt)"
local_has() { [ "$(cat "$SYNC/$1" 2>/dev/null)" = "$2" ]; }
t0=$SECONDS
wait_for 20 local_has from-phone.txt "$REMOTE_TEXT" || fail "from-phone.txt did not reach the folder within 20 s"
ok "$SYNC/from-phone.txt holds the same text, $(stat -c '%U %a' "$SYNC/from-phone.txt"), $((SECONDS - t0)) s after the upload"

say skyloft_ctl status $U status
wait_for 20 is_idle || fail "the daemon did not come back to Idle (state: $(state))"
STATUS=$(ctl status $U status) || fail "status"
echo "$STATUS"
echo "$STATUS" | $PY -c 'import json, sys; d = json.load(sys.stdin); sys.exit(0 if d["state"] == "Idle" else 1)' ||
    fail "status did not print the daemon's JSON with its state"
ok "status prints the daemon's JSON: Idle"

echo
echo "-- a file deleted on the service side goes into the home's #recycle"
control "/accounts/$ACCOUNT/delete" '{"path": "/from-phone.txt"}' >/dev/null || fail "the fake did not delete"
echo "(another device of $U deletes /from-phone.txt)"
BIN="$HOME_U/#recycle/skyloft-dropbox/from-phone.txt"
recycled() { [ ! -e "$SYNC/from-phone.txt" ] && [ "$(cat "$BIN" 2>/dev/null)" = "$REMOTE_TEXT" ]; }
t0=$SECONDS
wait_for 20 recycled || fail "from-phone.txt did not move into $HOME_U/#recycle within 20 s"
ok "from-phone.txt left the sync folder and is in $BIN, $(stat -c %U "$BIN")'s, $((SECONDS - t0)) s after the deletion"

say skyloft_ctl stopall
ctl stopall || fail "stopall"
wait_gone $U || fail "stopall: dropboxd still runs"
ok "stopall: no dropboxd runs for $U"

stop_services

echo
echo "-- the web console, with the fake of the service, on https://localhost:5443 inside the sandbox"
"$ROOT/tests/web/console.sh" "$BUILD" "$ROOT/tools/demo-console.sh" || fail "the web console"
echo
echo "demo: every step passed in $((SECONDS - START)) s"
