#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job against the local test servers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VYN_RUN_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec "$BUILD/bin/vyn_demo" "$@"
