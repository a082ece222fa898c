#!/usr/bin/env bash
# zindle-expand against a peer and `cat` on Rust sources of 1, 10 and 100 MB, generated code
# and real code: time, throughput and peak memory (maximum resident set size), side by side.
# The peer is proc-macro2's own lexer and printer outside a proc macro (peer.rs: read the
# file, `TokenStream::from_str`, print `to_string()`), built offline from Debian's
# librust-proc-macro2-dev.
#
#   bench/expander/run.sh [MB...]         # default: 1 10 100
#
# Environment:
#   ROUNDS      timed rounds per input, after one warm-up round (default 5)
#   EXPAND      the zindle-expand to measure (default: built here from `git archive HEAD`
#               with the dev preset's build type, RelWithDebInfo)
#   PEER        the peer to measure (default: built here from peer.rs with cargo, release)
#   INPUTS      which sources, of "generated real" (default both)
#   INSTR=1     also count each program's instructions under callgrind, on inputs of at
#               most 10 MB (needs valgrind)
#   WORK_DIR    keeps the sources, the builds and every round's figures (rounds.tsv);
#               default: a temporary directory, removed at the end
#   JOBS        parallel jobs for building zindle-expand (default 6)
# Needs GNU time (/usr/bin/time, Debian's `time` package) for the peak memory, and for the
# peer cargo and Debian's proc-macro2 (`apt-get install librust-proc-macro2-dev`).
set -euo pipefail

if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(1 10 100); fi
rounds=${ROUNDS:-5}
((rounds >= 1)) || { echo "run.sh: ROUNDS must be 1 or more" >&2; exit 1; }
jobs=${JOBS:-6}
inputs=${INPUTS:-generated real}
registry=/usr/share/cargo/registry
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"
[ -x /usr/bin/time ] || die "needs GNU time: apt-get install time"

find_or_build_expand

# The peer, from a copy of peer.rs in the work directory (cargo writes its lock file beside
# the manifest), with crates.io replaced by Debian's directory of crate sources: offline.
if [ -n "${PEER:-}" ]; then
  peer=$(command -v "$PEER") || die "no $PEER"
else
  ls -d "$registry"/proc-macro2-1.* >/dev/null 2>&1 ||
    die "needs Debian's proc-macro2: apt-get install librust-proc-macro2-dev"
  mkdir -p "$work/peer/src"
  cp "$root/bench/expander/peer.rs" "$work/peer/src/main.rs"
  cat >"$work/peer/Cargo.toml" <<'TOML'
[package]
name = "peer"
version = "0.0.0"
edition = "2021"

[dependencies]
# Without the `proc-macro` feature proc-macro2 always uses its own lexer and printer.
proc-macro2 = { version = "1", default-features = false }

[workspace]
TOML
  cargo build --release --offline --manifest-path "$work/peer/Cargo.toml" \
    --target-dir "$work/peer/target" \
    --config 'source.crates-io.replace-with="debian"' \
    --config "source.debian.directory=\"$registry\"" >"$work/peer.log" 2>&1 ||
    die "building the peer failed, see $work/peer.log"
  peer=$work/peer/target/release/peer
fi

# About 1.2 kB of source per block: plain code, a struct, and a macro call whose impl names
# its methods with join groups and a joined doc string; a little over half the bytes are
# inside a macro call.
generated() {
  awk -v bytes=$(($1 * 1000000)) 'BEGIN {
    for (b = 0; written < bytes; b++) {
      block = sprintf("/// Plain code, passed through as written.\n" \
        "pub fn plain_%d(x: u32) -> u32 {\n    let y = x.wrapping_mul(%d) + 1;\n" \
        "    if y > 10 { y - 3 } else { y }\n}\n\n" \
        "pub struct Record%d {\n    pub id: u64,\n    pub name: String,\n    pub score: f32,\n}\n\n" \
        "zindle::item! {\n    impl Record%d {\n" \
        "        #[doc = \"Makes a \" \"record \" \"%d.\"]\n" \
        "        pub fn [< new_ record_ %d >](id: u64, name: &str) -> Self {\n" \
        "            Self { id, name: name.to_string(), score: 0.0 }\n        }\n" \
        "        pub fn [< id :upper >](&self) -> u64 { self.id }\n" \
        "        pub fn [< name_ len >](&self) -> usize { self.name.len() }\n" \
        "        pub fn [< set_ score >](&mut self, score: f32) { self.score = score; }\n" \
        "        pub const [< KIND_ %d >]: &'\''static str = \"record\";\n" \
        "        pub fn [< Score Of :snake >](&self) -> f32 { self.score * [< 2 f32 >] }\n" \
        "    }\n}\n\n", b, b % 97 + 3, b, b, b, b, b)
      printf "%s", block
      written += length(block)
    }
  }'
}

