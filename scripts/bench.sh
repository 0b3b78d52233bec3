#!/usr/bin/env bash
# Builds a release tree (no sanitizers, no tests) and runs every benchmark, or those given by name.
# A benchmark that fails does not stop the others; the script then ends with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_BUILD_TESTS=OFF \
  -DVYN_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ $# -gt 0 ]; then benches=("$@"); else mapfile -t benches < <(find build-bench/bin -maxdepth 1 -name 'bench_*' -type f -executable | sort); fi
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench: no benchmark built" >&2
  exit 1
fi
# A case that reports an error (SkipWithError) fails its benchmark too: the program's status
# does not show it, its JSON report does.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
failed=()
for b in "${benches[@]}"; do
  [ -x "$b" ] || b="build-bench/bin/$b"
  name=$(basename "$b")
  echo "== $name"
  if ! "$b" --benchmark_min_time=0.2 --benchmark_out="$report" --benchmark_out_format=json; then
    failed+=("$name")
  elif grep -q '"error_occurred": true' "$report"; then
    failed+=("$name (a case reported an error)")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
