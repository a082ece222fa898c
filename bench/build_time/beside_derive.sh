#!/usr/bin/env bash
# What zindle adds to a user's clean build that already has a `syn` + `quote` derive in it:
# one user crate built from an empty target directory twice, with zindle (a few `zindle!`
# calls) and without it (the calls replaced by the code they expand to), at several job
# counts. Prints wall and CPU time of each and what zindle adds.
#
#   bench/build_time/beside_derive.sh [ROUNDS]     # default 5, after one warm-up round
#
# Needs Debian's syn and quote (`apt-get install librust-syn-dev librust-quote-dev`), which
# the crates here take from /usr/share/cargo/registry as a directory source, offline.
#
# Environment:
#   ZINDLE_SRC  zindle checkout to build (default: `git archive HEAD` of this repository)
#   WORK_DIR    keeps the crates, each build's unit times (timings/) and every round's
#               figures (rounds.tsv); default: a temporary directory, removed at the end
#   MODES       which builds, of "default j2 j2cpu2 j1" (default all four):
#                 default  cargo's default jobs (one per processor)
#                 j2       --jobs 2 on every processor of the machine
#                 j2cpu2   --jobs 2 under `taskset -c $CPUS`: a machine with two cores
#                 j1       --jobs 1 under `taskset -c` the first of $CPUS: one core
#   CPUS        the processors for j2cpu2 (default 0,1)
#   PROFILE     debug (default) or release
#   TOOLCHAIN   rustup toolchain (default: rustup's default)
#   CARGO_INCREMENTAL  default 0: zindle from crates.io is never built incrementally, and
#               neither is syn; here both crates are path dependencies
set -euo pipefail
export CARGO_INCREMENTAL=${CARGO_INCREMENTAL:-0}

