#!/usr/bin/env bash
# The playground's speed in headless chromium: bench/playground/run.sh [RUNS]
# Builds the page on the engine's WebAssembly build (ENGINE_DIR, by default build/wasm/web)
# into a temporary directory (WORK_DIR to keep it) and measures it with bench.mjs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
engine=${ENGINE_DIR:-$root/build/wasm/web}
[ -f "$engine/zindle.wasm" ] || die "no WebAssembly build of the engine in $engine"
work=${WORK_DIR:-$(mktemp -d)}
[ -n "${WORK_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
"$root/web/build.sh" "$engine" "$work/site" >/dev/null
echo "commit $(git -C "$root" rev-parse --short HEAD), $(chromium --version 2>/dev/null)"
node "$root/bench/playground/bench.mjs" "$work/site" "${1:-9}"