# The Debian crate sources the differential tests read, each file in a module of its own
# (so that its `macro_rules!` definitions and inner attributes stay its own), taken in turn,
# again from the first when they run out, until the size is reached. Files that either
# program refuses on their own (compile-fail tests, another edition's rules) are left out.
real_files() {
  local name dir f
  [ -f "$work/real.list" ] && return
  while IFS= read -r name; do
    for dir in "$registry/$name"-[0-9]*; do
      [ -d "$dir" ] || continue
      while IFS= read -r f; do
        { printf 'mod file_0 {\n'; cat "$f"; printf '\n}\n'; } >"$work/one.rs"
        if "$expand" "$work/one.rs" >/dev/null 2>&1 && "$peer" "$work/one.rs" >/dev/null 2>&1; then
          printf '%s\n' "$f"
        else
          printf 'left out: %s\n' "$f" >&2
        fi
      done < <(find "$dir" -name '*.rs' | sort)
    done
  done < <(cat "$root/tests/differential/crates.txt" "$root/tests/differential/macro_rules_crates.txt" |
    grep -v '^#' | grep -v '^$') >"$work/real.list"
  rm -f "$work/one.rs"
  [ -s "$work/real.list" ] || die "no crate of tests/differential is installed; .ci/run installs them"
}

real() {
  real_files
  local bytes=$(($1 * 1000000)) written=0 n=0 f
  while ((written < bytes)); do
    while IFS= read -r f && ((written < bytes)); do
      n=$((n + 1))
      printf 'mod file_%d {\n' "$n"
      cat "$f"
      printf '\n}\n'
      written=$((written + $(stat -L -c %s "$f") + 20))
    done <"$work/real.list"
  done
}

printf '%s; %s; %s\n' "$what" "$(uname -srm)" "$(uptime | sed 's/.*load/load/')"

names=()
declare -A files
for kind in $inputs; do
  case $kind in generated | real) ;; *) die "INPUTS: no input kind $kind" ;; esac
  for mb in "${sizes[@]}"; do
    file=$work/${kind}_$mb.rs
    [ -f "$file" ] || "$kind" "$mb" >"$file"
    # Every program must succeed, and the expansion join: a wrong input would time the
    # error path.
    "$expand" "$file" >"$work/expanded.rs" 2>/dev/null || die "zindle-expand failed on $file"
    if [ "$kind" = generated ]; then
      grep -q 'pub fn new_record_0' "$work/expanded.rs" || die "no expansion in $work/expanded.rs"
    fi
    "$peer" "$file" >/dev/null || die "the peer failed on $file"
    rm -f "$work/expanded.rs"
    names+=("$kind/$mb")
    files[$kind/$mb]=$file
  done
done

# Wall seconds, CPU seconds (user + system) and peak memory in kB of one run, output
# thrown away. The shell times it, in milliseconds; GNU time, which counts only in 10 ms,
# reports the memory.
measure() {
  local timing TIMEFORMAT='%3R %3U %3S'
  timing=$({ time /usr/bin/time -f '%M' -o "$work/rss.out" "$@" >/dev/null 2>&1; } 2>&1) ||
    die "$* failed"
  awk -v rss="$(cat "$work/rss.out")" '{ printf "%.3f %.3f %d\n", $1, $2 + $3, rss }' <<<"$timing"
}

