#!/usr/bin/env bash
# Installs what is missing, builds only what the run needs (the demo driver, the command-line host
# of the SDK, the desktop program, the SDK, the framework core and the components they load;
# release with debug info, no sanitizers, no tests, fuzz targets or benchmarks) in its own folder,
# and runs the system's main job against the local test servers: the demo driver's walk, then two
# SDK hosts through the real login into the demo room, then the desktop program in launcher mode
# with three synthetic participants until one of them closes the meeting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=OFF \
  -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_BENCH=OFF -DVYN_BUILD_CLIENT=ON >/dev/null
cmake --build "$BUILD" --target vyn_demo vyn_host QtVynMeeting -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

demo=0
"$BUILD/bin/vyn_demo" "$@" || demo=$?

echo
echo "== Two SDK hosts (vyn_host): initSdk, the real login into the demo room, camera and microphone published,"
echo "   a chat line each way, leave, releaseSdk"
hosts=0
python3 demo/run_hosts.py --bin "$BUILD/bin" || hosts=$?
if [ "$hosts" -ne 0 ]; then
  # Their exit statuses are printed above (vyn_host --help lists them); the README says which
  # parts of the SDK they still wait for. The run's status stays the demo's.
  echo "run: the SDK hosts did not complete a clean run (status $hosts)."
fi

echo
echo "== The desktop program (QtVynMeeting) in launcher mode: role 105 and base64 JSON into the demo room,"
echo "   three synthetic participants (vyn_host), the first closes the meeting, the program leaves and ends"
launcher=0
python3 demo/run_hosts.py --bin "$BUILD/bin" --launcher --output "$BUILD/demo-output" || launcher=$?
if [ "$launcher" -ne 0 ]; then
  # What went wrong is printed above: the program's key log lines, its exit status, the servers'
  # records. The run's status stays the demo's.
  echo "run: FAILED: the desktop program did not complete its launcher run (status $launcher)."
fi
exit "$demo"
