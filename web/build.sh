#!/usr/bin/env bash
# Builds the playground: web/build.sh ENGINE_DIR OUT_DIR
# ENGINE_DIR holds the engine's WebAssembly build (zindle.js, zindle.wasm); OUT_DIR gets the
# page, its script bundle and those two files, ready for any static web server.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 ENGINE_DIR OUT_DIR" >&2; exit 2; }
engine=$(realpath -m "$1")
out=$(realpath -m "$2")
cd "$web"
# npm ci when the installed packages are not those of the lock file.
if [ ! node_modules/.package-lock.json -nt package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
node build.mjs --engine "$engine" --out "$out"
