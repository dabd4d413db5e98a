#!/bin/bash
# Builds the Debian package: tools/package.sh [BUILD_DIR] (default
# build/plain). Prints the package's path.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dir=${1:-$ROOT/build/plain}
build "$dir" >&2
rm -f "$dir"/package/skyloft_*.deb
(cd "$dir" && cpack -G DEB -B "$dir/package" >/dev/null)
ls "$dir"/package/skyloft_*.deb
