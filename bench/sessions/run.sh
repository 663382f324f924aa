#!/usr/bin/env bash
# Saves and loads a 5,000-message session (about 10 MB of JSON) through the session store and
# compares with the JSON library doing the same on the same document, flushing to disk the same
# way. Prints, last: the peak memory of one load through the store (and of the library's parse,
# for comparison) in MB, then "sessions_save_ratio <x>" and "sessions_load_ratio <y>" (store time
# / library time; lower is better).
set -euo pipefail
: "${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a build configured with -DTOLVO_BENCH=ON}"
cmake --build "$BENCH_BUILD_DIR" --target sessions_bench -j2 >&2
bin="$BENCH_BUILD_DIR/bench/sessions/sessions_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-sessions-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

SESSIONS_BENCH_DIR="$work" "$bin" \
  --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.5 --benchmark_report_aggregates_only=false >"$work/out.txt"
grep -v '^sessions_' "$work/out.txt" || true

store_rss=$("$bin" --peak-rss=store --dir="$work")
library_rss=$("$bin" --peak-rss=library --dir="$work")
echo "sessions_library_load_peak_rss_mb $library_rss"
echo "sessions_load_peak_rss_mb $store_rss"
grep '^sessions_' "$work/out.txt"
