#!/usr/bin/env bash
# npm run bench -- <area>: builds and runs the benchmarks of one area under bench/<area>/.
# Each area's run.sh prints its figures last, one "name value" line each.
set -euo pipefail
cd "$(dirname "$0")/.."
area=${1:-}
if [ -z "$area" ] || [ ! -f "bench/$area/run.sh" ]; then
  echo "usage: npm run bench -- <area>   (areas: $(cd bench && ls -d */run.sh | sed 's|/run.sh||' | tr '\n' ' '))" >&2
  exit 2
fi
# A build folder of its own, for measuring: warnings stay warnings here.
TOLVO_BUILD_DIR=build-bench TOLVO_CMAKE_ARGS="-DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF -DTOLVO_WERROR=OFF" \
  bash scripts/bootstrap.sh >&2
BENCH_BUILD_DIR="$PWD/build-bench" bash "bench/$area/run.sh"
