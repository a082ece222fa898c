//! On nightly compilers the macro reads environment variables through the compiler, which
//! records them in the build's dependency information, so cargo rebuilds a crate when a
//! variable it read changes. Stable compilers have no such interface.

#[allow(dead_code)]
mod support;

use std::fs;
use std::process::Command;

use support::Harness;

#[test]
fn nightly_records_the_variables_a_call_read() {
    let harness = Harness::get();
    let version = Command::new(&harness.rustc)
        .arg("--version")
        .output()
        .expect("run rustc --version");
    let version = String::from_utf8_lossy(&version.stdout).into_owned();
    let out_dir = harness.scratch_for("env-tracking");
    let dep_info = out_dir.join("reads_a_variable.d");
    let output = Command::new(&harness.rustc)
        .current_dir(&harness.root)
        .args(["--edition", "2021", "--crate-type", "lib", "--emit"])
        .arg(format!(
            "metadata={},dep-info={}",
            out_dir.join("libreads_a_variable.rmeta").display(),
            dep_info.display()
        ))
        .arg("--extern")
        .arg(format!("zindle={}", harness.zindle.display()))
        .arg("tests/env-tracking/reads_a_variable.rs")
        .env("ZINDLE_TRACKED_NAME", "TRACKED")
        .output()
        .expect("run rustc");
    assert!(
        output.status.success(),
        "{}",
        String::from_utf8_lossy(&output.stderr)
    );
    let recorded = fs::read_to_string(&dep_info).expect("read the dependency information");
    let tracked = recorded
        .lines()
        .any(|line| line == "# env-dep:ZINDLE_TRACKED_NAME=TRACKED");
    if version.contains("nightly") {
        assert!(tracked, "not recorded:\n{recorded}");
    } else {
        assert!(!tracked, "stable compilers cannot record it:\n{recorded}");
    }
}