programs=(cat peer zindle-expand)
declare -A command=([cat]=cat [peer]=$peer [zindle-expand]=$expand)
printf 'input\tround\tprogram\twall\tcpu\tmax_rss_kb\n' >"$work/rounds.tsv"
declare -A wall cpu rss
# Rounds interleave the inputs and the programs, so that drift in the load hits each alike;
# round 0 brings the files into the page cache and is dropped.
for ((r = 0; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    for program in "${programs[@]}"; do
      read -r w c m <<<"$(measure "${command[$program]}" "${files[$name]}")"
      printf '%s\t%d\t%s\t%s\t%s\t%s\n' "$name" "$r" "$program" "$w" "$c" "$m" >>"$work/rounds.tsv"
      ((r == 0)) && continue
      wall[$program/$name]+="$w "
      cpu[$program/$name]+="$c "
      rss[$program/$name]+="$m "
    done
  done
done

# The other helpers' load only ever adds time: the least of the rounds is the firmest figure.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
mbps() { awk -v b="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.1f", b / 1e6 / t; else print "-" }'; }
printf '\nleast of %d rounds; MB = 10^6 bytes; MB/s from CPU time (user + system) and from wall time;\n' "$rounds"
printf 's/MB growing with the size would mean worse than linear\n'
printf '%-15s %8s | %9s %9s %9s | %9s %9s %9s | %8s %8s | %9s\n' input MB 'exp CPU' 'exp MB/s' 'exp wall' \
  'peer CPU' 'peer MB/s' 'peer wall' 'exp/peer' 'wall' 'exp s/MB'
for name in "${names[@]}"; do
  bytes=$(stat -L -c %s "${files[$name]}")
  ec=$(minimum <<<"${cpu[zindle-expand/$name]}")
  ew=$(minimum <<<"${wall[zindle-expand/$name]}")
  pc=$(minimum <<<"${cpu[peer/$name]}")
  pw=$(minimum <<<"${wall[peer/$name]}")
  printf '%-15s %8.2f | %8.3fs %9s %8.3fs | %8.3fs %9s %8.3fs | %8s %8s | %9.4f\n' "$name" \
    "$(calc "$bytes / 1e6")" "$ec" "$(mbps "$bytes" "$ec")" "$ew" "$pc" "$(mbps "$bytes" "$pc")" "$pw" \
    "$(awk -v a="$pc" -v b="$ec" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
    "$(awk -v a="$pw" -v b="$ew" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
    "$(calc "$ec * 1e6 / $bytes")"
done
printf '(exp/peer: the peer'"'"'s time over zindle-expand'"'"'s, its throughput against the peer'"'"'s)\n'

printf '\npeak memory (maximum resident set size, least of the rounds), bytes per input byte\n'
printf '%-15s %8s %10s %10s %14s %10s %14s\n' input MB 'cat MB' 'peer MB' 'peer B/B' 'expand MB' 'expand B/B'
for name in "${names[@]}"; do
  bytes=$(stat -L -c %s "${files[$name]}")
  cm=$(minimum <<<"${rss[cat/$name]}")
  pm=$(minimum <<<"${rss[peer/$name]}")
  em=$(minimum <<<"${rss[zindle-expand/$name]}")
  printf '%-15s %8.2f %10.1f %10.1f %14.1f %10.1f %14.1f\n' "$name" "$(calc "$bytes / 1e6")" \
    "$(calc "$cm * 1024 / 1e6")" "$(calc "$pm * 1024 / 1e6")" "$(calc "$pm * 1024 / $bytes")" \
    "$(calc "$em * 1024 / 1e6")" "$(calc "$em * 1024 / $bytes")"
done

# Instructions do not move with the load: callgrind on the inputs of 10 MB and less.
if [ "${INSTR:-0}" = 1 ]; then
  command -v valgrind >/dev/null || die "INSTR=1 needs valgrind"
  printf '\ninstructions (callgrind), per input byte\n'
  printf '%-15s %8s %14s %9s %14s %9s %9s\n' input MB 'peer' 'per byte' 'zindle-expand' 'per byte' 'exp/peer'
  for name in "${names[@]}"; do
    ((${name#*/} <= 10)) || continue
    bytes=$(stat -L -c %s "${files[$name]}")
    declare -A instructions=()
    for program in peer zindle-expand; do
      valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.${name/\//_}.$program" \
        "${command[$program]}" "${files[$name]}" >/dev/null 2>"$work/callgrind.log" ||
        die "callgrind failed, see $work/callgrind.log"
      instructions[$program]=$(sed -n 's/.*Collected : //p' "$work/callgrind.log")
    done
    printf '%-15s %8.2f %13.1fM %9.0f %13.1fM %9.0f %9.2f\n' "$name" "$(calc "$bytes / 1e6")" \
      "$(calc "${instructions[peer]} / 1e6")" "$(calc "${instructions[peer]} / $bytes")" \
      "$(calc "${instructions[zindle-expand]} / 1e6")" "$(calc "${instructions[zindle-expand]} / $bytes")" \
      "$(calc "${instructions[zindle-expand]} / ${instructions[peer]}")"
  done
fi
