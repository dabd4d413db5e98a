#!/bin/bash
# Inside the sandbox (package_test.sh starts it with the package database
# and the folders the package writes as overlays): cmake --install's
# layout, then the package installed on a machine without the
# application, its units, startall and stopall through them, the
# recycle-bin service, removal and purge, and what is left.
#
# Usage: install_test.sh DEB BUILD_DIR SOURCE_DIR
set -uo pipefail
DEB=$1
BUILD=$2
ROOT=$3
# shellcheck source=sandbox_services.sh
. "$(dirname "${BASH_SOURCE[0]}")/sandbox_services.sh"
app_of "$BUILD"
WANTS=/etc/systemd/system/multi-user.target.wants
owned_by_root_closed_to_others() {
    test -z "$(find "$1" ! -user root -o -perm /022 ! -type l)"
}
# Everything the package may have written, to compare after the purge.
snapshot() {
    find /usr/local /etc/systemd /lib/systemd /usr/share/doc /usr/share/lintian /var/lib/systemd \
        -printf '%p %y %m %u %l\n' 2>/dev/null | sort
}

echo "-- cmake --install"
install_app "$BUILD"
for f in bin/skyloft_ctl bin/dropboxd bin/skyloft_service.so sbin/plinth_recycled sbin/skyloft_web sbin/skyloft_budgetd; do
    check "cmake --install puts $f in place" test -f "$APP/$f"
done
check "cmake --install makes an empty etc/" test -d "$APP/etc" -a -z "$(ls -A "$APP/etc")"
check "what cmake --install lays out is root's and closed to others" owned_by_root_closed_to_others "$APP"
check "the controller finds its service module where it is installed" \
    bash -c "! '$CTL' disable_access_token x 2>&1 | grep -q dlopen"
fresh_machine

echo "-- dpkg --install"
before=$(snapshot)
check "the package installs" install_package "$DEB"
check "the user list is made, empty" test "$(tr -d ' \n' <"$APP/etc/userlist.json")" = '{"user":[]}'
check "what the package installs is root's and closed to others" owned_by_root_closed_to_others "$APP"
for unit in skyloft.service skyloft-web.service plinth-recycled.service skyloft-budget.service; do
    check "$unit is installed" test -f "$UNITS/$unit"
    check "$unit is enabled" test "$(readlink "$WANTS/$unit")" = "$UNITS/$unit"
    for key in ExecStart ExecStop; do
        cmd=$(unit_line "$unit" "$key")
        [ -n "$cmd" ] && check "$unit's $key runs an installed program" test -x "${cmd%% *}"
    done
done
check "skyloft.service is a oneshot that stays active" \
    test "$(unit_line skyloft.service Type) $(unit_line skyloft.service RemainAfterExit)" = "oneshot yes"
check "skyloft.service starts and stops all daemons" \
    test "$(unit_line skyloft.service ExecStart) | $(unit_line skyloft.service ExecStop)" = "$CTL startall | $CTL stopall"

check "skyloft.service requires the recycle-bin service" \
    test "$(unit_line skyloft.service Requires)" = plinth-recycled.service
check "the recycle-bin service is up before users can log in" \
    test "$(unit_line plinth-recycled.service Before)" = systemd-user-sessions.service

echo "-- the console, started as its unit starts it"
check "the PAM service file is installed" grep -q common-auth /etc/pam.d/skyloft
check "a certificate is made on the first install" test -s "$APP/etc/web-cert.pem"
check "its key is root's alone" test "$(stat -c '%a %U' "$APP/etc/web-key.pem")" = "600 root"
check "the console's system user is there" getent passwd skyloft-web
$(unit_line skyloft-web.service ExecStart) 2>/dev/null &
web_pid=$!
console_answers() {
    test "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$APP/etc/web-cert.pem" https://localhost:5443/api/me)" = 401
}
check "the console answers over HTTPS with the made certificate" wait_for 10 console_answers
worker=$(pgrep -P "$web_pid" -x skyloft_web || true)
check "its worker runs as skyloft-web" test "$(stat -c %U "/proc/$worker" 2>/dev/null)" = skyloft-web
kill "$web_pid" 2>/dev/null
wait "$web_pid" 2>/dev/null

