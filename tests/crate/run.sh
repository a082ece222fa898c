#!/usr/bin/env bash
# zindle-expand's crate mode on the package in tests/crate/package: the printed files
# against expected.out, and the output directories it refuses. With --build, also cargo
# (offline): the package and each of the project's examples are built and run with zindle,
# then expanded with --out and built and run without it, and must print the same.
#
# Usage: run.sh ZINDLE_EXPAND WORK_DIR [--build]
set -euo pipefail
expand=$(realpath "$1")
work=$2
build=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/cargo-home"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The printed crate, from the package's directory and from below it with --manifest-path
# (cargo reads .cargo/config.toml from where it runs and the directories above). UNIT is
# set in the environment, but the package's [env] forces its own.
print_crate() {
  (cd "$1" && env -u SHAPE_PREFIX UNIT=mm CARGO_HOME="$work/cargo-home" "$expand" "${@:2}")
}
print_crate "$here/package" >"$work/printed.out" 2>"$work/printed.err" ||
  fail "zindle-expand in the package: status $? $(cat "$work/printed.err")"
diff -u "$here/expected.out" "$work/printed.out" || fail "printed crate differs from expected.out"
print_crate "$here/package/src" --manifest-path ../Cargo.toml >"$work/printed-below.out" 2>/dev/null ||
  fail "zindle-expand --manifest-path: status $?"
diff -u "$here/expected.out" "$work/printed-below.out" || fail "--manifest-path differs"

# An error in a module's file is drawn from that file; the failing invocation is printed
# as its compile_error!, and --out writes nothing.
mkdir -p "$work/error/src"
printf '[package]\nname = "error"\nversion = "0.1.0"\n' >"$work/error/Cargo.toml"
printf 'mod x;\n' >"$work/error/src/lib.rs"
printf '\nzindle::item! { fn [< a:kebab >]() {} }\n' >"$work/error/src/x.rs"
status=0
(cd "$work/error" && CARGO_HOME="$work/cargo-home" "$expand") >"$work/error.out" 2>"$work/error.err" ||
  status=$?
[ "$status" = 1 ] || fail "a crate with an error: status $status, expected 1"
printf '==> src/lib.rs <==\nmod x;\n\n==> src/x.rs <==\n\ncompile_error! { "unsupported modifier" }\n' |
  diff -u - "$work/error.out" || fail "a crate with an error: printed files differ"
status=0
(cd "$work/error" && CARGO_HOME="$work/cargo-home" "$expand" --out "$work/error-out") \
  >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "--out on a crate with an error: status $status, expected 1"
[ ! -e "$work/error-out" ] || fail "--out wrote a crate with an error"
grep -qF -- '--> src/x.rs:2:24' "$work/error.err" && grep -qF '2 | zindle::item! { fn [< a:kebab >]() {} }' "$work/error.err" ||
  fail "the error is not drawn from src/x.rs: $(cat "$work/error.err")"
grep -qxF 'error: aborting due to 1 previous error' "$work/error.err" ||
  fail "no summary of the crate's errors: $(cat "$work/error.err")"
(cd "$work/error" && CARGO_HOME="$work/cargo-home" "$expand" --error-format=json) \
  2>"$work/error.json" >/dev/null || true
grep -qF '"file_name":"src/x.rs","byte_start":24,"byte_end":30,"line_start":2' "$work/error.json" ||
  fail "the JSON error does not name src/x.rs: $(cat "$work/error.json")"

# --expand-local and --format reach the module files of a crate as they reach a named file.
mkdir -p "$work/options/src"
printf '[package]\nname = "options"\nversion = "0.1.0"\n' >"$work/options/Cargo.toml"
printf 'macro_rules! double {\n    ($e:expr) => { $e * 2 };\n}\nmod x;\n' >"$work/options/src/lib.rs"
printf 'pub fn f() -> i32 { double!(1) }\nzindle::item! { pub fn [< g _ h >]() -> i32 { 1 +   2 } }\n' \
  >"$work/options/src/x.rs"
