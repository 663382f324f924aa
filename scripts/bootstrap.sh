#!/usr/bin/env bash
# Installs what the build needs (Debian packages, npm packages), then configures and builds.
# Idempotent: with nothing missing and nothing changed it only runs an incremental build.
# Usage: bootstrap.sh [target...]   (no target: everything, the test programs included)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${TOLVO_BUILD_DIR:-build}
DEBIAN_PACKAGES=(
  g++ cmake make ninja-build pkg-config ccache git ca-certificates openssl
  libasio-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev
  libxml2-dev libutf8proc-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  ripgrep fd-find
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: reinstall only when the lock file is newer than what is installed.
if [ ! -d node_modules/node-addon-api ] || [ ! -d node_modules/node-api-headers ] \
   || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

if [ ! -f "$BUILD_DIR/build.ninja" ] || [ ! -f "$BUILD_DIR/tolvo.node" ]; then
  echo "bootstrap: compiling the engine from source; the first build takes several minutes"
fi
# A development checkout has one build for every command (npm start, npm run build, npm test):
# warnings in the project's own code are errors in all of them, so no command recompiles what
# another built. Give -DTOLVO_WERROR=OFF in TOLVO_CMAKE_ARGS to build with a newer compiler
# anyway. (The package's install step builds with its own settings: scripts/install.sh.)
case " ${TOLVO_CMAKE_ARGS:-} " in
  *" -DTOLVO_WERROR"*) ;;
  *) TOLVO_CMAKE_ARGS="${TOLVO_CMAKE_ARGS:-} -DTOLVO_WERROR=ON" ;;
esac
# Configured when new, and again when a setting given in TOLVO_CMAKE_ARGS ("-DNAME=VALUE" words)
# is not what the folder's cache holds: a folder configured without it must still get it.
cached() {  # cached NAME VALUE: whether the cache holds NAME with exactly VALUE
  awk -v name="$1" -v value="$2" '
    { eq = index($0, "="); key = substr($0, 1, eq - 1); sub(/:.*/, "", key) }
    eq > 0 && key == name && substr($0, eq + 1) == value { found = 1 }
    END { exit !found }' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null
}
configure=false
[ -f "$BUILD_DIR/build.ninja" ] || configure=true
for arg in ${TOLVO_CMAKE_ARGS:-}; do
  if [[ $arg =~ ^-D([A-Za-z_][A-Za-z0-9_]*)(:[A-Za-z]+)?=(.*)$ ]] \
     && ! cached "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}"; then
    configure=true
  fi
done
if $configure; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release ${TOLVO_CMAKE_ARGS:-} >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
