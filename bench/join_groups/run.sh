#!/usr/bin/env bash
# Times `cargo check` of a generated crate with thousands of join groups, in three versions
# side by side: written with zindle, written out by hand (the floor), and written with the
# nightly `${concat(...)}` metavariable expression. Prints the times and the ratios.
#
#   bench/join_groups/run.sh [STRUCTS] [FIELDS] [ROUNDS]
#
# Environment:
#   TOOLCHAIN   rustup toolchain for every version (default nightly, which `${concat}` needs)
#   WORK_DIR    where the crates are generated; kept when given, with every round's times in
#               rounds.tsv (default: a temporary directory, removed at the end)
#   ZINDLE_SRC  the zindle checkout to depend on (default: a copy of this one taken at the
#               start, so that edits made meanwhile cannot rebuild the C++ engine in a round)
#   JOBS        parallel jobs for cargo (default 6)
#   FLOOR=1     adds bench_floor and bench_floor_changed: the zindle version with `item!`
#               replaced by a plain Rust proc macro (floor.rs) that does the same walk and
#               rebuilds every group, or only the groups something was joined in
# Variables cargo reads, such as CARGO_INCREMENTAL=0, pass through.
set -euo pipefail

structs=${1:-200}
fields=${2:-10}
rounds=${3:-9}
toolchain=${TOOLCHAIN:-nightly}
jobs=${JOBS:-6}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"
versions=(bench_hand bench_zindle bench_concat)
if [ "${FLOOR:-0}" = 1 ]; then versions+=(bench_floor bench_floor_changed); fi

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

# Copies the files cargo would package, untracked ones included.
snapshot_zindle() {
  local dest=$1 file
  rm -rf "$dest"
  mkdir -p "$dest"
  (cd "$root" && cargo "+$toolchain" package --list --allow-dirty --offline 2>/dev/null) |
    while IFS= read -r file; do
      [ -f "$root/$file" ] || continue # generated entries such as Cargo.toml.orig
      mkdir -p "$dest/$(dirname "$file")"
      cp -p "$root/$file" "$dest/$file"
    done
  [ -f "$dest/Cargo.toml" ] || die "could not copy the zindle package from $root"
}

if [ -n "${ZINDLE_SRC:-}" ]; then
  zindle_src=$(cd "$ZINDLE_SRC" && pwd)
else
  zindle_src=$work/zindle
  snapshot_zindle "$zindle_src"
fi

field_list() {
  local s=$1 f
  for ((f = 0; f < fields; f++)); do
    printf 'field_%d_%d: u%d, ' "$s" "$f" $((8 << (f % 4)))
  done
}

struct_calls() {
  local s
  for ((s = 0; s < structs; s++)); do
    printf '%s!(S%d { %s });\n' "$1" "$s" "$(field_list "$s")"
  done
}

zindle_body() {
  local call=${1:-zindle::item!}
  sed "s/@CALL@/$call/" <<'RS'
macro_rules! accessors {
    ($name:ident { $($field:ident : $ty:ty),* $(,)? }) => {
        pub struct $name { $(pub $field: $ty),* }
        @CALL@ {
            impl $name {
                $(
                    pub fn [< get_ $field >](&self) -> &$ty { &self.$field }
                    pub fn [< set_ $field >](&mut self, value: $ty) { self.$field = value; }
                )*
            }
        }
    };
}
RS
  struct_calls accessors
}

concat_body() {
  cat <<'RS'
#![feature(macro_metavar_expr_concat)]
macro_rules! accessors {
    ($name:ident { $($field:ident : $ty:ty),* $(,)? }) => {
        pub struct $name { $(pub $field: $ty),* }
        impl $name {
            $(
                pub fn ${concat(get_, $field)}(&self) -> &$ty { &self.$field }
                pub fn ${concat(set_, $field)}(&mut self, value: $ty) { self.$field = value; }
            )*
        }
    };
}
RS
  struct_calls accessors
}

# The struct still comes from `macro_rules!` so that only the accessors differ.
hand_body() {
  local s f ty
  cat <<'RS'
macro_rules! strukt {
    ($name:ident { $($field:ident : $ty:ty),* $(,)? }) => {
        pub struct $name { $(pub $field: $ty),* }
    };
}
RS
  for ((s = 0; s < structs; s++)); do
    printf 'strukt!(S%d { %s });\nimpl S%d {\n' "$s" "$(field_list "$s")" "$s"
    for ((f = 0; f < fields; f++)); do
      ty=u$((8 << (f % 4)))
      printf '    pub fn get_field_%d_%d(&self) -> &%s { &self.field_%d_%d }\n' "$s" "$f" "$ty" "$s" "$f"
      printf '    pub fn set_field_%d_%d(&mut self, value: %s) { self.field_%d_%d = value; }\n' \
        "$s" "$f" "$ty" "$s" "$f"
    done
    printf '}\n'
  done
}