(cd "$work/options" && CARGO_HOME="$work/cargo-home" "$expand" --expand-local) >"$work/options.out" ||
  fail "--expand-local in crate mode: status $?"
grep -qxF 'pub fn f() -> i32 { 1* 2 }' "$work/options.out" ||
  fail "--expand-local did not expand a call in a module's file: $(cat "$work/options.out")"
if command -v rustfmt >/dev/null; then
  (cd "$work/options" && CARGO_HOME="$work/cargo-home" "$expand" --format) >"$work/format.out" ||
    fail "--format in crate mode: status $?"
  printf 'pub fn f() -> i32 { double!(1) }\npub fn g_h() -> i32 {\n    1 + 2\n}\n' |
    diff -u - <(sed -n '/^==> src\/x.rs <==$/,$p' "$work/format.out" | tail -n +2) ||
    fail "--format did not format the expansion in a module's file"
fi

# Output directories that would overwrite or mix with the sources, and a module file
# outside the package, which would be written outside the output directory.
refused() {
  local status=0
  (cd "$1" && CARGO_HOME="$work/cargo-home" SHAPE_PREFIX=shape "$expand" --out "$2") \
    >/dev/null 2>"$work/refused.err" || status=$?
  [ "$status" = 2 ] || fail "--out $2 in $1: status $status, expected 2"
  grep -q "$3" "$work/refused.err" || fail "--out $2: $(cat "$work/refused.err")"
}
refused "$here/package" . "is the package itself"
refused "$here/package" src/expanded "inside the package's sources"
mkdir -p "$work/escape/src"
printf '[package]\nname = "escape"\nversion = "0.1.0"\n' >"$work/escape/Cargo.toml"
printf '#[path = "../../outside.rs"]\nmod outside;\n' >"$work/escape/src/lib.rs"
echo 'pub fn f() {}' >"$work/outside.rs"
refused "$work/escape" "$work/escape-out" "lies outside the package's directory"
[ ! -e "$work/escape-out" ] || fail "--out wrote into a directory it refused"

[ "$build" = --build ] || exit 0

# Builds and runs the package in $1 with zindle, then its expansion without; same output.
same_behaviour() {
  local package=$1 name
  name=$(basename "$package")
  (cd "$package" && CARGO_TARGET_DIR="$work/target-zindle" cargo run --offline --quiet) \
    >"$work/$name.original" || fail "$name does not build with zindle"
  (cd "$package" && "$expand" --out "$work/$name-expanded") 2>/dev/null ||
    fail "zindle-expand --out on $name: status $?"
  if grep -qE '^\s*zindle\s*=|\.zindle\]' "$work/$name-expanded/Cargo.toml"; then
    fail "$name's expanded manifest still names zindle"
  fi
  (cd "$work/$name-expanded" && CARGO_TARGET_DIR="$work/target-plain" cargo run --offline --quiet) \
    >"$work/$name.expanded" || fail "$name's expansion does not build without zindle"
  diff -u "$work/$name.original" "$work/$name.expanded" || fail "$name behaves differently"
}

# The package, with its zindle dependency at this checkout. SHAPE_PREFIX comes from the
# environment over [env]; UNIT from [env], which forces it.
cp -r "$here/package" "$work/package"
sed -i "s|path = \"../../..\"|path = \"$root\"|" "$work/package/Cargo.toml"
SHAPE_PREFIX=disc UNIT=mm same_behaviour "$work/package"

for example in "$root"/examples/*.rs; do
  name=example-$(basename "$example" .rs)
  mkdir -p "$work/$name/src"
  cp "$example" "$work/$name/src/main.rs"
  printf '[package]\nname = "%s"\nversion = "0.1.0"\nedition = "2021"\n\n[dependencies]\nzindle = { path = "%s" }\n' \
    "$name" "$root" >"$work/$name/Cargo.toml"
  same_behaviour "$work/$name"
done
echo "crate mode: printed, refused and built alike"
