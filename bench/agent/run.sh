#!/usr/bin/env bash
# Runs 200 agent iterations against a provider that builds the real Anthropic request body of
# every turn (without sending it) and answers at once with a call of a tool that does nothing,
# over a conversation that grows to about 400 messages; and, in the same run, builds those 201
# request bodies alone, after checking that both sides build the same bytes. Prints, last,
# "agent_overhead_ratio <x>": the run's time over the bodies' time, the median over pairs timed
# back to back, both on the runtime's worker (lower is better).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build agent_bench
bench_run "$BENCH_BUILD_DIR/bench/agent/agent_bench" 5 0.2
