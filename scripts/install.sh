#!/usr/bin/env bash
# npm's install step when another project depends on this package: builds the add-on from source
# against the system libraries. In a development checkout (which has tests/) it does nothing:
# scripts/bootstrap.sh builds there.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d tests ] && exit 0

# What the build needs, each with the Debian package that provides it.
missing=()
need_program() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_header() { printf '#include <%s>\n' "$1" | ${CXX:-g++} -std=c++20 -E -x c++ - >/dev/null 2>&1 || missing+=("$2"); }
need_pkg() { pkg-config --exists "$1" 2>/dev/null || missing+=("$2"); }

need_program "${CXX:-g++}" g++
need_program cmake cmake
# CMake needs a build tool: ninja when there is one (chosen below), else make.
command -v ninja >/dev/null 2>&1 || need_program make make
need_program pkg-config pkg-config
if command -v "${CXX:-g++}" >/dev/null 2>&1; then
  need_header asio.hpp libasio-dev
  need_header nlohmann/json.hpp nlohmann-json3-dev
  need_header toml++/toml.h libtomlplusplus-dev
  need_header date/date.h libhowardhinnant-date-dev
fi
if command -v pkg-config >/dev/null 2>&1; then
  need_pkg libcurl libcurl4-openssl-dev
  need_pkg re2 libre2-dev
  need_pkg libxml-2.0 libxml2-dev
  need_pkg libutf8proc libutf8proc-dev
fi
if ((${#missing[@]})); then
  echo "tolvo: cannot build the native add-on; install the missing system packages and reinstall: apt-get install ${missing[*]}" >&2
  exit 1
fi

# npm shows only a spinner while this runs: say why it takes so long where the user can see it.
note="tolvo: compiling the native add-on from source; this takes several minutes"
{ echo "$note" >/dev/tty; } 2>/dev/null || echo "$note" >&2

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# Paths relative to the package let a compiler cache reuse earlier builds of the same sources.
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_BASEDIR:-}" ]; then export CCACHE_BASEDIR="$PWD"; fi
# Warnings stay warnings: a newer compiler than ours may find new ones, which must not fail an install.
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF -DTOLVO_WERROR=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tolvo_addon
# Only the add-on is needed at run time (it links the engine statically): drop the rest.
mv build/tolvo.node tolvo.node.built
rm -rf build
mkdir build
mv tolvo.node.built build/tolvo.node
