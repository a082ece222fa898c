#!/usr/bin/env bash
# The WebAssembly build and its tests, for ctest of the native build.
#
#   wasm/run.sh --build          configure and build the `wasm` preset (build/wasm)
#   wasm/run.sh cli RUNNER       zindle-expand's cases, run by RUNNER (the native build's
#                                zindle_tests) through build/wasm/zindle-expand.js under Node
#   wasm/run.sh playground       the playground module's test, on build/wasm/web
#   wasm/run.sh --native-runner RUNNER
#                                brings RUNNER up to date when it is build/dev's zindle_tests
#
# Exits 77 (skipped) when Emscripten or Node is missing (Debian: emscripten), and the tests
# do when there is no build to test.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$source_dir/build/wasm

usage() {
  echo "usage: $0 --build | cli RUNNER | playground | --native-runner RUNNER" >&2
  exit 2
}

skip() {
  echo "wasm: skipped: $1"
  exit 77
}

command -v node >/dev/null 2>&1 || skip "no node"
node=$(command -v node)
[ $# -ge 1 ] || usage
case "$1" in
  --build)
    command -v em++ >/dev/null 2>&1 || skip "no em++ (Debian: emscripten)"
    cd "$source_dir"
    cmake --preset wasm >/dev/null
    cmake --build --preset wasm
    ;;
  --native-runner)
    [ $# -eq 2 ] || usage
    if [ "$2" != "$source_dir/build/dev/zindle_tests" ]; then
      [ -x "$2" ] || { echo "wasm: no $2" >&2; exit 1; }
      exit 0
    fi
    cd "$source_dir"
    [ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
    cmake --build --preset dev --target zindle_tests
    ;;
  cli)
    [ $# -eq 2 ] || usage
    [ -f "$build/zindle-expand.js" ] || skip "no $build/zindle-expand.js"
    # The cases of tests/cli and the command line's. Left out: terminals (Emscripten reads
    # no terminal's width), the system's error numbers (WebAssembly has its own), a closed
    # standard output (Node opens /dev/null in its place) and the native deep stack.
    ZINDLE_CLI_COMMAND="$node --no-experimental-fetch $build/zindle-expand.js" exec "$2" \
      --gtest_filter='CliFixtures.*:Cli.StandardInput:Cli.UsageErrors:Cli.HelpAndVersion:Cli.EnvironmentOverrides:Cli.Edition'
    ;;
  playground)
    [ -f "$build/web/zindle.wasm" ] || skip "no $build/web/zindle.wasm"
    ZINDLE_WEB_DIR=$build/web exec "$node" --no-experimental-fetch --test \
      "$source_dir/wasm/tests/playground_test.mjs"
    ;;
  *) usage ;;
esac
