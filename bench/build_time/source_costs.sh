#!/usr/bin/env bash
# Counts what each C++ source of the compiler plug-in (the `plugin` lines of sources.txt)
# costs to compile, in compiler instructions under callgrind (which, unlike times, do not move
# with the machine's load), as the build script weighs it when it spreads the sources over
# its units: what the source adds to a unit that already reads the headers every unit reads
# (the token model, host, error and UTF-8 headers): a file of those headers and the source
# less those headers alone. Prints, heaviest first, in millions of instructions: that cost,
# the source's own code (the source alone less its preprocessor lines alone), the source
# alone, and its name; then the common headers alone.
#
#   bench/build_time/source_costs.sh           # print the table
#   bench/build_time/source_costs.sh --write   # and write it to build_script/source_costs.rs
#
# Environment:
#   CXX    the C++ compiler (default c++)
#   JOBS   compilers measured at once (default: the number of processors)
# Needs valgrind. Takes a few minutes: callgrind runs the compiler some 50 times slower.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${CXX:-c++}
jobs=${JOBS:-$(nproc)}
write=
[ "${1:-}" = --write ] && write=1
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
printf '#include "host/host.h"\n#include "host/tokens.h"\n#include "src/error/error.h"\n#include "text/unicode/utf8.h"\n' \
  >"$work/common.cpp"
# shellcheck disable=SC2086 # the globs of sources.txt expand here
mapfile -t sources < <(ls $(awk '!/^#/ && $2 == "plugin" { print $3 }' sources.txt))
{
  printf '%s\n' "$work/common.cpp $work/common"
  for source in "${sources[@]}"; do
    key=$(tr '/.' '__' <<<"$source")
    # Every preprocessor line, so that includes under `#if` stay as the source has them.
    grep -E '^[[:space:]]*#' "$source" >"$work/$key.includes.cpp" || true
    printf '%s\n#include "%s"\n' "$(cat "$work/common.cpp")" "$source" >"$work/$key.added.cpp"
    printf '%s\n%s\n%s\n' "$source $work/$key.full" "$work/$key.includes.cpp $work/$key.includes" \
      "$work/$key.added.cpp $work/$key.added"
  done
} | xargs -P "$jobs" -L 1 bash -c 'flags=($flags_text); instructions "$0" "$1" >"$1.count"'

common=$(cat "$work/common.count")
for source in "${sources[@]}"; do
  key=$(tr '/.' '__' <<<"$source")
  full=$(cat "$work/$key.full.count")
  own=$((full - $(cat "$work/$key.includes.count")))
  added=$(($(cat "$work/$key.added.count") - common))
  printf '%8d %8d %8d  %s\n' "$(((added + 500000) / 1000000))" "$(((own + 500000) / 1000000))" \
    "$(((full + 500000) / 1000000))" "$source"
done | sort -k1,1nr -k4 >"$work/table"
printf '%8s %8s %8s  %s\n' added own alone 'source (M instructions)'
cat "$work/table"
printf '%8s %8s %8d  %s\n' '' '' "$(((common + 500000) / 1000000))" '(the common headers)'

[ -n "$write" ] || exit 0
{
  cat <<EOF
// Written by bench/build_time/source_costs.sh --write (g++ $("$cxx" -dumpfullversion), -O1); run
// it again when sources are added or change much. What each source adds to a unit that
// already reads the headers every unit reads, in millions of compiler instructions.
pub const MEASURED: &[(&str, u32)] = &[
EOF
  awk '{ printf "    (\"%s\", %d),\n", $4, $1 }' "$work/table"
  echo '];'
} >"$root/build_script/source_costs.rs"
echo "wrote build_script/source_costs.rs"
