//! The crate as `cargo package` makes it: what goes in, and that a user's crate builds and
//! runs against the unpacked `.crate` alone, offline. Also the declared `rust-version`
//! against the std APIs that the crate uses.

// Each test crate uses part of the shared helpers.
#[allow(dead_code)]
mod nested_cargo;
// Only the list of sources is used here, not the unity files.
#[allow(dead_code)]
#[path = "../build_script/sources.rs"]
mod sources;

use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

use nested_cargo::{cargo, check, root, run, scratch, user_crate, JOBS};

const CRATE: &str = concat!("zindle-", env!("CARGO_PKG_VERSION"));

/// Packs the working tree as it is (the tests also run while it has uncommitted changes),
/// without building it: the user crate below does that.
fn package(dir: &Path) -> PathBuf {
    check(
        cargo()
            .args([
                "package",
                "--no-verify",
                "--allow-dirty",
                "--offline",
                "--manifest-path",
            ])
            .arg(root().join("Cargo.toml"))
            .arg("--target-dir")
            .arg(dir),
    );
    let file = dir.join("package").join(format!("{CRATE}.crate"));
    assert!(file.is_file(), "no {}", file.display());
    file
}

/// The files of the `.crate`, relative to its top directory.
fn contents(file: &Path) -> Vec<String> {
    let output = check(Command::new("tar").arg("-tzf").arg(file));
    let prefix = format!("{CRATE}/");
    String::from_utf8_lossy(&output.stdout)
        .lines()
        .filter(|line| !line.ends_with('/'))
        .map(|line| {
            line.strip_prefix(&prefix)
                .unwrap_or_else(|| panic!("{line} outside {prefix}"))
                .to_string()
        })
        .collect()
}

/// Every C++ source and header under `dir`, relative to the repository.
fn cxx_files(dir: &str, out: &mut Vec<String>) {
    let root = root();
    {
        let dir = root.join(dir);
        for entry in fs::read_dir(&dir)
            .expect("read a source directory")
            .flatten()
        {
            let path = entry.path();
            if path
                .extension()
                .is_some_and(|ext| ext == "cpp" || ext == "h")
            {
                let relative = path.strip_prefix(&root).expect("under the root");
                out.push(relative.to_string_lossy().replace('\\', "/"));
            }
        }
    }
}

/// The folders of the C++ the compiler plug-in is built from, relative to the root, as the
/// build script reads them from sources.txt.
fn plugin_folders() -> Vec<String> {
    let (_, folders) = sources::plugin_sources(&root()).expect("the plug-in's sources");
    folders
        .iter()
        .map(|folder| {
            let relative = folder.strip_prefix(root()).expect("under the root");
            relative.to_string_lossy().replace('\\', "/")
        })
        .collect()
}

/// Which packaged files may be there: what building needs, the licences and the manifest.
fn belongs_in_the_package(file: &str) -> bool {
    let top_level = [
        "Cargo.toml",
        "Cargo.toml.orig",
        "Cargo.lock",
        ".cargo_vcs_info.json",
        "README.md",
        "LICENSE-APACHE",
        "LICENSE-MIT",
        "build.rs",
        "sources.txt",
    ];
    top_level.contains(&file)
        || ((file.starts_with("bridge/") || file.starts_with("build_script/"))
            && file.ends_with(".rs"))
        || (file.ends_with(".cpp") || file.ends_with(".h"))
            && file
                .rsplit_once('/')
                .is_some_and(|(folder, _)| plugin_folders().iter().any(|plugin| plugin == folder))
        || file == "text/unicode/LICENSE-UNICODE"
}

