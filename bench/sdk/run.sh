#!/usr/bin/env bash
# Streams one reply of 100,000 text deltas from the fake model server, running in a process of
# its own, through TolvoSdk.process (until its promise resolves) and through a minimal
# pure-JavaScript client of the same stream (fetch, split the server-sent events, JSON.parse each,
# a callback per delta), interleaved, each checked for every delta. Prints the times and the
# JavaScript thread's CPU time, then, last, "sdk_stream_ratio <x>" (wall time, ours / pure
# JavaScript) and "sdk_js_thread_ratio <y>" (CPU time of the JavaScript thread per delta, ours /
# pure JavaScript: what decoding leaves the host's thread); lower is better for both.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build tolvo_addon
bench_workdir sdk
HOME="$BENCH_WORK" TOLVO_ADDON="$BENCH_BUILD_DIR/tolvo.node" \
  node "$(dirname "${BASH_SOURCE[0]}")/stream_bench.mjs" "${SDK_BENCH_DELTAS:-100000}" "${SDK_BENCH_ROUNDS:-5}"
