#!/usr/bin/env bash
# zindle-expand on generated Rust sources of 1, 10 and 100 MB against `cat` of the same
# files: time, throughput and peak memory (maximum resident set size), side by side.
#
#   bench/expander/run.sh [MB...]         # default: 1 10 100
#
# Environment:
#   ROUNDS      timed rounds per size, after one warm-up round (default 5)
#   EXPAND      the zindle-expand to measure (default: built here from `git archive HEAD`
#               with the dev preset's build type, RelWithDebInfo)
#   WORK_DIR    keeps the sources, the build and every round's figures (rounds.tsv);
#               default: a temporary directory, removed at the end
#   JOBS        parallel jobs for building zindle-expand (default 6)
# Needs GNU time (/usr/bin/time, Debian's `time` package) for the peak memory.
set -euo pipefail

if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(1 10 100); fi
rounds=${ROUNDS:-5}
((rounds >= 1)) || { echo "run.sh: ROUNDS must be 1 or more" >&2; exit 1; }
jobs=${JOBS:-6}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"
[ -x /usr/bin/time ] || die "needs GNU time: apt-get install time"

find_or_build_expand

# About 1.2 kB of source per block: plain code, a struct, and a macro call whose impl names
# its methods with join groups and a joined doc string; a little over half the bytes are
# inside a macro call.
generate() {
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

printf '%s; %s; %s\n' "$what" "$(uname -srm)" "$(uptime | sed 's/.*load/load/')"

for mb in "${sizes[@]}"; do
  file=$work/source_$mb.rs
  [ -f "$file" ] || generate "$mb" >"$file"
  # The expansion must succeed and join: a wrong input would time the error path.
  "$expand" "$file" >"$work/expanded_$mb.rs" || die "zindle-expand failed on $file"
  grep -q 'pub fn new_record_0' "$work/expanded_$mb.rs" || die "no expansion in $work/expanded_$mb.rs"
  rm -f "$work/expanded_$mb.rs"
done

# Wall seconds, CPU seconds (user + system) and peak memory in kB of one run, output
# thrown away. The shell times it, in milliseconds; GNU time, which counts only in 10 ms,
# reports the memory.
measure() {
  local timing TIMEFORMAT='%3R %3U %3S'
  timing=$({ time /usr/bin/time -f '%M' -o "$work/rss.out" "$@" >/dev/null; } 2>&1) ||
    die "$* failed"
  awk -v rss="$(cat "$work/rss.out")" '{ printf "%.3f %.3f %d\n", $1, $2 + $3, rss }' <<<"$timing"
}


printf 'size\tround\tprogram\twall\tcpu\tmax_rss_kb\n' >"$work/rounds.tsv"
declare -A wall cpu rss
# Rounds interleave the sizes and the programs, so that drift in the load hits each alike;
# round 0 brings the files into the page cache and is dropped.
for ((r = 0; r <= rounds; r++)); do
  for mb in "${sizes[@]}"; do
    for program in cat zindle-expand; do
      if [ "$program" = cat ]; then cmd=(cat); else cmd=("$expand"); fi
      read -r w c m <<<"$(measure "${cmd[@]}" "$work/source_$mb.rs")"
      printf '%s\t%d\t%s\t%s\t%s\t%s\n' "$mb" "$r" "$program" "$w" "$c" "$m" >>"$work/rounds.tsv"
      ((r == 0)) && continue
      wall[$program/$mb]+="$w "
      cpu[$program/$mb]+="$c "
      rss[$program/$mb]+="$m "
    done
  done
done

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
printf '\nmedian of %d rounds; MB = 10^6 bytes; s/MB growing with the size would mean worse than linear\n' \
  "$rounds"
printf '%6s %9s %9s %9s %8s %9s %9s %9s %9s\n' MB 'cat wall' 'exp wall' 'exp CPU' ratio \
  'exp MB/s' 'exp s/MB' 'cat MB/s' 'cat s/MB'
for mb in "${sizes[@]}"; do
  bytes=$(stat -c %s "$work/source_$mb.rs")
  cw=$(median <<<"${wall[cat/$mb]}")
  ew=$(median <<<"${wall[zindle-expand/$mb]}")
  ec=$(median <<<"${cpu[zindle-expand/$mb]}")
  printf '%6s %8.3fs %8.3fs %8.3fs %8s %9.1f %9.4f %9s %9s\n' "$mb" "$cw" "$ew" "$ec" \
    "$(awk -v a="$ew" -v b="$cw" 'BEGIN { if (b > 0) printf "%.0f", a / b; else print "-" }')" \
    "$(calc "$bytes / 1e6 / ($ew > 0.001 ? $ew : 0.001)")" "$(calc "$ew * 1e6 / $bytes")" \
    "$(awk -v b="$bytes" -v t="$cw" 'BEGIN { if (t > 0) printf "%.0f", b / 1e6 / t; else print "-" }')" \
    "$(calc "$cw * 1e6 / $bytes")"
done

printf '\npeak memory (maximum resident set size, median)\n'
printf '%6s %12s %12s %14s %14s\n' MB 'input MB' 'cat MB' 'expand MB' 'expand/input'
for mb in "${sizes[@]}"; do
  bytes=$(stat -c %s "$work/source_$mb.rs")
  cm=$(median <<<"${rss[cat/$mb]}")
  em=$(median <<<"${rss[zindle-expand/$mb]}")
  printf '%6s %12.1f %12.1f %14.1f %14.1f\n' "$mb" "$(calc "$bytes / 1e6")" "$(calc "$cm * 1024 / 1e6")" \
    "$(calc "$em * 1024 / 1e6")" "$(calc "$em * 1024 / $bytes")"
done