# Every version depends on zindle, so each pays for resolving the same dependency graph.
write_crate() {
  local name=$1 body=$2 extra=${3:-}
  mkdir -p "$work/$name/src"
  cat >"$work/$name/Cargo.toml" <<TOML
[package]
name = "$name"
version = "0.0.0"
edition = "2021"

[dependencies]
zindle = { path = "$zindle_src" }
$extra
TOML
  "$body" >"$work/$name/src/lib.rs"
}

floor_body() { zindle_body 'zindle_floor::walk!'; }
floor_changed_body() { zindle_body 'zindle_floor::walk_changed!'; }

write_crate bench_hand hand_body
write_crate bench_zindle zindle_body
write_crate bench_concat concat_body
if [ "${FLOOR:-0}" = 1 ]; then
  write_floor_crate "$work/floor" "$root/bench/join_groups/floor.rs"
  write_crate bench_floor floor_body "zindle_floor = { path = \"$work/floor\" }"
  write_crate bench_floor_changed floor_changed_body "zindle_floor = { path = \"$work/floor\" }"
fi

export CARGO_TARGET_DIR="$work/target"
# Build zindle (its C++ engine included) and check each crate once, untimed.
for name in "${versions[@]}"; do
  (cd "$work/$name" && cargo "+$toolchain" check --quiet --jobs "$jobs") ||
    die "$name does not build"
done

# One check of one version; prints its wall time and its CPU time (user + system, cargo and
# rustc together) in seconds. CPU time suffers less from other load on the machine. Fails
# unless cargo really ran rustc on the crate and rebuilt none of its dependencies.
timed_check() {
  local name=$1
  local log=$work/$name.log timing TIMEFORMAT='%3R %3U %3S'
  touch "$work/$name/src/lib.rs"
  timing=$({ time (cd "$work/$name" && cargo "+$toolchain" check --verbose --jobs "$jobs" \
    >/dev/null 2>"$log"); } 2>&1) || die "cargo check of $name failed, see $log"
  grep -q "Running \`[^\`]*rustc --crate-name $name " "$log" ||
    die "cargo did not run rustc on $name, see $log"
  grep -q 'Fresh zindle ' "$log" || die "zindle was not fresh in a timed round, see $log"
  if grep -E '^ *(Compiling|Checking) ' "$log" | grep -qv "^ *Checking $name v"; then
    die "a dependency was rebuilt during a timed round, see $log"
  fi
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing"
}

# Rounds interleave the versions (A B C A B C ...) so that drift in the machine's load hits
# every version alike; round 0 warms caches and is dropped.
declare -A wall cpu
printf 'round\tversion\twall\tcpu\n' >"$work/rounds.tsv"
for ((r = 0; r <= rounds; r++)); do
  for name in "${versions[@]}"; do
    t=$(timed_check "$name")
    read -r w c <<<"$t"
    printf '%d\t%s\t%s\t%s\n' "$r" "$name" "$w" "$c" >>"$work/rounds.tsv"
    ((r == 0)) && continue
    wall[$name]+="$w "
    cpu[$name]+="$c "
  done
done

range() { tr ' ' '\n' | awk 'NF' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { printf "%.3f..%.3f", lo, hi }'; }
# Median over rounds of the ratio to the hand-written check of the same round.
paired() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= n; i++) print x[i] / y[i] }' | median
}

report() {
  local -n series=$1
  local name med hand
  hand=$(median <<<"${series[bench_hand]}")
  printf '%s\n%-14s %8s  %-13s %6s %7s %8s\n' "$2" version median range ratio paired '+s'
  for name in "${versions[@]}"; do
    med=$(median <<<"${series[$name]}")
    printf '%-14s %7.3fs  %-13s %6.3f %7.3f %+8.3f\n' "$name" "$med" \
      "$(range <<<"${series[$name]}")" "$(awk -v a="$med" -v b="$hand" 'BEGIN { print a / b }')" \
      "$(paired "${series[$name]}" "${series[bench_hand]}")" \
      "$(awk -v a="$med" -v b="$hand" 'BEGIN { print a - b }')"
  done
}

printf 'join groups: %d (%d structs x %d fields x 2), toolchain %s, median of %d rounds\n' \
  $((structs * fields * 2)) "$structs" "$fields" "$toolchain" "$rounds"
printf 'ratio: median / median of bench_hand; paired: median of the per-round ratios\n'
report wall 'wall time'
report cpu 'CPU time (user + system)'
