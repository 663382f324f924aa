#!/usr/bin/env bash
# Fails when a file of a layer includes a header of a layer it does not link. Every target has all
# of src/ on its include path, so a header-only crossing would otherwise go unnoticed.
# Usage: check_layers.sh <layer_links.txt written by CMake> [source root]
# Each line of the links file is "<layer>: <layer> <linked layer>...", the direct link line;
# layers linked through another layer count too.
set -euo pipefail
links_file=$1
root=${2:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A direct=()
while IFS= read -r line; do
  [ -n "$line" ] || continue
  direct[${line%%:*}]=${line#*: }
done <"$links_file"

# Every layer reachable through the link lines.
reachable() {
  local seen=" " todo=("$1") next
  while ((${#todo[@]})); do
    next=${todo[0]}
    todo=("${todo[@]:1}")
    case "$seen" in *" $next "*) continue ;; esac
    seen="$seen$next "
    for dep in ${direct[$next]:-}; do todo+=("$dep"); done
  done
  echo "$seen"
}

status=0
for layer in "${!direct[@]}"; do
  [ -d "$root/src/$layer" ] || continue
  allowed=$(reachable "$layer")
  while IFS=: read -r file _ include; do
    target=$(sed -E 's/.*#include *"([a-z_]+)\/.*/\1/' <<<"$include")
    [ -d "$root/src/$target" ] || continue
    case "$allowed" in
      *" $target "*) ;;
      *) echo "src/$layer does not link $target but ${file#"$root"/} includes: $include"; status=1 ;;
    esac
  done < <(grep -rnE '^\s*#\s*include *"[a-z_]+/' "$root/src/$layer" || true)
done
exit $status
