#!/usr/bin/env bash
# Builds a release tree (no sanitizers) and runs every benchmark, or those given by name.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
if [ $# -gt 0 ]; then benches=("$@"); else mapfile -t benches < <(find build-bench/bin -maxdepth 1 -name 'bench_*' -type f -executable | sort); fi
for b in "${benches[@]}"; do
  [ -x "$b" ] || b="build-bench/bin/$b"
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