echo "-- the recycle-bin service, started by the installation where systemd does not run"
check "the recycle-bin service answers" wait_for 5 eval 'ask_recycle_bin alice / >/dev/null 2>&1'
recycled=$(cat /run/plinth_recycled.pid 2>/dev/null)
check "it runs the program of its unit, as root" \
    test "$(readlink "/proc/$recycled/exe") $(stat -c %U "/proc/$recycled")" = "$(unit_line plinth-recycled.service ExecStart) root"
echo doomed >/home/alice/doomed.txt
chown alice:alice /home/alice/doomed.txt
check "a user's file goes into the home's #recycle" test "$(ask_recycle_bin alice /home/alice/doomed.txt)" = 0
check "the recycled file is there, still the user's" test "$(stat -c %U /home/alice/#recycle/doomed.txt)" = alice

echo "-- the budget service, started by the package where systemd does not run"
check "the budget service runs as root" test "$(stat -c %U "/proc/$(pgrep -xo skyloft_budgetd)" 2>/dev/null)" = root
check "its socket is in a folder of root's that nobody else may write" \
    test "$(stat -c '%U %a' "$(dirname "$BUDGET_SOCKET")")" = "root 755" -a -S "$BUDGET_SOCKET"
check "the daemons start after it and want it" \
    test "$(unit_line skyloft.service Wants | grep -c skyloft-budget.service)" = 1

echo "-- a user logs in; startall and stopall as the unit runs them"
check "the fake of the service is ready" start_fake
account=$(control /accounts '{"display_name": "Alice", "email": "alice@example.com"}' | member account_id)
code=$(control "/accounts/$account/codes" '{"offline": true}' | member code)
check "enable" "$CTL" enable alice
check "login, through the installed service module" "$CTL" login alice "$code"
check "the token is stored in the user's home" test -s /home/alice/.skyloft-dropbox/access_token.json
$(unit_line skyloft.service ExecStart) 2>/dev/null
sleep 0.3
pid=$(daemon_pid alice)
check "startall runs the installed dropboxd" test -n "$pid"
check "the daemon runs as its user" test "$(stat -c %U "/proc/$pid" 2>/dev/null)" = alice
$(unit_line skyloft.service ExecStop) 2>/dev/null
check "stopall stops it" wait_gone alice

echo "-- dpkg --remove"
"$CTL" startall 2>/dev/null
sleep 0.3
check "a daemon runs before the removal" test -n "$(daemon_pid alice)"
check "the package is removed" dpkg --remove skyloft
check "removal stops the daemons first" wait_gone alice
check "removal stops the recycle-bin service" bash -c "! kill -0 $recycled 2>/dev/null"
check "removal stops the budget service" wait_for 5 bash -c '! pgrep -x skyloft_budgetd >/dev/null'
check "removal takes the programs" test ! -e "$CTL" -a ! -e "$APP/bin/dropboxd"
check "removal takes the units" test ! -e "$UNITS/skyloft.service" -a ! -e "$UNITS/plinth-recycled.service"
check "removal keeps the user list" grep -q alice "$APP/etc/userlist.json"

echo "-- dpkg --purge"
check "the package is purged" dpkg --purge skyloft
check "purge takes the application directory" test ! -e "$APP"
after=$(snapshot)
check "nothing of the package is left" test "$before" = "$after"
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") >&2
check "purge takes the PAM service file" test ! -e /etc/pam.d/skyloft
check "the user's token stays" test -s /home/alice/.skyloft-dropbox/access_token.json
check "the user's recycle bin stays" test -f /home/alice/#recycle/doomed.txt
check "dpkg no longer knows the package" bash -c "! dpkg-query -W skyloft >/dev/null 2>&1"

stop_services
echo "install: $passes passed, $failures failed"
[ "$failures" = 0 ]
