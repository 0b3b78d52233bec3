#!/usr/bin/env bash
# Installs what is missing, builds the tree twice and runs the tests in both:
#  - build/ with AddressSanitizer and UndefinedBehaviorSanitizer: every test (unit, end-to-end
#    against the local test servers, desktop program under Xvfb);
#  - build-tsan/ with ThreadSanitizer: the unit and end-to-end tests.
# A sanitizer report in our code fails the run. Extra arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_TEST_BUILD_DIR:-build}
TSAN_BUILD=${VYN_TSAN_BUILD_DIR:-build-tsan}
JOBS=${VYN_TEST_JOBS:-$(nproc)}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=ON "${LAUNCHER[@]}" >/dev/null
# The thread build needs neither the desktop program (its tests are not run there) nor the
# benchmarks.
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=thread \
  -DVYN_BUILD_CLIENT=OFF -DVYN_BUILD_BENCH=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
cmake --build "$TSAN_BUILD" -j "$JOBS"

# intercept_tls_get_addr=0: the leak checker's walk over the thread-local blocks of unloaded
# components crashes now and then at exit (a sanitizer fault, not ours); without the
# interception it skips those blocks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# A report makes the program exit with 66 at its end, which fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "$@") || status=1
echo "== ThreadSanitizer: unit and end-to-end tests"
(cd "$TSAN_BUILD" && ctest --output-on-failure -j "$JOBS" -L 'unit|e2e' "$@") || status=1
exit $status
