# Shared by the set-up-and-go commands: installs what is missing and builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc)

# file: CPack reads the binaries' types with it to compute the package's
# dependencies.
PACKAGES="build-essential cmake pkg-config libcurl4-openssl-dev libjson-c-dev libssl-dev
libgtest-dev googletest clang libclang-rt-dev openssl curl ca-certificates util-linux iproute2 dpkg
python3 procps libsqlite3-dev libutf8proc-dev file
libmicrohttpd-dev libpam0g-dev libpam-wrapper
chromium chromium-driver python3-selenium"

require_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "run as root: the tests start programs as NAS users inside private namespaces" >&2
        exit 2
    fi
}

install_missing() {
    local missing=""
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -x /sbin/start-stop-daemon ] || missing="$missing dpkg"
    if [ -n "$missing" ]; then
        echo "installing:$missing"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
    fi
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# Sanitizer reports end the run with a failure.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=exitcode=23