#[test]
fn the_package_holds_what_a_build_needs_and_nothing_else() {
    let dir = scratch("package-contents");
    let files = contents(&package(&dir));

    let mut required: Vec<String> = [
        "Cargo.toml",
        "build.rs",
        "build_script/jobs.rs",
        "build_script/source_costs.rs",
        "build_script/sources.rs",
        "sources.txt",
        "bridge/lib.rs",
        "README.md",
        "LICENSE-APACHE",
        "LICENSE-MIT",
        "text/unicode/LICENSE-UNICODE",
        "text/unicode/tables.cpp",
    ]
    .iter()
    .map(|file| file.to_string())
    .collect();
    for folder in plugin_folders() {
        cxx_files(&folder, &mut required);
    }
    let missing: Vec<&String> = required
        .iter()
        .filter(|file| !files.contains(file))
        .collect();
    let extra: Vec<&String> = files
        .iter()
        .filter(|file| !belongs_in_the_package(file))
        .collect();
    assert!(
        missing.is_empty() && extra.is_empty(),
        "missing from the package: {missing:?}\nnot meant for it: {extra:?}"
    );
}

/// Builds the user crate if cargo finds it out of date, and runs it.
fn run_user(dir: &Path, target_dir: &Path, noun: &str) -> String {
    let output = check(
        cargo()
            .current_dir(dir)
            .args(["run", "--quiet", "--offline", "-j", JOBS])
            .arg("--target-dir")
            .arg(target_dir)
            .env("ZINDLE_USER_NOUN", noun),
    );
    String::from_utf8_lossy(&output.stdout).into_owned()
}

fn is_nightly() -> bool {
    let output = check(Command::new("rustc").arg("-V"));
    String::from_utf8_lossy(&output.stdout).contains("nightly")
}

#[test]
fn a_user_crate_builds_against_the_unpacked_package() {
    let dir = scratch("package-user");
    let file = package(&dir.join("target"));
    let unpacked = dir.join("unpacked");
    fs::create_dir_all(&unpacked).expect("create the unpack directory");
    check(
        Command::new("tar")
            .arg("-xzf")
            .arg(&file)
            .arg("-C")
            .arg(&unpacked),
    );
    let zindle = unpacked.join(CRATE);

    // Outside the repository, so no configuration or workspace of ours applies.
    let users = std::env::temp_dir().join(format!("zindle-users-{}", std::process::id()));
    let _cleanup = RemoveOnSuccess(users.clone());
    let target_dir = dir.join("user-target");

    // A changed variable rebuilds the crate: through its build script on any compiler,
    // through the compiler itself on nightly.
    let mut variants = vec![("with-build-script", true)];
    if is_nightly() {
        variants.push(("tracked-by-the-compiler", false));
    }
    for (name, build_script) in variants {
        let user = users.join(name);
        user_crate(&user, &zindle, build_script);
        for noun in ["widget", "gadget"] {
            assert_eq!(
                run_user(&user, &target_dir, noun),
                format!("answer 2 3 {noun}\n"),
                "{name}"
            );
        }
    }
}

/// Removes a directory when the test passes; a failed one leaves it to look at.
struct RemoveOnSuccess(PathBuf);

impl Drop for RemoveOnSuccess {
    fn drop(&mut self) {
        if std::thread::panicking() {
            eprintln!("left for inspection: {}", self.0.display());
        } else {
            let _ = fs::remove_dir_all(&self.0);
        }
    }
}

/// The library and its build script use nothing from std newer than `rust-version`, as far
/// as clippy knows the dates; only stable and nightly toolchains are here to build with.
#[test]
fn nothing_newer_than_rust_version() {
    let clippy = run(cargo().args(["clippy", "--version"]));
    if !clippy.status.success() {
        eprintln!("clippy is not installed; rust-version is not checked");
        return;
    }
    let dir = scratch("package-msrv");
    check(
        cargo()
            .args([
                "clippy",
                "--lib",
                "--offline",
                "-j",
                JOBS,
                "--manifest-path",
            ])
            .arg(root().join("Cargo.toml"))
            .arg("--target-dir")
            .arg(&dir)
            .args(["--", "-A", "clippy::all", "-D", "clippy::incompatible_msrv"]),
    );
}
