#!/usr/bin/env bash
# Generates a tree of about 104,000 files in 5,220 folders (with .gitignore and .ignore files, a
# repository marker, hidden folders and ignored build folders), then measures the glob tool
# ("**/*.rs") against `fd -u -g '*.rs'` (the glob tool honours no ignore files, so neither
# does fd) and the grep tool (a literal and a regular expression) against `rg --hidden` (both
# apply the same ignore files), each side once with -j1 and once with its default threads,
# after checking that both sides find exactly the same. Prints, last, "tools_glob_ratio",
# "tools_grep_ratio" (-j1), "tools_glob_parallel_ratio" and "tools_grep_parallel_ratio" (our
# time / theirs, best of the repetitions; lower is better). Then judges a line of eight "git
# checkout" commands in a repository whose packed-refs is close to its 32 MiB bound against git
# resolving the same words, and prints "tools_checkout_line_ratio" (ours / git's). Then judges a
# path outside the working folder, by the read tool and by the shell, with a home folder of
# 100,000 saved sessions and 20,000 files of installed extensions against an empty one, and prints
# "tools_home_read_ms", "tools_home_read_ratio", "tools_home_shell_ratio" (big home / empty home)
# and "tools_home_walk_ms" (one walk of the big home, not reused). The figures of every program
# come last.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/lib.sh"
bench_need fdfind fd-find
bench_need rg ripgrep
bench_build tools_bench
bench_workdir tools

# A home without the user's own global excludes, for both sides.
mkdir -p "$BENCH_WORK/home"
TOOLS_BENCH_TREE="$BENCH_WORK/tree" HOME="$BENCH_WORK/home" XDG_CONFIG_HOME="$BENCH_WORK/home/.config" \
  bench_run "$BENCH_BUILD_DIR/bench/tools/tools_bench" 5 0.5 >"$BENCH_WORK/tree.txt"
grep -v '^tools_' "$BENCH_WORK/tree.txt" || true

bench_build git_words_bench
GIT_WORDS_BENCH_REPO="$BENCH_WORK/repo" HOME="$BENCH_WORK/home" XDG_CONFIG_HOME="$BENCH_WORK/home/.config" \
  bench_run "$BENCH_BUILD_DIR/bench/tools/git_words_bench" 5 0.5 >"$BENCH_WORK/git.txt"
grep -v '^tools_' "$BENCH_WORK/git.txt" || true

bench_build home_bench
HOME_BENCH_DIR="$BENCH_WORK/homes" bench_run "$BENCH_BUILD_DIR/bench/tools/home_bench" 5 0.3 >"$BENCH_WORK/homes.txt"
grep -v '^tools_' "$BENCH_WORK/homes.txt" || true

grep -h '^tools_' "$BENCH_WORK/tree.txt" "$BENCH_WORK/git.txt" "$BENCH_WORK/homes.txt"
