# shellcheck shell=bash
# Sourced by the package test and the demo. Outside the sandbox: which
# folders to overlay for the package. Inside: the application installed
# (cmake --install, or the package), the fake of the service and the
# recycle-bin service started, each wait bounded.
#
# Needs ROOT (the source folder) and APP (the application directory).
PY=/usr/bin/python3
CONTROL_PORT=8799
UNITS=/lib/systemd/system

# The package database and every folder the package writes, for
# SANDBOX_OVERLAYS: dpkg inside the sandbox changes nothing outside.
# shellcheck disable=SC2034
PACKAGE_OVERLAYS="/var/lib /var/log /etc/systemd /etc/pam.d /lib/systemd /usr/share/doc /usr/share/lintian"

# app_of BUILD: APP, the application directory BUILD was configured for,
# CTL, its controller there, and BUDGET_SOCKET, the budget service's socket.
app_of() {
    APP=$(sed -n 's/^SKYLOFT_APP_DIR:PATH=//p' "$1/CMakeCache.txt")
    # shellcheck disable=SC2034
    BUDGET_SOCKET="$(sed -n 's/^SKYLOFT_BUDGET_SOCKET_DIR:PATH=//p' "$1/CMakeCache.txt")/socket"
    # shellcheck disable=SC2034
    CTL="$APP/bin/skyloft_ctl"
}

# check WHAT COMMAND...: one check of a test, counted in passes or failures;
# a failure is named and the test goes on, so one run reports them all.
failures=0
passes=0
check() {
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAIL: $what" >&2
        failures=$((failures + 1))
    fi
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the
# time is up.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# No application, and no platform folder of its own: the machine before
# anything is installed.
fresh_machine() {
    rm -rf "$APP"
    rmdir "$(dirname "$APP")" 2>/dev/null || true
}

# install_app BUILD: what cmake --install lays out, on a fresh machine.
install_app() {
    fresh_machine
    cmake --install "$1" >/dev/null
}

# daemon_pid USER: the pid of USER's running dropboxd, or nothing.
daemon_pid() {
    local pid
    pid=$(cat "/home/$1/.skyloft-dropbox/pid" 2>/dev/null) || return 0
    # Once the package is gone the program shows as deleted.
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        "$APP/bin/dropboxd" | "$APP/bin/dropboxd (deleted)") echo "$pid" ;;
    esac
}
no_daemon() { [ -z "$(daemon_pid "$1")" ]; }
# wait_gone USER: true once USER's daemon has ended (within 5 s).
wait_gone() { wait_for 5 no_daemon "$1"; }

# install_package DEB: the package installed on a fresh machine.
install_package() {
    fresh_machine
    dpkg --install "$1" >/dev/null
}

# unit_line UNIT KEY: the line KEY= of an installed unit, without the key.
unit_line() { sed -n "s/^$2=//p" "$UNITS/$1"; }

# ask_recycle_bin USER PATH: the recycle-bin service's reply to USER's
# request to recycle PATH.
ask_recycle_bin() {
    setpriv --reuid="$1" --regid="$1" --init-groups $PY -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect(b"\0QX_IPC_RECYBIND\0")
s.send(b"1" + sys.argv[1].encode())
print(s.recv(4096).decode())' "$2"
}

# start_fake: the fake of the service on the service's host names
# (FAKE_PID), its state in FAKE_DIR; false unless it is ready within 20 s.
start_fake() {
    FAKE_DIR="$SANDBOX_DIR/fake"
    mkdir -p "$FAKE_DIR"
    $PY "$ROOT/tests/fakes/fake_dropbox/fake_dropbox.py" --state-dir "$FAKE_DIR" \
        --control-port "$CONTROL_PORT" >"$FAKE_DIR/out.log" 2>&1 &
    FAKE_PID=$!
    wait_for 20 test -e "$FAKE_DIR/ready.json"
}

# control PATH JSON: a POST to the fake's control API, its answer.
control() {
    curl -s -m 10 -X POST -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$CONTROL_PORT$1"
}
# control_get PATH: a GET from the control API; fails unless 200.
control_get() { curl -sf -m 10 "http://127.0.0.1:$CONTROL_PORT$1"; }
# member KEY: one member of the JSON document on standard input.
member() { $PY -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# stop_services: the fake ended and reaped.
# (unquoted: a service never started adds no argument)
# shellcheck disable=SC2086
stop_services() {
    kill ${FAKE_PID:-} 2>/dev/null
    wait ${FAKE_PID:-} 2>/dev/null
    return 0
}
