//! Programs compiled with rustc directly, for what cannot be checked from inside a test
//! crate: the diagnostics of programs that must not compile, programs whose compiling is
//! itself the test, and input deeper than a test crate could hold.
//!
//! `tests/compile-fail/NAME.rs` must fail, with the diagnostics in `NAME.expected`, one a
//! line: `level[code] line:col-line:col: message` (the primary span's start and end).
//! `ZINDLE_BLESS=1` rewrites the expected files from what rustc says; check them by hand.
//! `tests/compile-pass/NAME.rs` must compile without a warning, and its `main` must succeed.
//! Either may set environment variables for rustc with lines `//@ env: NAME=VALUE`.

mod support;

use std::fmt::Write as _;
use std::fs;
use std::path::Path;
use std::process::Command;

use support::{parallel_map, Harness, Mode};

fn case_env(source: &Path) -> Vec<(String, String)> {
    let text = fs::read_to_string(source).expect("read the case");
    text.lines()
        .filter_map(|line| line.strip_prefix("//@ env:"))
        .map(|setting| {
            let (name, value) = setting.trim().split_once('=').expect("//@ env: NAME=VALUE");
            (name.to_string(), value.to_string())
        })
        .collect()
}

fn relative(harness: &Harness, path: &Path) -> String {
    path.strip_prefix(&harness.root)
        .unwrap_or(path)
        .to_string_lossy()
        .into_owned()
}

fn compile_case(harness: &Harness, source: &Path, mode: Mode) -> support::Compiled {
    let env = case_env(source);
    let env: Vec<(&str, &str)> = env.iter().map(|(k, v)| (k.as_str(), v.as_str())).collect();
    harness.compile(Path::new(&relative(harness, source)), mode, &env)
}

#[test]
fn compile_fail_cases() {
    let harness = Harness::get();
    let bless = std::env::var_os("ZINDLE_BLESS").is_some_and(|value| value == "1");
    let cases = harness.cases("tests/compile-fail");
    assert!(!cases.is_empty(), "no compile-fail cases");
    let failures: Vec<String> = parallel_map(&cases, |source| {
        let name = relative(harness, source);
        let compiled = compile_case(harness, source, Mode::Check);
        let mut actual = String::new();
        for diagnostic in &compiled.diagnostics {
            writeln!(actual, "{}", diagnostic.render(&name)).unwrap();
        }
        let expected_path = source.with_extension("expected");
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
    })
    .into_iter()
    .flatten()
    .collect();
    assert!(
        failures.is_empty(),
        "{} of {} cases failed:\n\n{}",
        failures.len(),
        cases.len(),
        failures.join("\n\n")
    );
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

#[test]
fn compile_pass_cases() {
    let harness = Harness::get();
    let cases = harness.cases("tests/compile-pass");
    assert!(!cases.is_empty(), "no compile-pass cases");
    let failures: Vec<String> = parallel_map(&cases, |source| {
        run_program(
            &relative(harness, source),
            &compile_case(harness, source, Mode::Program),
        )
    })
    .into_iter()
    .flatten()
    .collect();
    assert!(
        failures.is_empty(),
        "{} of {} cases failed:\n\n{}",
        failures.len(),
        cases.len(),
        failures.join("\n\n")
    );
}

// rustc 1.95 on its default 8 MiB stack parses and prints about 10 500 nested groups at
// most (with or without a macro in between); 10 000 stays clear of that limit.
const DEPTH: usize = 10_000;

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
