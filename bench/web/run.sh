#!/usr/bin/env bash
# Renders a 5 MB page to text and compares the time with libxml2's parse alone.
# Prints, last, "web_render_ratio <x>" (parse-and-render time / parse time; lower is better).
set -euo pipefail
: "${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a build configured with -DTOLVO_BENCH=ON}"
cmake --build "$BENCH_BUILD_DIR" --target web_render_bench -j2 >&2
"$BENCH_BUILD_DIR/bench/web/web_render_bench" \
  --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.3 --benchmark_report_aggregates_only=false
