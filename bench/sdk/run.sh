#!/usr/bin/env bash
# Streams one reply of 100,000 text deltas from the fake model server, running in a process of
# its own, through TolvoSdk.process (until its promise resolves), through two pure-JavaScript clients
# of the same stream (the simplest: fetch, split the server-sent events, JSON.parse each; a careful
# one: node:http with the body read as UTF-8 text, events and lines found with indexOf, JSON.parse
# of each data line) each with a callback per delta, and through a plain read of the same bytes with
# no parsing (the transfer's floor), in back-to-back rounds, each checked for every delta. Prints the
# times, CPU times and voluntary context switches, then, last, each the median over the rounds of
# ours / the other side in that round: "sdk_stream_ratio" (wall time, ours / the simplest client),
# "sdk_process_cpu_ratio" (CPU time of the whole process), "sdk_floor_ratio" (wall time, ours / the
# plain read), "sdk_careful_stream_ratio" and "sdk_careful_cpu_ratio" (the same against the careful
# client), "sdk_js_thread_ratio" and "sdk_careful_js_thread_ratio" (CPU time of the JavaScript
# thread: what decoding leaves the host's thread); lower is better.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build tolvo_addon
bench_workdir sdk
HOME="$BENCH_WORK" TOLVO_ADDON="$BENCH_BUILD_DIR/tolvo.node" \
  node "$(dirname "${BASH_SOURCE[0]}")/stream_bench.mjs" "${SDK_BENCH_DELTAS:-100000}" "${SDK_BENCH_ROUNDS:-11}"
