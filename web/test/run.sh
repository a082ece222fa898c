#!/usr/bin/env bash
# The browser tests, as ctest runs them: web/test/run.sh ENGINE_DIR SITE_DIR SCREENSHOT
# Builds the page on the engine's WebAssembly build into SITE_DIR and drives it in headless
# chromium; the screenshot of the first test is left at SCREENSHOT.
set -euo pipefail
web=$(cd "$(dirname "$0")/.." && pwd)
engine=$1
site=$2
screenshot=$3
if [ ! -f "$engine/zindle.js" ] || [ ! -f "$engine/zindle.wasm" ]; then
  echo "SKIPPED: no WebAssembly build of the engine in $engine (zindle.js, zindle.wasm)"
  exit 77
fi
"$web/build.sh" "$engine" "$site"
mkdir -p "$(dirname "$screenshot")"
node "$web/test/browser_test.mjs" --site "$site" --screenshot "$screenshot"
echo "screenshot: $screenshot"
