#!/usr/bin/env bash
# What macro calls add to `cargo check` of a user's crate as their input grows from a
# thousand to a million tokens: zindle against the plain Rust proc-macro floor
# (bench/join_groups/floor.rs), both measured over the same crate with the macro replaced by
# an identity `macro_rules!` and the joined names written out.
#
#   bench/scaling/run.sh [CALLS...]       # default: 1 10 100 1000 calls of 1003 tokens
#
# Environment:
#   ROUNDS      timed rounds per size, after one warm-up round (default 5)
#   SHAPE       `calls`: calls of 1003 tokens each (default); `one`: the same impl blocks in
#               a single call, so one input grows to a million tokens
#   ZINDLE_SRC  zindle checkout to depend on (default: `git archive HEAD` of this repository)
#   WORK_DIR    keeps the crates, the last cargo log of each and every round's times
#               (rounds.tsv); default: a temporary directory, removed at the end
#   TOOLCHAIN   rustup toolchain (default: rustup's default)
#   JOBS        cargo's parallel jobs, and callgrind runs at once (default 6)
#   INSTR=1     also counts the instructions of each version's last rustc command under
#               callgrind (needs valgrind; about 50 times slower than the check itself)
# CARGO_INCREMENTAL defaults to 0, so every check does the whole work; other variables that
# cargo reads pass through.
set -euo pipefail

if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(1 10 100 1000); fi
rounds=${ROUNDS:-5}
((rounds >= 1)) || { echo "run.sh: ROUNDS must be 1 or more" >&2; exit 1; }
shape=${SHAPE:-calls}
jobs=${JOBS:-6}
export CARGO_INCREMENTAL=${CARGO_INCREMENTAL:-0}
cargo=(cargo)
if [ -n "${TOOLCHAIN:-}" ]; then cargo+=("+$TOOLCHAIN"); fi
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"
versions=(identity zindle floor)
# Getters per impl block: 50 of 20 tokens each, and `impl S { }`.
getters=50
call_tokens=$((getters * 20 + 3))

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

case $shape in calls | one) ;; *) die "SHAPE is calls or one, not $shape" ;; esac

zindle_snapshot "$root" "$work"
floor_rs=$src/bench/join_groups/floor.rs
[ -f "$floor_rs" ] || floor_rs=$root/bench/join_groups/floor.rs

# The floor macro, from the join-group benchmark's source in the tree measured.
write_floor_crate "$work/floor" "$floor_rs"

# lib.rs of one version: structs in plain code, then impl blocks of getters named by join
# groups inside the macro (`[< get_ f7 >]`), or by the names written out for `identity`.
# Each getter is 20 tokens: pub fn [ < get_ f7 > ] ( & self ) - > u32 { self . f7 }.
generate() {
  local version=$1 blocks=$2
  case $version in
    identity) printf 'macro_rules! item {\n    ($($t:tt)*) => { $($t)* };\n}\n' ;;
    zindle) printf 'use zindle::item;\n' ;;
    floor) printf 'use zindle_floor::walk as item;\n' ;;
  esac
  awk -v blocks="$blocks" -v getters="$getters" -v joined="$([ "$version" = identity ] && echo 0 || echo 1)" \
    -v one="$([ "$shape" = one ] && echo 1 || echo 0)" 'BEGIN {
    for (b = 0; b < blocks; b++) {
      printf "pub struct S%d {", b
      for (g = 0; g < getters; g++) printf " pub f%d: u32,", g
      print " }"
    }
    if (one) print "item! {"
    for (b = 0; b < blocks; b++) {
      if (!one) printf "item! {\n"
      printf "impl S%d {\n", b
      for (g = 0; g < getters; g++) {
        name = joined ? sprintf("[< get_ f%d >]", g) : sprintf("get_f%d", g)
        printf "    pub fn %s(&self) -> u32 { self.f%d }\n", name, g
      }
      print "}"
      if (!one) print "}"
    }
    if (one) print "}"
  }'
}

write_crate() {
  local name=$1 version=$2 blocks=$3 dir=$work/$1
  mkdir -p "$dir/src"
  cat >"$dir/Cargo.toml" <<TOML
[package]
name = "$name"
version = "0.0.0"
edition = "2021"

[dependencies]
zindle = { path = "$src" }
zindle_floor = { path = "$work/floor" }
TOML
  generate "$version" "$blocks" >"$dir/src/lib.rs"
}

export CARGO_TARGET_DIR=$work/target

