#!/bin/bash
# Runs a command as root inside private mount, network and process-id
# namespaces that look like a NAS with the application installed:
#   - loopback only;
#   - its own process ids: whatever the command leaves running (daemons,
#     fakes) ends with it;
#   - test users (uid >= 2000) in bind-mounted passwd and group files;
#   - a private /home with their home folders;
#   - /usr/local as an overlay whose changes vanish with the namespace, with
#     the application directory and an empty user list;
#   - a private /run (lock directory, scratch space);
#   - on request, further folders as throw-away overlays (SANDBOX_OVERLAYS).
# Hooks in hooks.d/*.sh are sourced in name order just before the command
# (the service fake, the stand-in daemon, ...). Nothing outside the
# namespaces is changed.
#
# Usage: sandbox.sh COMMAND [ARG...]
set -euo pipefail

if [ "${SKYLOFT_SANDBOX:-}" != "1" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "sandbox.sh: must run as root" >&2
        exit 2
    fi
    export SKYLOFT_SANDBOX=1
    exec unshare --mount --net --pid --mount-proc --propagation private --fork -- "$0" "$@"
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
APP_DIR=${SKYLOFT_APP_DIR:-/usr/local/Wharfbay/skyloftDropbox}
export SANDBOX_DIR=/run/skyloft-sandbox

mount -t tmpfs -o mode=0755 sandbox-run /run
mkdir -p /run/lock "$SANDBOX_DIR"
chmod 1777 /run/lock
ip link set lo up

# Test users: name uid, each with its own group; all in "nasusers".
SANDBOX_USERS="alice:2001 bob:2002 carol:2003 dave:2004 erin:2005 mallory:2006"
export SANDBOX_USERS
cp /etc/passwd "$SANDBOX_DIR/passwd"
cp /etc/group "$SANDBOX_DIR/group"
members=""
for entry in $SANDBOX_USERS; do
    name=${entry%%:*}; uid=${entry##*:}
    echo "$name:x:$uid:$uid:test user:/home/$name:/bin/sh" >>"$SANDBOX_DIR/passwd"
    echo "$name:x:$uid:" >>"$SANDBOX_DIR/group"
    members="$members${members:+,}$name"
done
# A user with an account but no home folder.
echo "nohome:x:2099:2099:test user:/home/nohome:/bin/sh" >>"$SANDBOX_DIR/passwd"
echo "nohome:x:2099:" >>"$SANDBOX_DIR/group"
echo "nasusers:x:2100:$members" >>"$SANDBOX_DIR/group"
mount --bind "$SANDBOX_DIR/passwd" /etc/passwd
mount --bind "$SANDBOX_DIR/group" /etc/group

mount -t tmpfs -o mode=0755 sandbox-home /home
for entry in $SANDBOX_USERS; do
    name=${entry%%:*}; uid=${entry##*:}
    install -d -m 0755 -o "$uid" -g "$uid" "/home/$name"
done

mkdir -p "$SANDBOX_DIR/local.upper" "$SANDBOX_DIR/local.work"
mount -t overlay sandbox-local \
    -o "lowerdir=/usr/local,upperdir=$SANDBOX_DIR/local.upper,workdir=$SANDBOX_DIR/local.work" /usr/local
install -d -m 0755 "$APP_DIR/bin" "$APP_DIR/etc"
echo '{"user": []}' >"$APP_DIR/etc/userlist.json"

# Further folders the command may change (SANDBOX_OVERLAYS, separated by
# blanks), each a throw-away overlay like /usr/local; what changed in one
# is left in $SANDBOX_DIR/overlay/<folder>/upper.
for dir in ${SANDBOX_OVERLAYS:-}; do
    real=$(readlink -e "$dir") || { echo "sandbox.sh: no folder $dir to overlay" >&2; exit 2; }
    mkdir -p "$SANDBOX_DIR/overlay$real/upper" "$SANDBOX_DIR/overlay$real/work"
    mount -t overlay sandbox-overlay \
        -o "lowerdir=$real,upperdir=$SANDBOX_DIR/overlay$real/upper,workdir=$SANDBOX_DIR/overlay$real/work" "$real"
done

export TMPDIR="$SANDBOX_DIR/tmp"
mkdir -p -m 1777 "$TMPDIR"

for hook in "$HERE"/hooks.d/*.sh; do
    [ -e "$hook" ] || continue
    # shellcheck disable=SC1090
    . "$hook"
done

# This shell stays process 1 of the namespace: it reaps orphans, and when it
# exits the kernel ends everything left in the namespace.
"$@"
