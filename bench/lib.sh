# Helpers shared by the benchmark scripts; each sources this file.

die() {
  printf 'run.sh: %s\n' "$*" >&2
  exit 1
}

# The median of numbers separated by spaces or lines on standard input.
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '
  { a[NR] = $1 }
  END { if (NR) print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# The least of numbers separated by spaces or lines on standard input.
minimum() { tr ' ' '\n' | awk 'NF' | sort -g | head -n 1; }

# Sets `src` to the zindle tree to measure and `commit` to a description of it: `ZINDLE_SRC`
# if set, else a `git archive` of HEAD of the repository at `$1` unpacked under `$2`, so that
# edits made meanwhile are not measured.
zindle_snapshot() {
  local root=$1 work=$2
  if [ -n "${ZINDLE_SRC:-}" ]; then
    src=$(cd "$ZINDLE_SRC" && pwd)
    commit="$(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?') (ZINDLE_SRC=$src)"
  else
    src=$work/zindle
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$root" archive HEAD | tar -x -C "$src"
    commit=$(git -C "$root" rev-parse --short HEAD)
  fi
}

# Writes, in directory $1, the crate `zindle_floor` of the plain Rust proc macros in $2
# (bench/join_groups/floor.rs), copied so that edits made meanwhile do not rebuild it.
write_floor_crate() {
  local dir=$1 source=$2
  mkdir -p "$dir/src"
  cp "$source" "$dir/src/lib.rs"
  cat >"$dir/Cargo.toml" <<'TOML'
[package]
name = "zindle_floor"
version = "0.0.0"
edition = "2021"

[lib]
proc-macro = true
TOML
}

# Sets `expand` to the zindle-expand to measure and `what` to its description: $EXPAND when
# set, else one built (RelWithDebInfo) from `git archive HEAD` of $root in $work with $jobs.
find_or_build_expand() {
  if [ -n "${EXPAND:-}" ]; then
    expand=$(command -v "$EXPAND") || die "no $EXPAND"
    what="$expand (EXPAND)"
  else
    rm -rf "$work/zindle"
    mkdir -p "$work/zindle"
    git -C "$root" archive HEAD | tar -x -C "$work/zindle"
    cmake -S "$work/zindle" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZINDLE_BUILD_TESTS=OFF -DZINDLE_CARGO_TESTS=OFF >"$work/cmake.log" 2>&1 ||
      die "configuring failed, see $work/cmake.log"
    cmake --build "$work/build" --target zindle-expand -j "$jobs" >>"$work/cmake.log" 2>&1 ||
      die "building zindle-expand failed, see $work/cmake.log"
    expand=$work/build/zindle-expand
    what="zindle-expand at $(git -C "$root" rev-parse --short HEAD), RelWithDebInfo"
  fi
}
