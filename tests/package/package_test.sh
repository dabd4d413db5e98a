#!/bin/bash
# The Debian package: built from BUILD_DIR, its files and fields checked,
# lintian run on it, then installed, used, removed and purged inside the
# sandbox (install_test.sh), with the package database and every folder
# the package writes as throw-away overlays.
#
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "$1" && pwd)
# shellcheck source=sandbox_services.sh
. "$HERE/sandbox_services.sh"

if ! command -v lintian >/dev/null; then
    echo "installing: lintian"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian >/dev/null
fi

DEB=$("$ROOT/tools/package.sh" "$BUILD")
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
app_of "$BUILD"
echo "== $DEB"
dpkg-deb -c "$DEB"
dpkg-deb -I "$DEB"

contents=$(dpkg-deb -c "$DEB")
expected_files="./etc/pam.d/skyloft
./lib/systemd/system/plinth-recycled.service
./lib/systemd/system/skyloft-budget.service
./lib/systemd/system/skyloft-web.service
./lib/systemd/system/skyloft.service
.$APP/bin/dropboxd
.$APP/bin/skyloft_ctl
.$APP/bin/skyloft_service.so
.$APP/sbin/plinth_recycled
.$APP/sbin/skyloft_budgetd
.$APP/sbin/skyloft_web
./usr/share/doc/skyloft/README.md
./usr/share/doc/skyloft/changelog.gz
./usr/share/doc/skyloft/copyright
./usr/share/lintian/overrides/skyloft"
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$contents" | grep -v "^\.$APP/web/" | sort)
check "the package holds exactly its programs, units and documents" test "$files" = "$expected_files"
pages=$(awk '$1 !~ /^d/ {print $6}' <<<"$contents" | sed -n "s|^\.$APP/web/||p" | sort)
source_pages=$(cd "$ROOT/web/assets" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "the console's pages are those of web/assets" test "$pages" = "$source_pages"
check "the PAM service file is a conffile" bash -c "dpkg-deb -I '$DEB' conffiles | grep -qx /etc/pam.d/skyloft"
check "etc/ is an empty folder of the package" grep -q " .$APP/etc/\$" <<<"$contents"
check "nothing is owned by anyone but root" test -z "$(awk '$2 != "root/root"' <<<"$contents")"
check "nothing is writable by group or others" test -z "$(awk 'substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' <<<"$contents")"

field() { dpkg-deb -f "$DEB" "$1"; }
check "package name" test "$(field Package)" = skyloft
check "version from the project" test "$(field Version)" = "$VERSION"
for lib in libc6 libcurl4 libjson-c5 libssl3 libsqlite3-0 libutf8proc2; do
    check "dependency on $lib from the binaries" grep -Eq "(^|, )$lib( |,|$)" <<<"$(field Depends)"
done
for script in postinst prerm postrm; do
    check "maintainer script $script" bash -c "dpkg-deb -I '$DEB' $script | head -1 | grep -q '^#!/bin/sh'"
done

echo "== lintian"
lint=$(lintian --show-overrides "$DEB" 2>&1 | grep -v 'running with root privileges' || true)
echo "$lint"
check "lintian reports no error" test -z "$(grep '^E:' <<<"$lint")"
check "only the usr/local errors are overridden" \
    test -z "$(grep '^O:' <<<"$lint" | grep -Ev '^O: skyloft: (dir|file)-in-usr-local ')"

echo "== the units' exposure"
if command -v systemd-analyze >/dev/null; then
    units=$(mktemp -d)
    dpkg-deb -x "$DEB" "$units"
    for rated in plinth-recycled.service:30 skyloft.service:60; do
        unit=${rated%:*} limit=${rated#*:}
        systemd-analyze security --offline=yes "$units/lib/systemd/system/$unit" 2>/dev/null | tail -1
        # Its threshold is in tenths of the exposure it prints.
        check "systemd-analyze rates $unit $((limit / 10)).$((limit % 10)) or safer" bash -c \
            "systemd-analyze security --offline=yes --threshold=$limit '$units/lib/systemd/system/$unit' >/dev/null 2>&1"
    done
    rm -rf "$units"
fi

echo "== install, use, remove and purge inside the sandbox"
SANDBOX_OVERLAYS=$PACKAGE_OVERLAYS "$ROOT/tests/sandbox/sandbox.sh" "$HERE/install_test.sh" "$DEB" "$BUILD" "$ROOT" || failures=$((failures + 1))

echo "package: $passes passed, $failures failed"
[ "$failures" = 0 ]
