#!/usr/bin/env bash
# Renders a 5 MB page to text, after checking the rendering (a sample page against its text
# written by hand, the large page against its blocks rendered one by one), and compares the time
# with libxml2's parse alone.
# Prints, last, "web_render_ratio <x>" (parse-and-render time / parse time; lower is better).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build web_render_bench
bench_run "$BENCH_BUILD_DIR/bench/web/web_render_bench" 12 0.3
