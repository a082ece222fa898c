//! Programs compiled with rustc directly, for what cannot be checked from inside a test
//! crate: the diagnostics of programs that must not compile, programs whose compiling is
//! itself the test, and input deeper than a test crate could hold.
//!
//! `tests/compile-fail/NAME.rs` must fail, with the diagnostics in `NAME.expected`, one a
//! line: `level[code] line:col-line:col: message` (the primary span's start and end).
//! `ZINDLE_BLESS=1` rewrites the expected files from what rustc says; check them by hand.
//! `tests/compile-pass/NAME.rs` must compile without a warning, and its `main` must succeed.
//! `tests/editions/NAME.rs` is a caller on other editions: it must fail like a compile-fail
//! case when `NAME.expected` is beside it (an empty one to bless), else pass; in an edition
//! whose diagnostics differ, `NAME.EDITION.expected` holds them instead.
//! Any of them may set environment variables for rustc with lines `//@ env: NAME=VALUE`,
//! and name the editions to compile it in (2021 if none) with `//@ edition: 2015 2018`.

mod support;

use std::fmt::Write as _;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

use support::{parallel_map, Harness, Mode};

/// The values of the case's `//@ NAME:` lines.
fn directives(source: &Path, name: &str) -> Vec<String> {
    let prefix = format!("//@ {name}:");
    let text = fs::read_to_string(source).expect("read the case");
    text.lines()
        .filter_map(|line| line.strip_prefix(prefix.as_str()))
        .map(|value| value.trim().to_string())
        .collect()
}

fn case_env(source: &Path) -> Vec<(String, String)> {
    directives(source, "env")
        .iter()
        .map(|setting| {
            let (name, value) = setting.split_once('=').expect("//@ env: NAME=VALUE");
            (name.to_string(), value.to_string())
        })
        .collect()
}

fn case_editions(source: &Path) -> Vec<String> {
    let editions: Vec<String> = directives(source, "edition")
        .iter()
        .flat_map(|line| {
            line.split_whitespace()
                .map(str::to_string)
                .collect::<Vec<_>>()
        })
        .collect();
    if editions.is_empty() {
        vec!["2021".to_string()]
    } else {
        editions
    }
}

fn relative(harness: &Harness, path: &Path) -> String {
    path.strip_prefix(&harness.root)
        .unwrap_or(path)
        .to_string_lossy()
        .into_owned()
}

fn compile_case(harness: &Harness, source: &Path, edition: &str, mode: Mode) -> support::Compiled {
    let env = case_env(source);
    let env: Vec<(&str, &str)> = env.iter().map(|(k, v)| (k.as_str(), v.as_str())).collect();
    harness.compile_in(edition, Path::new(&relative(harness, source)), mode, &env)
}

/// Runs `check` on every case of `dir` in each of its editions, and fails with every
/// problem found.
fn run_cases(dir: &str, check: impl Fn(&Harness, &Path, &str) -> Option<String> + Sync) {
    let harness = Harness::get();
    let runs: Vec<(PathBuf, String)> = harness
        .cases(dir)
        .into_iter()
        .flat_map(|source| {
            case_editions(&source)
                .into_iter()
                .map(move |edition| (source.clone(), edition))
        })
        .collect();
    assert!(!runs.is_empty(), "no cases in {dir}");
    let failures: Vec<String> =
        parallel_map(&runs, |(source, edition)| check(harness, source, edition))
            .into_iter()
            .flatten()
            .collect();
    assert!(
        failures.is_empty(),
        "{} of {} runs failed:\n\n{}",
        failures.len(),
        runs.len(),
        failures.join("\n\n")
    );
}

fn must_fail(harness: &Harness, source: &Path, edition: &str) -> Option<String> {
    let bless = std::env::var_os("ZINDLE_BLESS").is_some_and(|value| value == "1");
    let file = relative(harness, source);
    let name = format!("{file} (edition {edition})");
    let compiled = compile_case(harness, source, edition, Mode::Check);
    let mut actual = String::new();
    for diagnostic in &compiled.diagnostics {
        writeln!(actual, "{}", diagnostic.render(&file)).unwrap();
    }
    let edition_path = source.with_extension(format!("{edition}.expected"));
    let expected_path = if edition_path.is_file() {
        edition_path
    } else {
        source.with_extension("expected")
    };
    if compiled.success {
        return Some(format!("{name}: compiled, but must fail"));
    }
    if !compiled.other_output.is_empty() {
        return Some(format!(
            "{name}: rustc wrote more than diagnostics:\n{}",
            compiled.other_output.join("\n")
        ));
    }
    if bless {
        fs::write(&expected_path, &actual).expect("write the expected file");
        return None;
    }
    match fs::read_to_string(&expected_path) {
        Ok(expected) if expected == actual => None,
        Ok(expected) => Some(format!(
            "{name}: diagnostics differ\n--- expected\n{expected}--- actual\n{actual}"
        )),
        Err(_) => Some(format!(
            "{name}: no {} (ZINDLE_BLESS=1 writes it)\n{actual}",
            relative(harness, &expected_path)
        )),
    }
}

