#!/usr/bin/env bash
# Installs the package the way another project would: packs it, installs the tarball into a new
# project (which builds the add-on from source) and loads it there.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

tarball=$(npm pack --silent --pack-destination "$work" | tail -n 1)
mkdir "$work/app"
cd "$work/app"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$work/$tarball"
node -e "
const tolvo = require('tolvo');
if (typeof tolvo.TolvoConfig !== 'function') throw new Error('the installed package has no TolvoConfig');
"
node --input-type=module -e "
import { TolvoSdk, TolvoConfig } from 'tolvo';
new TolvoSdk(new TolvoConfig());
"
left=$(cd node_modules/tolvo/build && ls -A)
if [ "$left" != tolvo.node ]; then
  echo "package: the install left more than the add-on in build/: $left" >&2
  exit 1
fi
echo "package: installed from $tarball, loaded by require and import"
