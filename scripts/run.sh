#!/usr/bin/env bash
# Installs what is missing, builds only what the run needs (the demo driver, the SDK core, the
# framework core and the components it loads; release with debug info, no sanitizers, no tests,
# fuzz targets, benchmarks or desktop program) in its own folder, and runs the system's main job
# against the local test servers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=OFF \
  -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_BENCH=OFF -DVYN_BUILD_CLIENT=OFF >/dev/null
cmake --build "$BUILD" --target vyn_demo -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

exec "$BUILD/bin/vyn_demo" "$@"
