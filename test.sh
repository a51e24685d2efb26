#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite: the normal build and clang-tidy
# over its sources, then the Debian packages, the AddressSanitizer+UndefinedBehaviorSanitizer and
# ThreadSanitizer builds, then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup-debian.sh

jobs=$(nproc)
# The CI's builds fail on any compiler warning; a plain scripts/build.sh does not.
werror=-DVELMORA_WARNINGS_AS_ERRORS=ON
run_suite() {
    local dir=$1
    shift
    echo "=== $dir: build"
    scripts/build.sh "$dir" "$@"
    echo "=== $dir: test"
    (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 300)
}

run_suite build -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=ON "$werror"

echo "=== clang-tidy"
scripts/clang-tidy.sh build

echo "=== Debian packages: build and check"
# With the plain build's compiler flags, whose objects the compiler cache holds now.
VELMORA_PACKAGE_FLAGS=project scripts/build-packages.sh build-packages build-packages/debs
tests/packaging/check-packages.sh build-packages/debs build-packages/check

run_suite build-asan -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=address -DVELMORA_BUILD_GUI=OFF \
    "$werror"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_suite build-tsan -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_GUI=OFF \
    "$werror"

if [ -x scripts/run-fuzzers.sh ]; then
    scripts/run-fuzzers.sh build-fuzz "${FUZZ_SECONDS:-30}"
fi
echo "=== all test stages passed"
