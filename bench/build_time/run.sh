#!/usr/bin/env bash
# How long zindle takes to build from clean, as a user's `cargo build` compiles it, against
# proc-macro crates that do nothing: one in plain Rust and one with a single trivial C++20
# file. Then what each C++ source of the engine costs alone, and which headers are heavy.
#
#   bench/build_time/run.sh [ROUNDS]      # default 5, after one warm-up round
#
# Environment:
#   ZINDLE_SRC  zindle checkout to build (default: `git archive HEAD` of this repository,
#               so that the committed code is measured and edits made meanwhile are not)
#   WORK_DIR    keeps the crates, the logs and every round's times (rounds.tsv); default: a
#               temporary directory, removed at the end
#   JOBS        cargo's parallel jobs (default 6); the build script runs as many compilers
#   TOOLCHAIN   rustup toolchain (default: rustup's default)
#   CXX         the C++ compiler, for the crates and the per-file times (default c++)
#   PARTS       which parts to run, of "crates units sources headers" (default all four)
#   CARGO_INCREMENTAL  default 0: the crates here are path dependencies, which cargo builds
#               incrementally in debug builds, while zindle from crates.io never is
set -euo pipefail
export CARGO_INCREMENTAL=${CARGO_INCREMENTAL:-0}

rounds=${1:-5}
jobs=${JOBS:-6}
cxx=${CXX:-c++}
parts=${PARTS:-crates units sources headers}
cargo=(cargo)
if [ -n "${TOOLCHAIN:-}" ]; then cargo+=("+$TOOLCHAIN"); fi
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"
has_part() { [[ " $parts " == *" $1 "* ]]; }

zindle_snapshot "$root" "$work"

range() { tr ' ' '\n' | awk 'NF' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { printf "%.2f..%.2f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# Runs a command; prints its wall time and its CPU time (user + system, children included).
timed() {
  local timing TIMEFORMAT='%3R %3U %3S'
  timing=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing"
}

printf 'zindle at %s; %s; %s; %s\n' "$commit" "$("${cargo[@]}" --version)" \
  "$("$cxx" --version | head -n 1)" "$(uptime | sed 's/.*load/load/')"

# --- Clean builds of a user's crate -----------------------------------------------------

# The C++ file of the one-file crate: light, as a translation unit with a string and a
# vector is.
trivial_cpp() {
  cat <<'CPP'
#include <string>
#include <vector>

extern "C" int trivial_length(const char* text) {
  std::vector<std::string> words{text};
  return static_cast<int>(words.front().size());
}
CPP
}

# The same flags as zindle's build script, whose commands cargo does not show.
trivial_build_rs() {
  cat <<'RS'
use std::env;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    let out = PathBuf::from(env::var_os("OUT_DIR").unwrap());
    let cxx = env::var("CXX").unwrap_or_else(|_| "c++".to_string());
    let object = out.join("trivial.o");
    let status = Command::new(cxx)
        .args(["-std=c++20", "-O2", "-g0", "-fvisibility=hidden", "-DNDEBUG", "-fPIC", "-c"])
        .arg("trivial.cpp")
        .arg("-o")
        .arg(&object)
        .status()
        .unwrap();
    assert!(status.success());
    let status = Command::new("ar")
        .arg("crs")
        .arg(out.join("libtrivial.a"))
        .arg(&object)
        .status()
        .unwrap();
    assert!(status.success());
    println!("cargo:rerun-if-changed=trivial.cpp");
    println!("cargo:rustc-link-search=native={}", out.display());
    println!("cargo:rustc-link-lib=static=trivial");
    println!("cargo:rustc-link-lib=stdc++");
}
RS
}

write_macro_crate() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/src"
  printf '[package]\nname = "%s"\nversion = "0.0.0"\nedition = "2021"\n\n[lib]\nproc-macro = true\n' \
    "$name" >"$dir/Cargo.toml"
  if [ "$name" = one_cxx ]; then
    trivial_cpp >"$dir/trivial.cpp"
    trivial_build_rs >"$dir/build.rs"
    cat >"$dir/src/lib.rs" <<'RS'
extern crate proc_macro;
use proc_macro::TokenStream;

extern "C" {
    fn trivial_length(text: *const std::ffi::c_char) -> i32;
}

#[proc_macro]
pub fn id(input: TokenStream) -> TokenStream {
    assert_eq!(unsafe { trivial_length(c"ok".as_ptr()) }, 2);
    input
}
RS
  else
    cat >"$dir/src/lib.rs" <<'RS'
extern crate proc_macro;
use proc_macro::TokenStream;

#[proc_macro]
pub fn id(input: TokenStream) -> TokenStream {
    input
}
RS
  fi
}