rounds=${1:-5}
modes=${MODES:-default j2 j2cpu2 j1}
cpus=${CPUS:-0,1}
profile=${PROFILE:-debug}
registry=/usr/share/cargo/registry
cargo=(cargo)
if [ -n "${TOOLCHAIN:-}" ]; then cargo+=("+$TOOLCHAIN"); fi
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
if [ -z "${WORK_DIR:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

ls -d "$registry"/syn-1.* "$registry"/quote-1.* >/dev/null 2>&1 ||
  die "needs Debian's syn and quote: apt-get install librust-syn-dev librust-quote-dev"

zindle_snapshot "$root" "$work"

# Every crate under the work directory takes crates.io's packages from Debian's directory.
mkdir -p "$work/.cargo"
cat >"$work/.cargo/config.toml" <<TOML
[source.crates-io]
replace-with = "debian"

[source.debian]
directory = "$registry"
TOML

# --- The crates -----------------------------------------------------------------------------

# A small derive as crates write them: syn parses the item, quote builds an impl that
# names the fields and formats the value.
write_derive_crate() {
  local dir=$work/describe
  mkdir -p "$dir/src"
  cat >"$dir/Cargo.toml" <<'TOML'
[package]
name = "describe"
version = "0.0.0"
edition = "2021"

[lib]
proc-macro = true

[dependencies]
syn = "1"
quote = "1"
proc-macro2 = "1"
TOML
  cat >"$dir/src/lib.rs" <<'RS'
use proc_macro::TokenStream;
use quote::quote;
use syn::{parse_macro_input, Data, DeriveInput, Fields};

#[proc_macro_derive(Describe)]
pub fn derive_describe(input: TokenStream) -> TokenStream {
    let input = parse_macro_input!(input as DeriveInput);
    let name = &input.ident;
    let (impl_generics, type_generics, where_clause) = input.generics.split_for_impl();
    let fields = match &input.data {
        Data::Struct(data) => match &data.fields {
            Fields::Named(named) => named.named.iter().collect::<Vec<_>>(),
            _ => Vec::new(),
        },
        _ => {
            return syn::Error::new_spanned(name, "Describe needs a struct")
                .to_compile_error()
                .into()
        }
    };
    let idents: Vec<_> = fields.iter().filter_map(|field| field.ident.as_ref()).collect();
    let names: Vec<String> = idents.iter().map(|ident| ident.to_string()).collect();
    let title = name.to_string();
    quote! {
        impl #impl_generics #name #type_generics #where_clause {
            pub fn field_names() -> &'static [&'static str] {
                &[#(#names),*]
            }
            pub fn describe(&self) -> String {
                let mut text = String::from(#title);
                #( text.push_str(&format!(" {}={:?}", #names, self.#idents)); )*
                text
            }
        }
    }
    .into()
}
RS
}

# The user's structs: name and fields, one a line.
structs() {
  cat <<'LIST'
Server host:String port:u16 retries:u32
Client name:String timeout_ms:u64
Limits max_connections:u32 max_body:usize burst:u16
Account id:u64 owner:String active:bool
LIST
}

# The user's crate with zindle: a macro_rules! that makes a struct, its derive and its
# getters and setters, whose names and docs zindle joins.
write_user_zindle() {
  local dir=$work/user_zindle name fields
  mkdir -p "$dir/src"
  printf '[package]\nname = "user_zindle"\nversion = "0.0.0"\nedition = "2021"\n\n[dependencies]\ndescribe = { path = "../describe" }\nzindle = { path = "%s" }\n' \
    "$src" >"$dir/Cargo.toml"
  {
    cat <<'RS'
use describe::Describe;

macro_rules! record {
    ($name:ident { $($field:ident: $ty:ty),* }) => {
        zindle::zindle! {
            #[derive(Describe, Debug, Clone, Default)]
            pub struct $name { $(pub $field: $ty),* }
            impl $name {
                $(
                    #[doc = "Returns `" $field "`."]
                    pub fn [< get_ $field >](&self) -> &$ty { &self.$field }
                    #[doc = "Sets `" $field "`."]
                    pub fn [< set_ $field >](&mut self, value: $ty) { self.$field = value; }
                )*
            }
        }
    };
}

RS
    structs | while read -r name fields; do
      printf 'record!(%s { %s });\n' "$name" "$(sed 's/:/: /g; s/ \([a-z_]*:\)/, \1/g' <<<"$fields")"
    done
  } >"$dir/src/lib.rs"
}

# The same crate without zindle: the code its calls expand to, written out.
write_user_plain() {
  local dir=$work/user_plain name fields field
  mkdir -p "$dir/src"
  printf '[package]\nname = "user_plain"\nversion = "0.0.0"\nedition = "2021"\n\n[dependencies]\ndescribe = { path = "../describe" }\n' \
    >"$dir/Cargo.toml"
  {
    printf 'use describe::Describe;\n'
    structs | while read -r name fields; do
      printf '\n#[derive(Describe, Debug, Clone, Default)]\npub struct %s {' "$name"
      for field in $fields; do printf ' pub %s: %s,' "${field%%:*}" "${field#*:}"; done
      printf ' }\nimpl %s {\n' "$name"
      for field in $fields; do
        printf '    #[doc = "Returns `%s`."]\n    pub fn get_%s(&self) -> &%s { &self.%s }\n' \
          "${field%%:*}" "${field%%:*}" "${field#*:}" "${field%%:*}"
        printf '    #[doc = "Sets `%s`."]\n    pub fn set_%s(&mut self, value: %s) { self.%s = value; }\n' \
          "${field%%:*}" "${field%%:*}" "${field#*:}" "${field%%:*}"
      done
      printf '}\n'
    done
  } >"$dir/src/lib.rs"
}

# --- Building -------------------------------------------------------------------------------

# Runs a command; prints its wall time and its CPU time (user + system, children included:
# cargo waits for rustc and build scripts, and the build script for its compilers).
timed() {
  local timing TIMEFORMAT='%3R %3U %3S'
  timing=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing"
}

# Sets `pin` (the taskset prefix, if any) and `jobs` (cargo's job flags) for a mode.
mode_setup() {
  case $1 in
    default) pin=() jobs=() ;;
    j2) pin=() jobs=(--jobs 2) ;;
    j2cpu2) pin=(taskset -c "$cpus") jobs=(--jobs 2) ;;
    j1) pin=(taskset -c "${cpus%%,*}") jobs=(--jobs 1) ;;
    *) die "unknown mode $1 (modes: default j2 j2cpu2 j1)" ;;
  esac
}

