//! Documentation written through zindle, as rustdoc sees it: the pages of a fixture crate
//! whose doc attributes are joined from pieces, and the README's examples run as doctests.
//! rustdoc is the one beside the rustc that built these tests, so it can load the macros.

#[allow(dead_code)]
mod support;

use std::fs;
use std::path::PathBuf;
use std::process::{Command, Stdio};

use support::Harness;

fn rustdoc(harness: &Harness) -> Command {
    let name = format!("rustdoc{}", std::env::consts::EXE_SUFFIX);
    // A bare `rustc` (no sysroot found) means both come from PATH.
    let path = match harness.rustc.parent() {
        Some(dir) if !dir.as_os_str().is_empty() => dir.join(name),
        _ => PathBuf::from(name),
    };
    let mut command = Command::new(path);
    command
        .current_dir(&harness.root)
        .stdin(Stdio::null())
        .args(["--edition", "2021"])
        .arg("--extern")
        .arg(format!("zindle={}", harness.zindle.display()));
    command
}

/// Runs the command, which must succeed, and returns its stdout and stderr.
fn run(command: &mut Command) -> (String, String) {
    let output = command
        .output()
        .unwrap_or_else(|error| panic!("cannot run {command:?}: {error}"));
    let stdout = String::from_utf8_lossy(&output.stdout);
    let stderr = String::from_utf8_lossy(&output.stderr);
    assert!(
        output.status.success(),
        "{command:?} failed:\n{stdout}\n{stderr}"
    );
    (stdout.into_owned(), stderr.into_owned())
}

/// A page of the fixture's documentation and a text joined from pieces that it must show,
/// as rustdoc writes it into HTML.
const PAGES: &[(&str, &str)] = &[
    // Literal and identifier fragments, and an expression and a type in invisible groups.
    (
        "fn.read_pressure.html",
        "Reads the air pressure in hPa, as f32.",
    ),
    // A raw string, re-escaped into the joined literal, and a modifier.
    (
        "fn.read_pressure.html",
        r"Calibration file: C:\gauges\PRESSURE.cal",
    ),
    // A name-value item inside a list, with a join group among its pieces.
    // (Stable rustdoc writes the note after "Deprecated: ", nightly inside a paragraph.)
    ("fn.pressure.html", "use read_pressure instead"),
    // An inner attribute.
    (
        "weather/index.html",
        "Gauges for the weather, in module weather.",
    ),
    ("struct.Chosen.html", "Chosen by cfg_attr."),
];

#[test]
fn joined_doc_attributes_reach_the_html() {
    let harness = Harness::get();
    let out = harness.scratch_for("fixture-doc");
    // Pages left by an earlier run must not stand in for missing ones.
    let _ = fs::remove_dir_all(out.join("fixture"));
    let (_, stderr) = run(rustdoc(harness)
        .args(["--crate-type", "lib", "--crate-name", "fixture", "-o"])
        .arg(&out)
        .arg("tests/rustdoc-fixture/lib.rs"));
    assert!(
        !stderr.contains("warning"),
        "rustdoc warned about the fixture:\n{stderr}"
    );

    let missing: Vec<String> = PAGES
        .iter()
        .filter_map(|(page, text)| {
            let path = out.join("fixture").join(page);
            match fs::read_to_string(&path) {
                Ok(html) if html.contains(text) => None,
                Ok(_) => Some(format!("{page}: no {text:?}")),
                Err(error) => Some(format!("{page}: {error}")),
            }
        })
        .collect();
    assert!(
        missing.is_empty(),
        "in {}:\n{}",
        out.display(),
        missing.join("\n")
    );
}

#[test]
fn readme_examples_compile_and_run() {
    let harness = Harness::get();
    let readme = fs::read_to_string(harness.root.join("README.md")).expect("read README.md");
    let examples = readme
        .lines()
        .filter(|line| line.trim_start().starts_with("```rust"))
        .count();
    let (stdout, _) = run(rustdoc(harness)
        .arg("--test")
        .arg("README.md")
        .arg("--test-args=--test-threads=4")
        // An example reads the package name, as a crate built by cargo would.
        .env("CARGO_PKG_NAME", env!("CARGO_PKG_NAME")));
    // Every `rust` block is a doctest; so is a block whose fence names no language.
    let ran: usize = stdout
        .lines()
        .find_map(|line| {
            line.strip_prefix("running ")?
                .split(' ')
                .next()?
                .parse()
                .ok()
        })
        .unwrap_or(0);
    assert!(
        ran >= examples,
        "README.md has {examples} Rust examples, but rustdoc ran {ran}:\n{stdout}"
    );
}
