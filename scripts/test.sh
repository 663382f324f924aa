#!/usr/bin/env bash
# The whole test suite: every GoogleTest executable through CTest, then the JavaScript tests
# against the built add-on. Fails when any part fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings in the project's own code fail here, also in a build folder configured without this
# (bootstrap.sh makes it the default of every command, so npm start built the same objects).
TOLVO_CMAKE_ARGS="${TOLVO_CMAKE_ARGS:-} -DTOLVO_WERROR=ON" bash scripts/bootstrap.sh
BUILD_DIR=${TOLVO_BUILD_DIR:-build}
status=0
# One line per test: CTest's "Start" lines go, and its padding to the longest name shrinks.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 300 \
  | sed -u -E -e '/^ +Start +[0-9]+: /d' -e 's/^( *[0-9]+\/[0-9]+) Test +#[0-9]+: (.*[^.]) \.+ */\1 \2  /' \
  || status=1
# A lost abort or final event fails its test instead of holding the run for its whole time.
case "$BUILD_DIR" in /*) ADDON="$BUILD_DIR/tolvo.node" ;; *) ADDON="$PWD/$BUILD_DIR/tolvo.node" ;; esac
TOLVO_ADDON="$ADDON" node --test --test-timeout=120000 tests/js/ || status=1
exit $status