# One check; prints wall and CPU time (user + system of cargo and rustc). Fails unless
# cargo ran rustc on the crate and rebuilt none of its dependencies.
timed_check() {
  local name=$1 log=$work/$1.log timing TIMEFORMAT='%3R %3U %3S'
  touch "$work/$name/src/lib.rs"
  timing=$({ time (cd "$work/$name" && "${cargo[@]}" check --offline --verbose --jobs "$jobs" \
    >/dev/null 2>"$log"); } 2>&1) || die "cargo check of $name failed, see $log"
  grep -q "Running \`[^\`]*rustc --crate-name $name " "$log" ||
    die "cargo did not run rustc on $name, see $log"
  if grep -E '^ *(Compiling|Checking) ' "$log" | grep -qv "^ *Checking $name v"; then
    die "a dependency was rebuilt during a timed round, see $log"
  fi
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing"
}

# Median over rounds of a version's time less identity's in the same round.
added() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= n; i++) print x[i] - y[i] }' | median
}
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

printf 'zindle at %s; %s; %s; CARGO_INCREMENTAL=%s; %s\n' "$commit" "$("${cargo[@]}" --version)" \
  "$(rustc --version)" "$CARGO_INCREMENTAL" "$(uptime | sed 's/.*load/load/')"
printf 'shape: %s; %d tokens of macro input per impl block (%d getters, one join group each)\n' \
  "$shape" "$call_tokens" "$getters"

printf 'size\tround\tversion\twall\tcpu\n' >"$work/rounds.tsv"
declare -A wall cpu
for size in "${sizes[@]}"; do
  for v in "${versions[@]}"; do write_crate "${v}_$size" "$v" "$size"; done
  # Builds zindle and the floor once, untimed, and checks each crate once.
  for v in "${versions[@]}"; do
    (cd "$work/${v}_$size" && "${cargo[@]}" check --offline --quiet --jobs "$jobs") ||
      die "${v}_$size does not build"
  done
  # Rounds interleave the versions so that drift in the load hits each alike; round 0 is
  # a warm-up and dropped.
  for ((r = 0; r <= rounds; r++)); do
    for v in "${versions[@]}"; do
      t=$(timed_check "${v}_$size")
      read -r w c <<<"$t"
      printf '%d\t%d\t%s\t%s\t%s\n' "$size" "$r" "$v" "$w" "$c" >>"$work/rounds.tsv"
      ((r == 0)) && continue
      wall[$v/$size]+="$w "
      cpu[$v/$size]+="$c "
    done
  done
done

report() {
  local -n series=$1
  local size tokens base z f
  printf '\n%s, median of %d rounds; added: median over rounds of (version - identity)\n' "$2" "$rounds"
  printf '%8s %9s %9s %9s %9s %8s %6s %9s %9s\n' tokens identity zindle floor 'z added' \
    'f added' z/f 'z µs/1k' 'f µs/1k'
  for size in "${sizes[@]}"; do
    tokens=$((size * call_tokens))
    base=$(median <<<"${series[identity/$size]}")
    z=$(added "${series[zindle/$size]}" "${series[identity/$size]}")
    f=$(added "${series[floor/$size]}" "${series[identity/$size]}")
    printf '%8d %8.3fs %8.3fs %8.3fs %8.3fs %7.3fs %6s %9.0f %9.0f\n' "$tokens" "$base" \
      "$(median <<<"${series[zindle/$size]}")" "$(median <<<"${series[floor/$size]}")" "$z" "$f" \
      "$(awk -v a="$z" -v b="$f" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
      "$(calc "$z * 1e9 / $tokens")" "$(calc "$f * 1e9 / $tokens")"
  done
}

report wall 'wall time'
report cpu 'CPU time (user + system)'

# Instructions do not change with the machine's load, so they show small sizes that the
# times cannot.
[ "${INSTR:-0}" = 1 ] || exit 0
out=$work/callgrind
mkdir -p "$out"
running=0
for size in "${sizes[@]}"; do
  for v in "${versions[@]}"; do
    name=${v}_$size
    # The last rustc command cargo ran for the crate, writing its metadata elsewhere.
    sed -n "s/^ *Running \`\([^\`]*rustc --crate-name $name .*\)\`\$/\1/p" "$work/$name.log" |
      tail -n 1 | sed "s#--out-dir [^ ]*#--out-dir $out/rmeta-$name#" >"$out/$name.cmd"
    [ -s "$out/$name.cmd" ] || die "no rustc command in $work/$name.log"
    mkdir -p "$out/rmeta-$name"
    (cd "$work/$name" && eval "valgrind --tool=callgrind --callgrind-out-file=$out/$name.cg \
      $(cat "$out/$name.cmd")" >"$out/$name.valgrind" 2>&1) &
    if ((++running >= jobs)); then
      wait -n
      ((running--))
    fi
  done
