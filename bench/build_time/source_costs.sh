#!/usr/bin/env bash
# Counts what each C++ source of the engine costs to compile, in compiler instructions under
# callgrind (which, unlike times, do not move with the machine's load): the source compiled
# alone, less its `#include` lines compiled alone, so that the headers every unit reads once
# are left out. Prints the sources of the compiler plug-in (the `plugin` lines of
# sources.txt) with their costs in millions of instructions, heaviest first: where the
# compile time of a user's build goes.
#
#   bench/build_time/source_costs.sh
#
# Environment:
#   CXX    the C++ compiler (default c++)
#   JOBS   sources measured at once (default: the number of processors)
# Needs valgrind. Takes a few minutes: callgrind runs the compiler some 50 times slower.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${CXX:-c++}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind >/dev/null || { echo "source_costs.sh: needs valgrind" >&2; exit 1; }

# The build script's flags for GNU compilers at cargo's default opt-level.
flags=(-std=c++20 -O1 -g0 -fvisibility=hidden -DNDEBUG -fPIC "-I$root")

# Instructions the compiler and everything it runs take for one file.
instructions() {
  local file=$1 out=$2
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out.cg.%p" \
    "$cxx" "${flags[@]}" -c "$file" -o "$out.o" >"$out.log" 2>&1 ||
    { echo "source_costs.sh: compiling $file failed, see $out.log" >&2; exit 1; }
  cat "$out".cg.* | awk '/^summary:/ { sum += $2 } END { printf "%.0f\n", sum }'
}
export -f instructions
export cxx
export flags_text="${flags[*]}"

cd "$root"
# shellcheck disable=SC2086 # the globs of sources.txt expand here
mapfile -t sources < <(ls $(awk '!/^#/ && $2 == "plugin" { print $3 }' sources.txt))
for source in "${sources[@]}"; do
  key=$(tr '/.' '__' <<<"$source")
  grep '^#include' "$source" >"$work/$key.includes.cpp" || true
  printf '%s\n%s\n' "$source $work/$key.full" "$work/$key.includes.cpp $work/$key.includes"
done | xargs -P "$jobs" -L 1 bash -c 'flags=($flags_text); instructions "$0" "$1" >"$1.count"'

for source in "${sources[@]}"; do
  key=$(tr '/.' '__' <<<"$source")
  full=$(cat "$work/$key.full.count")
  includes=$(cat "$work/$key.includes.count")
  printf '%8d  %s\n' "$(((full - includes + 500000) / 1000000))" "$source"
done | sort -k1,1nr -k2
