#!/bin/bash
# Inside the test sandbox: the console as the NAS runs it, against the fake
# of the service, for the API and browser tests and for trying it by hand.
#   - the built programs installed in the application directory (the
#     controller, its service module, the real daemon, skyloft_web) and the
#     pages of web/assets in its web folder;
#   - PAM through pam_wrapper's pam_matrix: every sandbox user signs in
#     with the password "<name>-pw" (alice-pw, bob-pw, ...);
#   - the admin group "nasadmins" holding alice (etc/web.json names it);
#   - a self-signed certificate for localhost;
#   - the fake of the service, its control API on 127.0.0.1;
#   - skyloft_web on https://localhost:5443/ (the default redirect address
#     of the build points at its /oauth/callback).
# Then it runs COMMAND with these in its environment and exits with its
# status, or, without one, prints them and waits (Ctrl-C ends it all):
#   SKYTEST_CONSOLE_URL    https://localhost:5443
#   SKYTEST_CONSOLE_CERT   the console's certificate (PEM)
#   SKYTEST_FAKE_CONTROL   http://127.0.0.1:PORT, the fake's control API
#   SKYTEST_CONSOLE_PID    the monitor's process id
# SKYTEST_CLIENT_TIMEOUT sets the console's client timeout (seconds).
#
# Usage: tests/sandbox/sandbox.sh tests/web/console.sh BUILD_DIR [COMMAND [ARG...]]
set -euo pipefail

if [ "${SKYLOFT_SANDBOX:-}" != 1 ]; then
    echo "console.sh: run it through tests/sandbox/sandbox.sh" >&2
    exit 2
fi
[ $# -ge 1 ] || { echo "usage: console.sh BUILD_DIR [COMMAND...]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
shift
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
APP=$(sed -n 's/^#define SKYLOFT_APP_DIR *"\(.*\)"/\1/p' "$BUILD/generated/skyloft_config_app/app_config.h")
STATE=$SANDBOX_DIR/console
mkdir -p "$STATE"
# pam_wrapper keeps its copy of the PAM configuration in /tmp/pam.X (one
# character X), and every process that inherits it makes and removes one
# there: the machine's /tmp, shared by every sandbox, would let parallel
# tests take each other's away. A source or build folder below the
# machine's /tmp stays where it is.
mkdir -p "$SANDBOX_DIR/machine-tmp"
mount --bind /tmp "$SANDBOX_DIR/machine-tmp"
mount -t tmpfs -o mode=1777 console-tmp /tmp
for dir in "$SRC" "$BUILD"; do
    case $dir in
        /tmp/*)
            mkdir -p "$dir"
            mount --bind "$SANDBOX_DIR/machine-tmp/${dir#/tmp/}" "$dir"
            ;;
    esac
done

install -d -m 0755 "$APP/bin" "$APP/sbin" "$APP/etc" "$APP/web"
install -m 0755 "$BUILD/ctl/skyloft_ctl" "$BUILD/daemon/dropboxd" "$APP/bin/"
install -m 0644 "$BUILD/ctl/skyloft_service.so" "$APP/bin/"
install -m 0755 "$BUILD/web/skyloft_web" "$APP/sbin/"
if [ -d "$SRC/web/assets" ]; then
    cp -r "$SRC/web/assets/." "$APP/web/"
fi
[ -e "$APP/web/index.html" ] || echo '<!DOCTYPE html><title>skyloft</title><p>My sync</p>' >"$APP/web/index.html"
chmod -R a+rX,go-w "$APP/web"

# Passwords for pam_matrix: "user:password:service".
: >"$STATE/passdb"
for entry in $SANDBOX_USERS nohome:2099; do
    name=${entry%%:*}
    echo "$name:$name-pw:skyloft" >>"$STATE/passdb"
done
echo "root:root-pw:skyloft" >>"$STATE/passdb"
mkdir -p "$STATE/pam.d"
PAMW=$(pkg-config --variable=modules pam_wrapper 2>/dev/null || true)
PAMW=${PAMW:-/usr/lib/x86_64-linux-gnu/pam_wrapper}
matrix=$PAMW/pam_matrix.so
for kind in auth account password session; do
    echo "$kind required $matrix passdb=$STATE/passdb"
done >"$STATE/pam.d/skyloft"
# Any other service gets nothing from the same table.
cp "$STATE/pam.d/skyloft" "$STATE/pam.d/other"

echo "nasadmins:x:2200:alice" >>"$SANDBOX_DIR/group"

openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 -days 3 \
    -keyout "$STATE/web-key.pem" -out "$STATE/web-cert.pem" -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
chmod 0600 "$STATE/web-key.pem"
cat >"$STATE/web.json" <<JSON
{"listen": "0.0.0.0:5443", "certificate": "$STATE/web-cert.pem", "key": "$STATE/web-key.pem",
 "admin_group": "nasadmins", "session_idle": 1800, "client_timeout": ${SKYTEST_CLIENT_TIMEOUT:-15}}
JSON

/usr/bin/python3 "$SRC/tests/fakes/fake_dropbox/fake_dropbox.py" --state-dir "$STATE/fake" \
    >"$STATE/fake.out" 2>"$STATE/fake.err" &
FAKE_PID=$!

# A sanitizer build wants its runtime loaded first, and pam_wrapper's deep
# binding off.
preload=$(dirname "$PAMW")/libpam_wrapper.so
asan=$(ldd "$APP/sbin/skyloft_web" | awk '/libasan/ {print $3}')
[ -n "$asan" ] && preload="$asan $preload"
LD_PRELOAD=$preload PAM_WRAPPER_DISABLE_DEEPBIND=${asan:+1} \
PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$STATE/pam.d" \
    "$APP/sbin/skyloft_web" "$STATE/web.json" 2>"$STATE/console.err" &
WEB_PID=$!

for _ in $(seq 1 600); do
    [ -s "$STATE/fake/ready.json" ] && break
    sleep 0.05
done
for _ in $(seq 1 600); do
    curl -ks -o /dev/null https://localhost:5443/ && break
    kill -0 "$WEB_PID" 2>/dev/null || { cat "$STATE/console.err" >&2; exit 1; }
    sleep 0.05
done
CONTROL_PORT=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_port"])' \
    "$STATE/fake/ready.json")

export SKYTEST_CONSOLE_URL=https://localhost:5443
export SKYTEST_CONSOLE_CERT=$STATE/web-cert.pem
export SKYTEST_FAKE_CONTROL=http://127.0.0.1:$CONTROL_PORT
export SKYTEST_CONSOLE_PID=$WEB_PID
export SKYTEST_CONSOLE_STATE=$STATE

if [ $# -eq 0 ]; then
    echo "SKYTEST_CONSOLE_URL=$SKYTEST_CONSOLE_URL"
    echo "SKYTEST_CONSOLE_CERT=$SKYTEST_CONSOLE_CERT"
    echo "SKYTEST_FAKE_CONTROL=$SKYTEST_FAKE_CONTROL"
    echo "users: alice (admin) bob carol dave erin mallory, password <name>-pw"
    wait "$WEB_PID"
    exit $?
fi
status=0
"$@" || status=$?
kill "$WEB_PID" "$FAKE_PID" 2>/dev/null || true
if [ "$status" != 0 ]; then
    echo "--- the console's diagnostics" >&2
    grep -v 'no default config' "$STATE/console.err" >&2 || true
fi
exit $status
