#!/usr/bin/env bash
# Times `cargo check` of a generated crate with thousands of join groups, in three versions
# side by side: written with zindle, written out by hand (the floor), and written with the
# nightly `${concat(...)}` metavariable expression. Prints the times and the ratios.
#
#   bench/join_groups/run.sh [STRUCTS] [FIELDS] [ROUNDS]
set -euo pipefail

structs=${1:-200}
fields=${2:-10}
rounds=${3:-5}
toolchain=${TOOLCHAIN:-nightly}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT

field_list() {
  local s=$1 f
  for ((f = 0; f < fields; f++)); do
    printf 'field_%d_%d: u%d, ' "$s" "$f" $((8 << (f % 4)))
  done
}

write_crate() {
  local name=$1 body=$2 features=${3:-}
  mkdir -p "$work/$name/src"
  cat >"$work/$name/Cargo.toml" <<TOML
[package]
name = "$name"
version = "0.0.0"
edition = "2021"

[dependencies]
zindle = { path = "$root" }
TOML
  { printf '%s' "$features"; printf '%s\n' "$body"; } >"$work/$name/src/lib.rs"
}

zindle_body() {
  cat <<'RS'
macro_rules! accessors {
    ($name:ident { $($field:ident : $ty:ty),* $(,)? }) => {
        pub struct $name { $(pub $field: $ty),* }
        zindle::item! {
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
  local s
  for ((s = 0; s < structs; s++)); do
    printf 'accessors!(S%d { %s });\n' "$s" "$(field_list "$s")"
  done
}

concat_body() {
  cat <<'RS'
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
  local s
  for ((s = 0; s < structs; s++)); do
    printf 'accessors!(S%d { %s });\n' "$s" "$(field_list "$s")"
  done
}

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

write_crate bench_zindle "$(zindle_body)"
write_crate bench_hand "$(hand_body)"
write_crate bench_concat "$(concat_body)" $'#![feature(macro_metavar_expr_concat)]\n'

export CARGO_TARGET_DIR="$work/target"
# Build the dependency once so only the user crate is timed.
for name in bench_zindle bench_hand bench_concat; do
  (cd "$work/$name" && cargo "+$toolchain" check --quiet)
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_check() {
  local name=$1 i start end
  for ((i = 0; i < rounds; i++)); do
    touch "$work/$name/src/lib.rs"
    start=$(date +%s.%N)
    (cd "$work/$name" && cargo "+$toolchain" check --quiet)
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
  done | median
}

declare -A seconds
# Interleave the versions so drift in the machine's load hits all three alike.
for name in bench_hand bench_zindle bench_concat; do seconds[$name]=$(time_check "$name"); done

joins=$((structs * fields * 2))
printf 'join groups: %d (%d structs x %d fields x 2), toolchain %s, median of %d rounds\n' \
  "$joins" "$structs" "$fields" "$toolchain" "$rounds"
for name in bench_hand bench_zindle bench_concat; do
  printf '%-14s %8.3f s  ratio to hand-written %.3f\n' "$name" "${seconds[$name]}" \
    "$(awk -v a="${seconds[$name]}" -v b="${seconds[bench_hand]}" 'BEGIN { print a / b }')"
done
