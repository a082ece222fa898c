#!/usr/bin/env bash
# What the C++ of zindle's build script costs, unit by unit, in compiler instructions
# (callgrind, every process of the compiler driver), for each job count given: the build
# script is run by `cargo build --jobs N` and its own compiler commands (its `running:`
# lines) are measured again, so the units and flags are exactly the build's. Also the
# floors: a file of the headers that every unit reads, `<string>` and `<vector>` alone, and
# an empty file.
#
#   bench/build_time/unit_costs.sh [JOBS...]      # default: 2 16 (one unit, eight)
#
# Environment:
#   ZINDLE_SRC  zindle checkout to measure (default: `git archive HEAD` of this repository)
#   WORK_DIR    keeps the builds and callgrind's files (default: a temporary directory)
#   PROFILE     debug (default, the C++ at -O1) or release (-O2)
#   CXXFLAGS    passed on to the build (flags after zindle's own, such as -O0 or -Og)
#   PARALLEL    compilers measured at once (default 4)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"
parallel=${PARALLEL:-4}
profile=${PROFILE:-debug}
job_counts=("$@")
[ ${#job_counts[@]} -gt 0 ] || job_counts=(2 16)

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"
command -v valgrind >/dev/null || die "needs valgrind"
zindle_snapshot "$root" "$work"

# Instructions (G) of one compiler command, run in directory $1.
instructions() {
  local dir=$1 out=$2
  shift 2
  rm -f "$out".cg.*
  (cd "$dir" && valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out.cg.%p" \
    "$@" >"$out.log" 2>&1) || die "compiling failed, see $out.log"
  cat "$out".cg.* | awk '/^summary:/ { sum += $2 } END { printf "%.2f\n", sum / 1e9 }'
}

# The compiler commands of the build script's last run in target directory $1, one a line
# as `cd DIR && "c++" "-std=c++20" ...`, the units only (not the probe).
unit_commands() {
  local output
  output=$(ls -t "$1"/"$profile"/build/zindle-*/output | head -n 1)
  sed -n 's/^running: \(cd .* "-c" "units\/.*\)$/\1/p' "$output"
}

flags=(--offline --quiet)
[ "$profile" = release ] && flags+=(--release)
printf 'zindle at %s; %s; %s\n\n' "$commit" "$(c++ --version | head -n 1)" \
  "$(uptime | sed 's/.*load/load/')"
printf '%-6s %-5s %9s %9s %s\n' jobs units total largest 'each (G instructions)'
first_build=
for n in "${job_counts[@]}"; do
  target=$work/target-$n
  rm -rf "$target"
  (cd "$src" && cargo build "${flags[@]}" --jobs "$n" --target-dir "$target" \
    >"$work/build-$n.log" 2>&1) || die "cargo build failed, see $work/build-$n.log"
  [ -n "$first_build" ] || first_build=$target
  mapfile -t commands < <(unit_commands "$target")
  counts=()
  for i in "${!commands[@]}"; do
    # `cd "DIR" && "prog" "arg" ...`: the directory, then the words without their quotes.
    dir=$(sed 's/^cd "\([^"]*\)" && .*/\1/' <<<"${commands[$i]}")
    words=$(sed 's/^cd "[^"]*" && //' <<<"${commands[$i]}")
    eval "set -- $words"
    instructions "$dir" "$work/unit-$n-$i" "$@" >"$work/unit-$n-$i.count" &
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  done
  wait
  for i in "${!commands[@]}"; do counts+=("$(cat "$work/unit-$n-$i.count")"); done
  printf '%-6s %-5s %9s %9s %s\n' "$n" "${#counts[@]}" \
    "$(printf '%s\n' "${counts[@]}" | awk '{ s += $1 } END { printf "%.2f G", s }')" \
    "$(printf '%s\n' "${counts[@]}" | sort -g | tail -n 1) G" "${counts[*]}"
done

# The floors, with the first build's flags.
dir=$(sed 's/^cd "\([^"]*\)" && .*/\1/' <<<"$(unit_commands "$first_build" | head -n 1)")
words=$(sed 's/^cd "[^"]*" && //; s/ "-c" .*//' <<<"$(unit_commands "$first_build" | head -n 1)")
eval "set -- $words"
mkdir -p "$work/floors"
printf '#include "host/host.h"\n#include "host/tokens.h"\n#include "src/error/error.h"\n#include "text/unicode/utf8.h"\n' \
  >"$work/floors/headers.cpp"
printf '#include <string>\n#include <vector>\n' >"$work/floors/string_vector.cpp"
: >"$work/floors/empty.cpp"
printf '\n%-40s %s\n' 'floor, one unit of' 'G instructions'
for floor in headers string_vector empty; do
  case $floor in
    headers) what='the token model, host and error headers' ;;
    string_vector) what='<string> and <vector>' ;;
    empty) what='nothing (an empty file)' ;;
  esac
  count=$(instructions "$dir" "$work/floors/$floor" "$@" -c "$work/floors/$floor.cpp" \
    -o "$work/floors/$floor.o")
  printf '%-40s %s\n' "$what" "$count"
done
