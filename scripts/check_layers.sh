#!/usr/bin/env bash
# Fails when a file of a layer includes a header of a layer it does not link directly. Every target
# has all of src/ on its include path, so a header-only crossing would otherwise go unnoticed; and a
# layer reachable only through another one's link line is no arrow of its own (the binding links
# core and base, and must not reach past core into the layers behind it).
# Usage: check_layers.sh <layer_links.txt written by CMake> [source root]
# Each line of the links file is "<layer>: <layer> <linked layer>...", the direct link line.
set -euo pipefail
links_file=${1:?usage: check_layers.sh <layer_links.txt written by CMake> [source root]}
root=${2:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A direct=()
while IFS= read -r line; do
  [ -n "$line" ] || continue
  direct[${line%%:*}]=" ${line#*: } "
done <"$links_file"

status=0
for layer in "${!direct[@]}"; do
  [ -d "$root/src/$layer" ] || continue
  allowed=${direct[$layer]}
  # Both spellings of an include reach src/ (it is on the include path), with any spacing.
  while IFS=: read -r file _ include; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z_]+)\/.*/\1/' <<<"$include")
    [ -d "$root/src/$target" ] || continue
    case "$allowed" in
      *" $target "*) ;;
      *) echo "src/$layer does not link $target but ${file#"$root"/} includes: $include"; status=1 ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][a-z_]+/' "$root/src/$layer" || true)
done
exit $status
