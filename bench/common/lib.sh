# shellcheck shell=bash
# Sourced by every area's run.sh: the steps they share. BENCH_BUILD_DIR names a build
# configured with -DTOLVO_BENCH=ON; the programs' tables go to standard output, build noise
# to standard error, and each run.sh prints its figures last.
: "${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a build configured with -DTOLVO_BENCH=ON}"

# bench_build <target>: builds one benchmark program.
bench_build() {
  cmake --build "$BENCH_BUILD_DIR" --target "$1" -j2 >&2
}

# bench_need <command> <package>: stops when a program measured against is missing.
bench_need() {
  command -v "$1" >/dev/null || { echo "$1 ($2) is needed" >&2; exit 1; }
}

# bench_workdir <area>: a new temporary folder in $BENCH_WORK, removed when the script ends.
bench_workdir() {
  BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-$1-bench.XXXXXX")
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

# bench_run <program> <repetitions> <min seconds> [arguments...]: every benchmark of the
# program, repetitions interleaved, each one reported (the programs take their best).
bench_run() {
  local program=$1 repetitions=$2 min_time=$3
  shift 3
  "$program" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=false "$@"
}
