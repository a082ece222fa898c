//! Runs cargo from a test, for what only a whole cargo build shows: the packaged crate, the
//! build script's choice of tools, and a user's crate of zindle. Every build gets a target
//! directory of its own.

use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};

/// Jobs for each nested build: other tests run beside it.
pub const JOBS: &str = "3";

/// The cargo running these tests (`+stable` or `+nightly` alike), with a clean slate for
/// the settings a nested build must not inherit.
pub fn cargo() -> Command {
    let program = std::env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let mut command = Command::new(program);
    command.stdin(Stdio::null());
    // A jobserver handed down from a make or ctest above would not reach this build.
    for name in ["MAKEFLAGS", "MFLAGS", "CARGO_MAKEFLAGS", "CARGO_TARGET_DIR"] {
        command.env_remove(name);
    }
    command
}

/// The compiler of the toolchain whose cargo builds these tests: the one beside it.
pub fn rustc() -> PathBuf {
    Path::new(env!("CARGO")).with_file_name(format!("rustc{}", std::env::consts::EXE_SUFFIX))
}

pub fn run(command: &mut Command) -> Output {
    command
        .output()
        .unwrap_or_else(|error| panic!("cannot run {command:?}: {error}"))
}

/// Panics with everything cargo said unless it succeeded.
pub fn check(command: &mut Command) -> Output {
    let output = run(command);
    assert!(
        output.status.success(),
        "{command:?} failed ({}):\n{}{}",
        output.status,
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    );
    output
}

pub fn root() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR"))
}

/// An empty directory under cargo's scratch space for tests, emptied by every run.
pub fn scratch(name: &str) -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join(name);
    let _ = fs::remove_dir_all(&dir);
    fs::create_dir_all(&dir).expect("create a scratch directory");
    dir
}

const USER_MANIFEST: &str = r#"[package]
name = "zindle-user"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
zindle = { path = "ZINDLE" }

# Not a member of any workspace around it.
[workspace]
"#;

const USER_MAIN: &str = r#"use zindle::{expr, item, zindle};

macro_rules! getter {
    ($field:ident) => {
        item! {
            #[doc = "Returns `" $field "`."]
            fn [< get_ $field >]() -> &'static str { stringify!($field) }
        }
    };
}

getter!(answer);

zindle! {
    fn noun() -> &'static str { stringify!([< env!("ZINDLE_USER_NOUN") >]) }
}

fn main() {
    let zindle_user = 3;
    let value_2 = 2;
    let from_env = zindle!([< env!("CARGO_PKG_NAME") >]);
    println!("{} {} {} {}", get_answer(), expr!([< value_ 2 >]), from_env, noun());
}
"#;

/// The README's fix for stable compilers, which cannot see what a macro reads.
const USER_BUILD_SCRIPT: &str = r#"fn main() {
    println!("cargo:rerun-if-env-changed=ZINDLE_USER_NOUN");
}
"#;

/// Writes a user crate of zindle at `zindle` into `dir`.
pub fn user_crate(dir: &Path, zindle: &Path, build_script: bool) {
    let _ = fs::remove_dir_all(dir);
    fs::create_dir_all(dir.join("src")).expect("create the user crate");
    let path = zindle.to_string_lossy().replace('\\', "/");
    fs::write(
        dir.join("Cargo.toml"),
        USER_MANIFEST.replace("ZINDLE", &path),
    )
    .expect("write the user manifest");
    fs::write(dir.join("src/main.rs"), USER_MAIN).expect("write the user program");
    if build_script {
        fs::write(dir.join("build.rs"), USER_BUILD_SCRIPT).expect("write the build script");
    }
}
