#!/usr/bin/env bash
# Generates a tree of about 104,000 files in 5,220 folders (with .gitignore and .ignore files, a
# repository marker, hidden folders and ignored build folders), then measures the glob tool
# ("**/*.rs") against `fd -j1 -u -g '*.rs'` (the glob tool honours no ignore files, so neither
# does fd) and the grep tool (a literal and a regular expression) against `rg -j1 --hidden`
# (both apply the same ignore files), after checking that both sides find exactly the same.
# Prints, last, "tools_glob_ratio <x>" and "tools_grep_ratio <y>" (our time / theirs, best of
# the repetitions; lower is better).
set -euo pipefail
: "${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a build configured with -DTOLVO_BENCH=ON}"
command -v fdfind >/dev/null || { echo "fdfind (fd-find) is needed" >&2; exit 1; }
command -v rg >/dev/null || { echo "rg (ripgrep) is needed" >&2; exit 1; }
cmake --build "$BENCH_BUILD_DIR" --target tools_bench -j2 >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-tools-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A home without the user's own global excludes, for both sides.
mkdir -p "$work/home"
TOOLS_BENCH_TREE="$work/tree" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  "$BENCH_BUILD_DIR/bench/tools/tools_bench" \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.5 --benchmark_report_aggregates_only=false
