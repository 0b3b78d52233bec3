#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (unit, end-to-end against the local test servers, desktop program under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_TEST_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# intercept_tls_get_addr=0: the leak checker's walk over the thread-local blocks of unloaded
# components crashes now and then at exit (a sanitizer fault, not ours); without the
# interception it skips those blocks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
