#!/usr/bin/env bash
# Installs what is missing, builds only what the run needs (the command-line host of the SDK, the
# desktop program, the SDK, the framework core and the components they load; release with debug
# info, no sanitizers, no tests, fuzz targets or benchmarks) in its own folder, and runs the
# system's main job against the local test servers, through the product alone:
#  1. two SDK hosts (vyn_host) log into the demo room by the real login, publish their synthetic
#     camera and microphone, chat, print what they received from each other, leave and release
#     the SDK;
#  2. the desktop program (QtVynMeeting) in launcher mode among three hosts: their cameras in its
#     panels, then one host's screen share viewed; a screenshot of each moment; the first host
#     closes the meeting and the program ends by itself.
# Extra arguments go to both steps (demo/run_hosts.py: --fail-host host2 makes that host's login
# fail). The run ends with 0 only when every step did its part, and names each step that did not.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=OFF \
  -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_BENCH=OFF -DVYN_BUILD_CLIENT=ON \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 >/dev/null
cmake --build "$BUILD" --target vyn_host QtVynMeeting -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

failed=()

echo
echo "== Step 1: two SDK hosts (vyn_host): initSdk, the real login into the demo room, camera and"
echo "   microphone published, a chat line each way, what each received from the other, leave, releaseSdk"
python3 demo/run_hosts.py --bin "$BUILD/bin" "$@" || failed+=("step 1, the two SDK hosts (status $?)")

echo
echo "== Step 2: the desktop program (QtVynMeeting) in launcher mode among three SDK hosts: their cameras"
echo "   in its panels, a screen share viewed, screenshots; the first host closes the meeting"
python3 demo/run_hosts.py --bin "$BUILD/bin" --launcher --output "$BUILD/demo-output" "$@" ||
  failed+=("step 2, the desktop program among the hosts (status $?)")

echo
if [ ${#failed[@]} -ne 0 ]; then
  # What went wrong is printed above, on the lines starting "run_hosts: FAILED".
  for step in "${failed[@]}"; do echo "run: FAILED: $step"; done
  exit 1
fi
echo "run: every step did its part; screenshots in $BUILD/demo-output"
