#!/usr/bin/env bash
# Installs what is missing, builds the tree twice and runs the tests in both:
#  - build/ with AddressSanitizer and UndefinedBehaviorSanitizer: every test (unit, end-to-end
#    against the local test servers, desktop program under Xvfb);
#  - build-tsan/ with ThreadSanitizer: the unit and end-to-end tests;
# and that the product sources changed since the last build without unity compile on their own.
# A sanitizer report in our code fails the run. Extra arguments go to both ctest runs.
# At the end it prints the wall and CPU time of each phase.
#
# The builds are unity builds at -O1 with line tables only (see CMakeLists.txt): CI must finish
# on a 2-core machine with no compiler cache. A developer with ccache still gets it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_TEST_BUILD_DIR:-build}
TSAN_BUILD=${VYN_TSAN_BUILD_DIR:-build-tsan}
CORES=$(nproc)
JOBS=${VYN_TEST_JOBS:-$CORES}
# Most end-to-end tests wait on servers and other processes: on a small machine two per core
# keep the cores busy. Builds stay at one job per core (memory).
if [ -z "${VYN_TEST_JOBS:-}" ] && [ "$CORES" -le 2 ]; then
  TEST_JOBS=$((CORES * 2))
else
  TEST_JOBS=$JOBS
fi
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

PHASES=$(mktemp)
trap 'rm -f "$PHASES"' EXIT
phase() { python3 scripts/phase.py "$PHASES" "$@"; }

# Units of up to 16 sources: the large libraries parse their headers half as often.
COMMON=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32
  "${LAUNCHER[@]}")
phase "configure (both)" -- bash -c '
  cmake -S . -B "$1" "${@:3}" -DVYN_SANITIZE=ON >/dev/null &&
  cmake -S . -B "$2" "${@:3}" -DVYN_SANITIZE=thread -DVYN_BUILD_CLIENT=OFF -DVYN_BUILD_BENCH=OFF >/dev/null
' configure "$BUILD" "$TSAN_BUILD" "${COMMON[@]}"
# The thread build needs neither the desktop program nor the benchmarks, and of the rest only
# what its tests run: the programs of the unit and end-to-end tests that start threads (a program
# of one thread, labelled nothreads, gives ThreadSanitizer nothing to find), with the components
# and programs each depends on. Each build alone keeps every core busy, so they run one after the
# other.
TSAN_SELECT=(-L 'unit|e2e' -LE nothreads)
phase "build ASan+UBSan" -- cmake --build "$BUILD" -j "$JOBS"
# The unity build hides a product source that compiles only beside another of its batch: those
# changed since every source last compiled on its own (scripts/sources-alone.base) are parsed
# alone with their batch's flags. A failure fails the run, after the tests.
status=0
phase "sources alone" -- python3 scripts/sources-alone.py "$BUILD" --jobs "$JOBS" || status=1
phase "build TSan" -- cmake --build "$TSAN_BUILD" -j "$JOBS" --target tests_threaded

# intercept_tls_get_addr=0: the leak checker's walk over the thread-local blocks of unloaded
# components crashes now and then at exit (a sanitizer fault, not ours); without the
# interception it skips those blocks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# A report makes the program exit with 66 at its end, which fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

# CTest starts the costliest tests first when it knows their cost: without it a fresh build
# starts them in the order of their numbers, and the longest ones run alone at the end while
# the other cores wait. The figures (seconds, relative only) seed a build that has none yet; every
# run then keeps its own.
seed_costs() {
  mkdir -p "$1/Testing/Temporary"
  [ -f "$1/Testing/Temporary/CTestCostData.txt" ] || cp "scripts/test-costs-$2.txt" "$1/Testing/Temporary/CTestCostData.txt"
}
seed_costs "$BUILD" asan
seed_costs "$TSAN_BUILD" tsan

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
RUN_TESTS='set -o pipefail; cd "$1" && shift && ctest --output-on-failure "$@" | tee ctest-run.log'
phase "tests ASan+UBSan" -- bash -c "$RUN_TESTS" ctest "$BUILD" -j "$TEST_JOBS" "$@" || status=1
echo "== ThreadSanitizer: unit and end-to-end tests"
# ThreadSanitizer's runtime maps its shadow at fixed addresses; with the kernel's address
# randomization at its widest a program now and then finds them taken and dies before main
# ("failed to allocate"). Its tests run with randomization off, where the machine allows it.
NORAND=()
if setarch "$(uname -m)" -R true 2>/dev/null; then NORAND=(setarch "$(uname -m)" -R); fi
phase "tests TSan" -- "${NORAND[@]}" bash -c "$RUN_TESTS" ctest "$TSAN_BUILD" -j "$TEST_JOBS" "${TSAN_SELECT[@]}" "$@" || status=1

echo "== Cost of this run"
python3 scripts/phase.py "$PHASES" --report
echo "ASan+UBSan: $(grep -h 'tests passed' "$BUILD/ctest-run.log" || echo 'no summary')"
echo "TSan:       $(grep -h 'tests passed' "$TSAN_BUILD/ctest-run.log" || echo 'no summary')"
exit $status