fn run_program(name: &str, compiled: &support::Compiled) -> Option<String> {
    if !compiled.success || !compiled.diagnostics.is_empty() || !compiled.other_output.is_empty() {
        return Some(format!("{name}: does not compile cleanly:\n{compiled}"));
    }
    let program = compiled
        .program
        .as_ref()
        .expect("a successful build has a program");
    let output = Command::new(program).output().expect("run the case");
    if output.status.success() {
        return None;
    }
    Some(format!(
        "{name}: {}\n{}{}",
        output.status,
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    ))
}

fn must_pass(harness: &Harness, source: &Path, edition: &str) -> Option<String> {
    run_program(
        &format!("{} (edition {edition})", relative(harness, source)),
        &compile_case(harness, source, edition, Mode::Program),
    )
}

#[test]
fn compile_fail_cases() {
    run_cases("tests/compile-fail", must_fail);
}

#[test]
fn compile_pass_cases() {
    run_cases("tests/compile-pass", must_pass);
}

#[test]
fn edition_cases() {
    run_cases("tests/editions", |harness, source, edition| {
        if source.with_extension("expected").is_file() {
            must_fail(harness, source, edition)
        } else {
            must_pass(harness, source, edition)
        }
    });
}

// rustc 1.95 on its default 8 MiB stack parses and prints about 10 500 nested groups at
// most (with or without a macro in between); 10 000 stays clear of that limit.
const DEPTH: usize = 10_000;

/// `tests/diagnostic_layout/expansions/NAME.stderr` is what rustc prints for `NAME.rs` in its
/// own layout, compiled in that directory; zindle-expand's errors are compared with it in
/// `tests/cpp/zindle_test.cpp`. `ZINDLE_BLESS=1` rewrites them.
#[test]
fn expansion_layouts_are_what_rustc_prints() {
    let harness = Harness::get();
    let bless = std::env::var_os("ZINDLE_BLESS").is_some_and(|value| value == "1");
    let dir = harness.root.join("tests/diagnostic_layout/expansions");
    let cases = harness.cases("tests/diagnostic_layout/expansions");
    assert!(!cases.is_empty(), "no cases in {}", dir.display());
    let failures: Vec<String> = parallel_map(&cases, |source| {
        let name = source.file_name().expect("a file name").to_string_lossy();
        let out = harness.scratch_for(&format!("layout-{name}"));
        let output = Command::new(&harness.rustc)
            .current_dir(&dir)
            .args([
                "--edition",
                "2021",
                "--crate-type",
                "lib",
                "--emit=metadata",
                "--color=never",
            ])
            .arg("--extern")
            .arg(format!("zindle={}", harness.zindle.display()))
            .arg("-o")
            .arg(out.join("out.rmeta"))
            .arg(&*name)
            .output()
            .expect("run rustc");
        let printed = String::from_utf8_lossy(&output.stderr).into_owned();
        let stored_path = source.with_extension("stderr");
        if bless {
            fs::write(&stored_path, &printed).expect("write the expected file");
            return None;
        }
        let stored = fs::read_to_string(&stored_path).unwrap_or_default();
        (printed != stored).then(|| format!("{name}: rustc printed\n{printed}\nnot\n{stored}"))
    })
    .into_iter()
    .flatten()
    .collect();
    assert!(failures.is_empty(), "{}", failures.join("\n\n"));
}

#[test]
fn ten_thousand_nested_groups() {
    let harness = Harness::get();
    let dir = harness.scratch_for("deep");
    let nested = |inner: &str| format!("{}{inner}{}", "(".repeat(DEPTH), ")".repeat(DEPTH));
    // One call that changes nothing, and one that must rebuild every level around a join.
    let source = format!(
        "use zindle::zindle;\n\
         zindle! {{ const UNCHANGED: &str = stringify!({}); }}\n\
         zindle! {{ const JOINED: &str = stringify!({}); }}\n\
         fn main() {{\n\
             assert_eq!(UNCHANGED.matches('(').count(), {DEPTH});\n\
             assert_eq!(JOINED.matches('(').count(), {DEPTH});\n\
             assert!(JOINED.contains(\"deep_join\"), \"not joined\");\n\
         }}\n",
        nested("x"),
        nested("[< deep_ join >]"),
    );
    let path = dir.join("deep.rs");
    fs::write(&path, source).expect("write the deep case");
    let result = run_program("deep.rs", &harness.compile(&path, Mode::Program, &[]));
    assert!(result.is_none(), "{}", result.unwrap_or_default());
}