done
wait

# Total instructions, and those in the macro's own shared object (its code and the
# proc_macro client compiled into it).
counts() {
  local total macro
  total=$(sed -n 's/^\(summary\|totals\): *//p' "$out/$1.cg" | head -n 1)
  macro=$(callgrind_annotate --inclusive=no --threshold=100 "$out/$1.cg" 2>/dev/null | awk '
    /^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ && /\/deps\/lib(zindle|zindle_floor)-/ {
      count = $1; gsub(",", "", count); s += count }
    END { print s + 0 }')
  echo "$total $macro"
}
printf '\ninstructions of rustc (millions); added: version - identity; in macro: in its shared object\n'
printf '%8s %10s %9s %9s %6s %10s %10s %8s %8s\n' tokens identity 'z added' 'f added' z/f \
  'z in macro' 'f in macro' 'z /tok' 'f /tok'
for size in "${sizes[@]}"; do
  read -r base _ <<<"$(counts "identity_$size")"
  read -r z zm <<<"$(counts "zindle_$size")"
  read -r f fm <<<"$(counts "floor_$size")"
  tokens=$((size * call_tokens))
  printf '%8d %10.1f %9.1f %9.1f %6.2f %10.1f %10.1f %8.0f %8.0f\n' "$tokens" "$(calc "$base / 1e6")" \
    "$(calc "($z - $base) / 1e6")" "$(calc "($f - $base) / 1e6")" "$(calc "($z - $base) / ($f - $base)")" \
    "$(calc "$zm / 1e6")" "$(calc "$fm / 1e6")" "$(calc "($z - $base) / $tokens")" \
    "$(calc "($f - $base) / $tokens")"
done

# Where the extra instructions of the largest size go, by the object and name of each
# function; the macro's shared object holds its own code and the proc_macro client.
self_costs() {
  callgrind_annotate --inclusive=no --threshold=100 "$out/$1.cg" 2>/dev/null | awk '
    /^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
      count = $1; gsub(",", "", count)
      line = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", line); sub(/^[^:]*:/, "", line)
      cost[line] += count
    }
    END { for (f in cost) print cost[f] "\t" f }'
}
breakdown() {
  awk -F'\t' '
    function bucket(f,   name, object) {
      object = f; sub(/^.* \[/, "", object); sub(/\]$/, "", object)
      name = f; sub(/ \[[^]]*\]$/, "", name)
      if (object ~ /\/deps\/lib(zindle|zindle_floor)-/) {
        if (name ~ /proc_macro::/) return "macro: proc_macro client"
        if (name ~ /\)( const)?( \[clone [^]]*\])*$/ || name ~ /^(std::|operator |__cxx|__gnu|void |bool )/)
          return "macro: C++"
        return "macro: Rust"
      }
      if (name ~ /rustc_proc_macro::bridge|proc_macro_server|rustc_expand::proc_macro/)
        return "rustc: proc-macro server"
      if (name ~ /^(malloc|free|realloc|calloc|tcache|pa_|je_|__mem|operator new|_int_)/ || object ~ /libc\.so/)
        return "allocator, memcpy"
      if (name ~ /rustc_parse|rustc_lexer/) return "rustc: lexer, parser"
      if (name ~ /rustc_expand/) return "rustc: rest of expansion"
      return "rustc: rest"
    }
    FNR == NR { base[$2] = $1; next }
    { extra[bucket($2)] += $1 - base[$2]; delete base[$2] }
    END {
      for (f in base) extra[bucket(f)] -= base[f]
      for (b in extra) printf "%.1f\t%s\n", extra[b] / 1e6, b
    }' "$1" "$2" | sort -t$'\t' -k1 -gr
}
last=${sizes[-1]}
self_costs "identity_$last" >"$out/identity.self"
for v in zindle floor; do
  self_costs "${v}_$last" >"$out/$v.self"
  printf '\n%s, %d tokens: extra instructions (millions) by where they run\n' "$v" $((last * call_tokens))
  breakdown "$out/identity.self" "$out/$v.self" | awk -F'\t' '{ printf "%10s  %s\n", $1, $2 }'
done
