//! A macro call far larger than any written by hand: a million tokens must expand and
//! compile in the real compiler, neither crashing it nor exhausting its stack or memory.
//! How the cost grows with the size is measured in bench/scaling, not here.

#[allow(dead_code)]
mod support;

use std::fmt::Write as _;
use std::fs;
use std::process::Command;

use support::{Harness, Mode};

// `(a [< b c >] ,)` is ten tokens, delimiters counted one each.
const UNIT_TOKENS: usize = 10;
const UNITS: usize = 1_000_000 / UNIT_TOKENS;

#[test]
fn a_million_tokens() {
    let harness = Harness::get();
    let dir = harness.scratch_for("scale");
    let mut units = String::with_capacity(UNITS * 16);
    for i in 0..UNITS {
        // A line break now and then keeps the file's lines short, as a formatter would.
        let end = if i % 8 == 7 { "\n" } else { " " };
        write!(units, "(a [< b c >] ,){end}").unwrap();
    }
    // One call that joins in every unit and one that changes nothing and must hand its
    // input back as it came.
    let source = format!(
        "use zindle::zindle;\n\
         zindle! {{ const JOINED: &str = stringify!({units}); }}\n\
         zindle! {{ const UNCHANGED: &str = stringify!({unchanged}); }}\n\
         fn main() {{\n\
             assert_eq!(JOINED.matches(\"bc\").count(), {UNITS});\n\
             assert!(!JOINED.contains('<'), \"a join group was left\");\n\
             assert_eq!(UNCHANGED.matches('<').count(), {UNITS});\n\
         }}\n",
        // Not join groups: the `<` does not open the brackets.
        unchanged = units.replace("[< b c >]", "[b < c >]"),
    );
    let path = dir.join("million.rs");
    fs::write(&path, source).expect("write the large case");

    let compiled = harness.compile(&path, Mode::Program, &[]);
    assert!(
        compiled.success && compiled.diagnostics.is_empty() && compiled.other_output.is_empty(),
        "the million-token case does not compile cleanly:\n{compiled}"
    );
    let program = compiled.program.expect("a successful build has a program");
    let output = Command::new(&program).output().expect("run the large case");
    assert!(
        output.status.success(),
        "{}\n{}",
        output.status,
        String::from_utf8_lossy(&output.stderr)
    );
}
