#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs one of them.
#
#   fuzz/run.sh --build            configure and build both targets
#   fuzz/run.sh TARGET SECONDS [FLAG...]
#                                  replay fuzz/regressions/TARGET, then fuzz for SECONDS
#                                  (TARGET is lex, expand or macro_rules; SECONDS 0 replays only);
#                                  FLAGs go to libFuzzer, e.g. -max_len=65536
#
# The build directory is $ZINDLE_FUZZ_BUILD (default build/fuzz); the corpus grown there
# is kept between runs. Crashing inputs land in its artifacts/ folder. The compiler is
# $ZINDLE_FUZZ_CXX (default clang++). Exits 77 (skipped) when it cannot link a libFuzzer
# program.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${ZINDLE_FUZZ_BUILD:-$source_dir/build/fuzz}
jobs=${ZINDLE_FUZZ_JOBS:-6}
cxx=${ZINDLE_FUZZ_CXX:-clang++}

usage() {
  echo "usage: $0 --build | TARGET SECONDS [LIBFUZZER-FLAG...]   (TARGET: lex, expand, macro_rules)" >&2
  exit 2
}

have_libfuzzer() {
  command -v "$cxx" >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
  local status=0
  "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1 || status=1
  rm -rf "$probe"
  return $status
}

build_targets() {
  cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINDLE_FUZZ=ON -DZINDLE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target fuzz_lex fuzz_expand fuzz_macro_rules -j "$jobs"
}

if ! have_libfuzzer; then
  echo "fuzz: skipped: $cxx cannot build libFuzzer programs (Debian: clang, libclang-rt-14-dev)"
  exit 77
fi

[ $# -ge 1 ] || usage
if [ "$1" = --build ]; then
  build_targets
  exit 0
fi
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
case "$target" in lex | expand | macro_rules) ;; *) usage ;; esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

binary=$build/fuzz/fuzz_$target
[ -x "$binary" ] || build_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Inputs that once failed are replayed first, one run each.
regressions=()
if [ -d "$source_dir/fuzz/regressions/$target" ]; then
  while IFS= read -r -d '' file; do regressions+=("$file"); done \
    < <(find "$source_dir/fuzz/regressions/$target" -type f -print0 | sort -z)
fi
if [ "${#regressions[@]}" -gt 0 ]; then
  echo "fuzz: replaying ${#regressions[@]} regression input(s) for $target"
  "$binary" -timeout=60 "${regressions[@]}"
fi
[ "$seconds" -gt 0 ] || exit 0

# New inputs go to the first corpus folder, so the committed seeds stay as they are.
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
# A target may have seeds of its own besides the shared corpus.
seeds=
[ -d "$source_dir/fuzz/seeds/$target" ] && seeds="$source_dir/fuzz/seeds/$target"
echo "fuzz: running $target for $seconds s"
"$binary" -max_total_time="$seconds" -timeout=30 -max_len=4096 -print_final_stats=1 \
  -dict="$source_dir/fuzz/rust.dict" -artifact_prefix="$artifacts/" "$@" \
  "$corpus" "$source_dir/fuzz/corpus" $seeds
