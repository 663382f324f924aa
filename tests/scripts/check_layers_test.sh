#!/usr/bin/env bash
# check_layers.sh against a small source tree: each row is a layer, a line it includes, and
# whether the check must let it pass. The binding may include core and base only, whatever core
# itself links.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/links.txt" <<'LINKS'
base: base
llm: llm base
tools: tools base
agent: agent base llm tools
core: core base llm tools agent
napi: napi core base
LINKS

rows=(
  'napi|#include "core/sdk.hpp"|pass'
  'napi|#include "base/utf8.hpp"|pass'
  'napi|#include "napi/addon.hpp"|pass'
  'napi|#include <napi.h>|pass'
  'napi|#include "llm/provider.hpp"|fail'
  'napi|#include "agent/core_agent.hpp"|fail'
  'napi|#  include "tools/tool.hpp"|fail'
  'napi|#include <llm/provider.hpp>|fail'
  'napi|	# include	"agent/x.hpp"|fail'
  'agent|#include "llm/provider.hpp"|pass'
  'tools|#include "llm/provider.hpp"|fail'
  'base|#include "core/sdk.hpp"|fail'
  'core|#include "napi/addon.hpp"|fail'
)
failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r layer line expected <<<"$row"
  rm -rf "$work/src"
  for dir in base llm tools agent core napi; do mkdir -p "$work/src/$dir"; done
  printf '%s\n' "$line" >"$work/src/$layer/file.cpp"
  if bash "$script" "$work/links.txt" "$work" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "src/$layer with '$line': expected $expected, got $got: $(cat "$work/out")"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
