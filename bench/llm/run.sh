#!/usr/bin/env bash
# Decodes a large Anthropic reply stream (over 20 MB of text and tool-input deltas, fed in
# 16 KiB reads) and the same content as chat-completion chunks, after checking that both decoders
# yield what the generator wrote, and compares the time with the JSON library's event parse of the
# same payloads with a handler that does nothing. Prints MB/s figures, then, last,
# "llm_decode_ratio <x>" (Anthropic decode time / that parse time; lower is better).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_build llm_decode_bench
bench_run "$BENCH_BUILD_DIR/bench/llm/llm_decode_bench" 6 0.3