write_user_crate() {
  local name=$1 dep=$2 call=$3 dir=$work/$1
  mkdir -p "$dir/src"
  printf '[package]\nname = "%s"\nversion = "0.0.0"\nedition = "2021"\n\n[dependencies]\n%s\n' \
    "$name" "$dep" >"$dir/Cargo.toml"
  printf '%s { pub fn answer() -> u32 { 42 } }\n' "$call" >"$dir/src/lib.rs"
}

# Seconds of the dependency's units from cargo's timing report: the build script's
# compiling, its run (zindle's C++) and the library's compiling.
unit_times() {
  awk -v dep="$1" '
    /"name":/ { name = $2; gsub(/[",]/, "", name) }
    /"target":/ { target = $0; sub(/.*"target": "/, "", target); sub(/",?$/, "", target) }
    /"duration":/ {
      d = $2; gsub(/,/, "", d)
      if (name != dep) next
      if (target ~ /\(run\)/) run += d; else if (target ~ /build-script/) script += d; else lib += d
    }
    END { printf "%.3f %.3f %.3f\n", script, run, lib }' "$2"
}

clean_build() {
  local name=$1 profile=$2 dir=$work/$1 flags=(--offline --jobs "$jobs" --timings)
  [ "$profile" = release ] && flags+=(--release)
  rm -rf "$dir/target"
  (cd "$dir" && timed "${cargo[@]}" build "${flags[@]}") ||
    die "cargo build of $name ($profile) failed; run it in $dir"
}

run_crates() {
  local versions=(user_minimal user_one_cxx user_zindle) deps=(minimal one_cxx zindle)
  local r profile name i t w c html parts3
  write_macro_crate minimal
  write_macro_crate one_cxx
  write_user_crate user_minimal "minimal = { path = \"../minimal\" }" 'minimal::id!'
  write_user_crate user_one_cxx "one_cxx = { path = \"../one_cxx\" }" 'one_cxx::id!'
  write_user_crate user_zindle "zindle = { path = \"$src\" }" 'zindle::item!'
  declare -A wall cpu script run lib
  printf 'round\tprofile\tversion\twall\tcpu\tscript\trun\tlib\n' >"$work/rounds.tsv"
  # Round 0 warms the caches and writes the lock files; it is dropped. The versions
  # interleave so that drift in the machine's load hits each alike.
  for ((r = 0; r <= rounds; r++)); do
    for profile in debug release; do
      for i in "${!versions[@]}"; do
        name=${versions[$i]}
        t=$(clean_build "$name" "$profile")
        read -r w c <<<"$t"
        html=$work/$name/target/cargo-timings/cargo-timing.html
        parts3=$(unit_times "${deps[$i]}" "$html")
        printf '%d\t%s\t%s\t%s\t%s\t%s\n' "$r" "$profile" "$name" "$w" "$c" \
          "${parts3// /$'\t'}" >>"$work/rounds.tsv"
        ((r == 0)) && continue
        wall[$profile/$name]+="$w "
        cpu[$profile/$name]+="$c "
        read -r t w c <<<"$parts3"
        script[$profile/$name]+="$t "
        run[$profile/$name]+="$w "
        lib[$profile/$name]+="$c "
      done
    done
  done

  local key base_w base_c mw mc
  printf '\nClean `cargo build` of a crate with one call of the macro, --jobs %d, median of %d rounds\n' \
    "$jobs" "$rounds"
  printf 'ratio: to user_minimal (a plain Rust proc macro that returns its input)\n'
  for profile in debug release; do
    base_w=$(median <<<"${wall[$profile/user_minimal]}")
    base_c=$(median <<<"${cpu[$profile/user_minimal]}")
    printf '\n%s\n%-14s %8s  %-11s %6s %8s %6s  %s\n' "$profile" version wall range ratio CPU ratio \
      'dependency: build script compile / run / library (s)'
    for name in "${versions[@]}"; do
      key=$profile/$name
      mw=$(median <<<"${wall[$key]}")
      mc=$(median <<<"${cpu[$key]}")
      printf '%-14s %7.2fs  %-11s %6s %7.2fs %6s  %.2f / %.2f / %.2f\n' "$name" "$mw" \
        "$(range <<<"${wall[$key]}")" "$(ratio "$mw" "$base_w")" "$mc" "$(ratio "$mc" "$base_c")" \
        "$(median <<<"${script[$key]}")" "$(median <<<"${run[$key]}")" "$(median <<<"${lib[$key]}")"
    done
  done
}

# --- The C++ sources one at a time ------------------------------------------------------

cxx_flags=(-std=c++20 -O1 -g0 -fvisibility=hidden -DNDEBUG -fPIC "-I$src")

# The files the build script compiles (it leaves out the native printer and identifier
# rules, which the plug-in does not use), each of them alone.
# The sources the build script compiles: the `plugin` lines of sources.txt.
sources() {
  # shellcheck disable=SC2046 # the globs of sources.txt expand here
  (cd "$src" && ls $(awk '!/^#/ && $2 == "plugin" { print $3 }' sources.txt)) | sort
}

compile() { timed "$cxx" "${cxx_flags[@]}" -c "$1" -o "$work/cxx/out.o"; }

run_sources() {
  local files r f t w c total_full=0 total_inc=0 longest=0 longest_file
  mapfile -t files < <(sources)
  mkdir -p "$work/cxx"
  declare -A full inc
  # A file's preprocessor lines alone (its includes, under the same conditions): what its
  # headers cost it.
  for f in "${files[@]}"; do
    grep -E '^[[:space:]]*#' "$src/$f" >"$work/cxx/${f//\//_}"
  done
  for ((r = 0; r <= rounds; r++)); do
    for f in "${files[@]}"; do
      t=$(compile "$src/$f") || die "$cxx cannot compile $f"
      read -r w c <<<"$t"
      ((r > 0)) && full[$f]+="$c "
      t=$(compile "$work/cxx/${f//\//_}") || die "$cxx cannot compile the includes of $f"
      read -r w c <<<"$t"
      ((r > 0)) && inc[$f]+="$c "
    done
  done
  printf '\nC++ sources compiled one at a time (%s %s -c), CPU seconds, median of %d\n' \
    "$cxx" "${cxx_flags[*]//-I$src/-I.}" "$rounds"
  printf '%-28s %7s %9s %9s\n' file total includes 'own code'
  for f in "${files[@]}"; do
    w=$(median <<<"${full[$f]}")
    c=$(median <<<"${inc[$f]}")
    printf '%s %s %s\n' "$w" "$c" "$f"
  done | sort -gr | while read -r w c f; do
    printf '%-28s %7.2f %9.2f %9.2f\n' "$f" "$w" "$c" "$(awk -v a="$w" -v b="$c" 'BEGIN { print a - b }')"
  done
  for f in "${files[@]}"; do
    w=$(median <<<"${full[$f]}")
    c=$(median <<<"${inc[$f]}")
    total_full=$(awk -v a="$total_full" -v b="$w" 'BEGIN { print a + b }')
    total_inc=$(awk -v a="$total_inc" -v b="$c" 'BEGIN { print a + b }')
    if awk -v a="$w" -v b="$longest" 'BEGIN { exit !(a > b) }'; then
      longest=$w
      longest_file=$f
    fi
  done
  printf '%-28s %7.2f %9.2f %9.2f\n' "total (${#files[@]} files)" "$total_full" "$total_inc" \
    "$(awk -v a="$total_full" -v b="$total_inc" 'BEGIN { print a - b }')"
  printf 'longest: %s, %.2f s (with %d jobs a build waits at least this long for the C++)\n' \
    "$longest_file" "$longest" "$jobs"
  printf 'ideal with %d jobs: %.2f s (total / jobs, or the longest file if that is more)\n' "$jobs" \
    "$(awk -v a="$total_full" -v j="$jobs" -v l="$longest" 'BEGIN { x = a / j; print (x > l) ? x : l }')"
}

# --- The unity files the build script compiles ---------------------------------------------

# The build script compiles the sources as a few unity files, one compiler each, at once; the
# longest bounds its run. Each unit of the last build of user_zindle, alone and then
# all at once, as the build script runs them.
compile_at_once() {
  local u
  for u in "$@"; do "$cxx" "${cxx_flags[@]}" -c "$u" -o "$work/cxx/$(basename "$u").o" & done
  wait
}

run_units() {
  local units r u t w c all
  mapfile -t units < <(ls "$work"/user_zindle/target/*/build/zindle-*/out/units/*.cpp 2>/dev/null)
  ((${#units[@]} > 0)) || die "no unity files: run the crates part first (PARTS=\"crates units\")"
  mkdir -p "$work/cxx"
  declare -A alone
  all=""
  for ((r = 0; r <= rounds; r++)); do
    for u in "${units[@]}"; do
      t=$(timed "$cxx" "${cxx_flags[@]}" -c "$u" -o "$work/cxx/unit.o") || die "$cxx cannot compile $u"
      read -r w c <<<"$t"
      ((r > 0)) && alone[$u]+="$c "
    done
    t=$(timed compile_at_once "${units[@]}") || die "the units do not compile at once"
    read -r w c <<<"$t"
    ((r > 0)) && all+="$w "
  done
  printf '\nUnity files of the build (%s %s -c), CPU seconds alone, median of %d\n' \
    "$cxx" "${cxx_flags[*]//-I$src/-I.}" "$rounds"
  for u in "${units[@]}"; do
    printf '%-14s %6.2f  %s\n' "$(basename "$u")" "$(median <<<"${alone[$u]}")" \
      "$(grep -o '"[^"]*"' "$u" | tr -d '"' | tr '\n' ' ')"
  done
  printf 'all %d at once: %.2f s wall (median)\n' "${#units[@]}" "$(median <<<"$all")"
}

# --- Headers ------------------------------------------------------------------------------

# Every header that a source or header of the library names, each compiled alone, and the
# number of library sources that include it, directly or not.
run_headers() {
  local files headers h r t w c f deps n kind
  mapfile -t files < <(sources)
  mapfile -t headers < <(cd "$src" && grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' \
    "${files[@]}" text/*.h text/*/*.h host/*.h hosts/native/lexer/*.h hosts/rustc/*.h src/*/*.h |
    sed -E 's/.*include[[:space:]]*//' | grep -v sanitizer | sort -u)
  mkdir -p "$work/cxx/headers"
  # `-M` names every file a source reads; one list per source.
  for f in "${files[@]}"; do
    "$cxx" "${cxx_flags[@]}" -M "$src/$f" | tr ' \\' '\n\n' | awk 'NF' >"$work/cxx/${f//\//_}.deps"
  done
  declare -A alone
  for ((r = 0; r <= rounds; r++)); do
    for h in "${headers[@]}"; do
      f=$work/cxx/headers/$(tr -c 'A-Za-z0-9_\n' '_' <<<"$h").cpp
      printf '#include %s\n' "$h" >"$f"
      t=$(compile "$f") || die "$cxx cannot compile a file that includes only $h"
      read -r w c <<<"$t"
      ((r > 0)) && alone[$h]+="$c "
    done
  done
  printf '\nHeaders compiled alone (a file with only the #include), CPU seconds, median of %d;\n' "$rounds"
  printf 'sources: how many of the %d library sources read it; weight: seconds x sources\n' "${#files[@]}"
  printf '(a header alone includes what it includes, so the weights overlap)\n'
  for h in "${headers[@]}"; do
    c=$(median <<<"${alone[$h]}")
    deps=${h//[<>\"]/}
    if [[ $h == \<* ]]; then
      n=$({ grep -lE "/${deps//./\\.}\$" "$work/cxx/"*.deps || true; } | wc -l)
    else
      n=$({ grep -lxF "$src/$deps" "$work/cxx/"*.deps || true; } | wc -l)
    fi
    printf '%s %s %s\n' "$c" "$n" "$h"
  done | awk '{ printf "%s %s %s %.2f\n", $3, $1, $2, $1 * $2 }' >"$work/cxx/headers.txt"
  for kind in '<' '"'; do
    printf '\n%-26s %7s %8s %7s\n' "$([ "$kind" = '<' ] && echo 'standard header' ||
      echo 'library header')" alone sources weight
    grep "^$kind" "$work/cxx/headers.txt" | sort -k4 -gr |
      while read -r h c n w; do printf '%-26s %7.2f %8d %7.2f\n' "$h" "$c" "$n" "$w"; done
  done
}

if has_part crates; then run_crates; fi
if has_part units; then run_units; fi
if has_part sources; then run_sources; fi
if has_part headers; then run_headers; fi
