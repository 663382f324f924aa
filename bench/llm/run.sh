#!/usr/bin/env bash
# Decodes a large Anthropic reply stream (over 20 MB of text and tool-input deltas, fed in
# 16 KiB reads) and compares the time with nlohmann::json parsing the same events' payloads.
# Prints MB/s figures, then, last, "llm_decode_ratio <x>" (decode time / parse time; lower is better).
set -euo pipefail
: "${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a build configured with -DTOLVO_BENCH=ON}"
cmake --build "$BENCH_BUILD_DIR" --target llm_decode_bench -j2 >&2
"$BENCH_BUILD_DIR/bench/llm/llm_decode_bench" \
  --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.3 --benchmark_report_aggregates_only=false
