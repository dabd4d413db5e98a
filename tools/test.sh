#!/bin/bash
# Installs what is missing, builds, and runs the whole test suite twice:
# plainly, and under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the Debian package built from the plain build, linted, and installed,
# used and purged inside the sandbox; then a short run of every fuzz target
# (clang's libFuzzer); then a smoke run of the memory benchmarks (100,000
# files, ten users): their figures are printed, only a run that cannot
# finish fails.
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
echo "== package: build, lint, install, remove and purge in the sandbox"
"$ROOT/tests/package/package_test.sh" "$ROOT/build/plain" || status=1
echo "== fuzz: build"
cmake -S "$ROOT" -B "$ROOT/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DSKYLOFT_BENCH=OFF >/dev/null
cmake --build "$ROOT/build/fuzz" -j "$JOBS" --target dropbox_fuzzers
echo "== fuzz: smoke runs"
(cd "$ROOT/build/fuzz" && ctest -L fuzz --output-on-failure) || status=1
echo "== bench: smoke runs"
"$ROOT/tools/bench.sh" memory_bench --files 100000 || status=1
"$ROOT/tools/bench.sh" fifty_users_bench --quick || status=1
exit $status
