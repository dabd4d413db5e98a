#!/bin/bash
# Installs what is missing, builds, and runs the whole test suite twice:
# plainly, and under AddressSanitizer and UndefinedBehaviorSanitizer.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
install_missing

status=0
for variant in plain asan; do
    dir="$ROOT/build/$variant"
    opts=()
    [ "$variant" = asan ] && opts=(-DSKYLOFT_SANITIZE=ON)
    echo "== $variant: build"
    build "$dir" "${opts[@]}"
    echo "== $variant: test"
    (cd "$dir" && ctest -j $((JOBS * 2)) --output-on-failure --timeout 600) || status=1
done
exit $status
