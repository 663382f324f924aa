#!/usr/bin/env bash
# Saves and loads a 5,000-message session (about 10 MB of JSON) through the session store and
# compares with the JSON library doing the same on the same document, flushing to disk the same
# way, after checking that both sides write the same document. Prints, last: the peak memory of
# one load through the store (and of the library's parse, for comparison) in MB, then
# "sessions_serialise_ratio <s>" (serialising alone), "sessions_save_ratio <x>" and
# "sessions_load_ratio <y>" (store time / library time; lower is better).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build sessions_bench
bin="$BENCH_BUILD_DIR/bench/sessions/sessions_bench"
bench_workdir sessions

SESSIONS_BENCH_DIR="$BENCH_WORK" bench_run "$bin" 8 0.5 >"$BENCH_WORK/out.txt"
grep -v '^sessions_' "$BENCH_WORK/out.txt" || true

store_rss=$("$bin" --peak-rss=store --dir="$BENCH_WORK")
library_rss=$("$bin" --peak-rss=library --dir="$BENCH_WORK")
echo "sessions_library_load_peak_rss_mb $library_rss"
echo "sessions_load_peak_rss_mb $store_rss"
grep '^sessions_' "$BENCH_WORK/out.txt"
