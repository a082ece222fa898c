#!/usr/bin/env bash
# What compiling zindle's build script costs, which a user's clean build pays before the
# build script can start its compilers: rustc run as cargo runs it for a build script of a
# debug build (no debug info, not incremental), in instructions under callgrind (rustc, the
# linker and all they run, so they do not move with the load) and in CPU time (user +
# system, the least of ROUNDS runs). The same for a build script that prints one line: the
# floor of any build script.
#
#   bench/build_time/script_compile.sh [ROUNDS]    # default 5
#
# Environment:
#   ZINDLE_SRC  zindle checkout to measure (default: `git archive HEAD` of this repository)
#   WORK_DIR    keeps the outputs (default: a temporary directory)
#   RUSTC       the compiler (default rustc)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"
rounds=${1:-5}
rustc=${RUSTC:-rustc}

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"
command -v valgrind >/dev/null || die "needs valgrind"
zindle_snapshot "$root" "$work"

mkdir -p "$work/floor"
echo 'fn main() { println!("cargo:rerun-if-changed=build.rs"); }' >"$work/floor/build.rs"

# Runs `$@` before rustc's command for the build script of directory $1, into $2.
compile() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && "$@" "$rustc" --crate-name build_script_build --edition=2021 build.rs \
    --crate-type bin --emit=dep-info,link -C embed-bitcode=no --out-dir "$out" >/dev/null 2>&1)
}

printf 'zindle at %s; %s; %s\n\n' "$commit" "$("$rustc" --version)" \
  "$(uptime | sed 's/.*load/load/')"
printf '%-14s %14s %12s\n' 'build script' 'G instructions' 'CPU seconds'
for what in zindle floor; do
  dir=$src
  [ "$what" = floor ] && dir=$work/floor
  out=$work/out-$what
  mkdir -p "$out"
  times=()
  for _ in $(seq "$rounds"); do
    compile "$dir" "$out" /usr/bin/time -f '%U %S' -o "$out/time" ||
      die "compiling the $what build script failed"
    times+=("$(awk '{ printf "%.2f", $1 + $2 }' "$out/time")")
  done
  rm -f "$out"/cg.*
  compile "$dir" "$out" valgrind --tool=callgrind --trace-children=yes \
    --callgrind-out-file="$out/cg.%p"
  count=$(cat "$out"/cg.* | awk '/^summary:/ { sum += $2 } END { printf "%.3f", sum / 1e9 }')
  printf '%-14s %14s %12s\n' "$what" "$count" "$(printf '%s\n' "${times[@]}" | minimum)"
done
