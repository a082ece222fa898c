#!/usr/bin/env bash
# zindle-expand on sources heavy with macro_rules! calls, beside plain sources of the same
# size, which only the lexer, the walk and the printer see: generated files of 1 000 to
# 16 000 calls of a tt-muncher, and the Debian crate sources of tests/differential (the
# lists of the differential tests). CPU time (user + system) and throughput, so that growth
# worse than linear shows as seconds per MB growing with the size. `--expand-local` makes
# every call expand, whether or not it reaches zindle's macros.
#
#   bench/expander/macro_rules.sh [CALLS...]     # default: 1000 4000 16000
#
# Environment:
#   ROUNDS      timed rounds per input, after one warm-up round (default 5)
#   EXPAND      the zindle-expand to measure (default: built here from `git archive HEAD`
#               with the dev preset's build type, RelWithDebInfo)
#   WORK_DIR    keeps the sources, the build and every round's figures (rounds.tsv);
#               default: a temporary directory, removed at the end
#   JOBS        parallel jobs for building zindle-expand (default 6)
set -euo pipefail

if [ $# -gt 0 ]; then counts=("$@"); else counts=(1000 4000 16000); fi
rounds=${ROUNDS:-5}
((rounds >= 1)) || { echo "macro_rules.sh: ROUNDS must be 1 or more" >&2; exit 1; }
jobs=${JOBS:-6}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

find_or_build_expand

# A tt-muncher that sums the values of `name = expr,` pairs, one pair per recursion step,
# and `$1` calls of it with 16 pairs each (about 190 bytes a call).
muncher() {
  awk -v calls="$1" 'BEGIN {
    print "macro_rules! munch {"
    print "    (@sum [$($acc:tt)*]) => { 0 $(+ $acc)* };"
    print "    (@sum [$($acc:tt)*] $name:ident = $value:expr, $($rest:tt)*) => {"
    print "        munch!(@sum [$($acc)* ($value)] $($rest)*)"
    print "    };"
    print "}"
    print ""
    for (c = 0; c < calls; c++) {
      line = sprintf("pub const SUM_%d: u32 = munch!(@sum []", c)
      for (p = 0; p < 16; p++) line = line sprintf(" k%d = %d,", p, (c + p) % 89)
      print line ");"
    }
  }'
}

# Plain functions up to `$1` bytes: no macro call for the expander to expand.
plain() {
  awk -v bytes="$1" 'BEGIN {
    for (b = 0; written < bytes; b++) {
      block = sprintf("pub fn plain_%d(x: u32) -> u32 {\n    let y = x.wrapping_mul(%d) + 1;\n" \
        "    if y > 10 { y - 3 } else { y }\n}\n", b, b % 97 + 3)
      printf "%s", block
      written += length(block)
    }
  }'
}

# Wall and CPU seconds of one run, output thrown away; the expander's own errors and notes
# about other crates' macros do not stop the run.
measure() {
  local timing TIMEFORMAT='%3R %3U %3S'
  timing=$({ time "$@" >/dev/null 2>&1 || true; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing"
}

printf '%s; %s; %s\n' "$what" "$(uname -srm)" "$(uptime | sed 's/.*load/load/')"

inputs=()
declare -A files bytes
for count in "${counts[@]}"; do
  m=$work/munch_$count.rs
  p=$work/plain_$count.rs
  [ -f "$m" ] || muncher "$count" >"$m"
  [ -f "$p" ] || plain "$(stat -c %s "$m")" >"$p"
  # Every call must expand: a wrong input would time the error path.
  "$expand" --expand-local "$m" >"$work/expanded.rs" || die "zindle-expand failed on $m"
  expanded=$(grep -c '^pub const SUM_[0-9]*: u32 = 0 + (' "$work/expanded.rs" || true)
  [ "$expanded" = "$count" ] || die "$expanded of $count calls expanded in $m"
  inputs+=("munch/$count" "plain/$count")
  files[munch/$count]=$m
  files[plain/$count]=$p
  bytes[munch/$count]=$(stat -c %s "$m")
  bytes[plain/$count]=$(stat -c %s "$p")
done

# The packaged crates, as one run over all their files.
crate_files=()
while IFS= read -r name; do
  for dir in /usr/share/cargo/registry/"$name"-[0-9]*; do
    [ -d "$dir" ] || continue
    while IFS= read -r f; do crate_files+=("$f"); done < <(find "$dir" -name '*.rs' | sort)
  done
done < <(cat "$root/tests/differential/crates.txt" "$root/tests/differential/macro_rules_crates.txt" |
  grep -v '^#' | grep -v '^$')
if [ "${#crate_files[@]}" -gt 0 ]; then
  printf '%s\n' "${crate_files[@]}" >"$work/crates.list"
  inputs+=("crates")
  bytes[crates]=$(cat "${crate_files[@]}" | wc -c)
  # The same bytes through the lexer and printer alone: every file's text in one string
  # literal would be lexed as one token, so the plain reference is generated code of
  # that size.
  plain "${bytes[crates]}" >"$work/plain_crates.rs"
  inputs+=("plain/crates")
  files[plain/crates]=$work/plain_crates.rs
  bytes[plain/crates]=$(stat -c %s "$work/plain_crates.rs")
else
  printf 'no crate of tests/differential is installed; .ci/run installs them\n'
fi

run_input() {
  if [ "$1" = crates ]; then
    measure "$expand" --expand-local "${crate_files[@]}"
  else
    measure "$expand" --expand-local "${files[$1]}"
  fi
}

printf 'input\tround\twall\tcpu\n' >"$work/rounds.tsv"
declare -A wall cpu
for ((r = 0; r <= rounds; r++)); do
  for input in "${inputs[@]}"; do
    read -r w c <<<"$(run_input "$input")"
    printf '%s\t%d\t%s\t%s\n' "$input" "$r" "$w" "$c" >>"$work/rounds.tsv"
    ((r == 0)) && continue
    wall[$input]+="$w "
    cpu[$input]+="$c "
  done
done

printf '\nmedian of %d rounds; MB = 10^6 bytes; CPU s/MB growing with the size would mean worse than linear\n' \
  "$rounds"
printf '%-14s %10s %9s %9s %10s %10s\n' input MB wall CPU 'CPU s/MB' 'MB/CPU s'
for input in "${inputs[@]}"; do
  b=${bytes[$input]}
  w=$(median <<<"${wall[$input]}")
  c=$(median <<<"${cpu[$input]}")
  printf '%-14s %10.3f %8.3fs %8.3fs %10.4f %10.2f\n' "$input" "$(awk -v b="$b" 'BEGIN { print b / 1e6 }')" \
    "$w" "$c" "$(awk -v b="$b" -v t="$c" 'BEGIN { printf "%.4f", t * 1e6 / b }')" \
    "$(awk -v b="$b" -v t="$c" 'BEGIN { if (t > 0) printf "%.2f", b / 1e6 / t; else print "-" }')"
done