# Every unit of a build from cargo's timing report: name, target, start, duration (s).
unit_table() {
  awk '
    /"name":/ { name = $2; gsub(/[",]/, "", name) }
    /"target":/ { target = $0; sub(/.*"target": "/, "", target); sub(/",?$/, "", target); gsub(/ /, "_", target) }
    /"start":/ { start = $2; gsub(/,/, "", start) }
    /"duration":/ { d = $2; gsub(/,/, "", d); printf "%s\t%s\t%s\t%s\n", name, (target == "" ? "lib" : target), start, d }
  ' "$1"
}

clean_build() {
  local name=$1 dir=$work/$1 pin jobs flags=(--offline --timings)
  mode_setup "$2"
  [ "$profile" = release ] && flags+=(--release)
  rm -rf "$dir/target"
  (cd "$dir" && timed "${pin[@]}" "${cargo[@]}" build "${flags[@]}" "${jobs[@]}") ||
    die "cargo build of $name ($2) failed; run it in $dir"
}

range() { tr ' ' '\n' | awk 'NF' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { printf "%.2f..%.2f", lo, hi }'; }

printf 'zindle at %s; %s; %s; %d processors; %s\n' "$commit" "$("${cargo[@]}" --version)" \
  "$(c++ --version | head -n 1)" "$(nproc)" "$(uptime | sed 's/.*load/load/')"

write_derive_crate
write_user_zindle
write_user_plain
mkdir -p "$work/timings"
printf 'round\tmode\tversion\twall\tcpu\tzindle_script_run\n' >"$work/rounds.tsv"
declare -A wall cpu run
versions=(user_plain user_zindle)
# Round 0 warms the caches and writes the lock files; it is dropped. The versions alternate
# in order from round to round, so that drift in the machine's load hits both alike.
for ((r = 0; r <= rounds; r++)); do
  for mode in $modes; do
    order=("${versions[@]}")
    ((r % 2)) && order=("${versions[1]}" "${versions[0]}")
    for name in "${order[@]}"; do
      read -r w c <<<"$(clean_build "$name" "$mode")"
      table=$work/timings/$r.$mode.$name.tsv
      unit_table "$work/$name/target/cargo-timings/cargo-timing.html" >"$table"
      s=$(awk -F'\t' '$1 == "zindle" && $2 ~ /\(run\)/ { print $4 }' "$table")
      printf '%d\t%s\t%s\t%s\t%s\t%s\n' "$r" "$mode" "$name" "$w" "$c" "${s:--}" >>"$work/rounds.tsv"
      ((r == 0)) && continue
      wall[$mode/$name]+="$w "
      cpu[$mode/$name]+="$c "
      [ -n "$s" ] && run[$mode]+="$s "
    done
  done
done

# Per round, what zindle adds: its build over the plain one, less one.
paired() {
  awk -F'\t' -v mode="$1" -v col="$2" '
    NR > 1 && $1 > 0 && $2 == mode { v[$1 "/" $3] = $col; seen[$1] = 1 }
    END { for (r in seen) printf "%.3f\n", v[r "/user_zindle"] / v[r "/user_plain"] - 1 }
  ' "$work/rounds.tsv" | median
}

printf '\nClean `cargo build` (%s) of a crate with a syn + quote derive, median of %d rounds\n' \
  "$profile" "$rounds"
printf 'user_plain: the calls written out; user_zindle: with zindle; added: zindle over plain\n'
printf '(median of the per-round ratios); script: zindle'"'"'s build script run (its C++)\n\n'
printf '%-8s %-12s %7s %-12s %7s %-12s %8s %8s %7s\n' mode version wall range CPU range \
  'added' 'CPU add' script
for mode in $modes; do
  for name in "${versions[@]}"; do
    key=$mode/$name
    if [ "$name" = user_zindle ]; then
      added=$(awk -v x="$(paired "$mode" 4)" 'BEGIN { printf "%+.0f %%", 100 * x }')
      cadded=$(awk -v x="$(paired "$mode" 5)" 'BEGIN { printf "%+.0f %%", 100 * x }')
      script=$(printf '%.2fs' "$(median <<<"${run[$mode]:-0}")")
    else
      added='' cadded='' script=''
    fi
    printf '%-8s %-12s %6.2fs %-12s %6.2fs %-12s %8s %8s %7s\n' "$mode" "$name" \
      "$(median <<<"${wall[$key]}")" "$(range <<<"${wall[$key]}")" \
      "$(median <<<"${cpu[$key]}")" "$(range <<<"${cpu[$key]}")" "$added" "$cadded" "$script"
  done
done
