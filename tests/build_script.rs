//! The build script's choice of compiler, flags, archiver and C++ library, read from the
//! environment the way the `cc` crate reads it, and its messages when the compiler is
//! missing or too old. Stand-in tools record every call; the real g++ and clang++ build the
//! engine once each.
#![cfg(unix)]

mod nested_cargo;
// Only the list of sources is used here, not the unity files.
#[allow(dead_code)]
#[path = "../build_script/sources.rs"]
mod sources;

use std::fs;
use std::os::unix::fs::PermissionsExt;
use std::path::{Path, PathBuf};
use std::process::Command;

use nested_cargo::{cargo, check, root, run, scratch, user_crate, JOBS};

const RECORD: &str = r#"#!/bin/sh
# Records the tool's name, directory and arguments, one call a file, since calls run in
# parallel.
call=$(mktemp "CALLS/call.XXXXXX")
{ echo "${0##*/}"; pwd; for arg in "$@"; do printf '%s\n' "$arg"; done; } > "$call"
"#;

/// Stands in for a compiler: makes the object file it was asked for, empty.
const FAKE_COMPILER: &str = r#"out= prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  case $arg in /Fo*) out=${arg#/Fo} ;; esac
  prev=$arg
done
[ -n "$out" ] && : > "$out"
exit 0
"#;

/// A compiler that has a static C++ library (an empty stand-in: `cargo check` links nothing).
const WITH_STATIC_LIBRARY: &str = r#"case " $* " in
  *" -print-file-name=libstdc++.a "*) lib="${0%/*}/libstdc++.a"; : > "$lib"; echo "$lib"; exit 0 ;;
esac
"#;

/// A compiler that knows no C++20.
const TOO_OLD: &str = "echo \"error: unrecognized command-line option '-std=c++20'\" >&2\nexit 1\n";

/// Every variable the build script may read, for the triple: cleared before each build, so
/// only a case's own settings count.
fn selection_vars(triple: &str) -> Vec<String> {
    let mut names = Vec::new();
    for base in ["CXX", "CXXFLAGS", "AR", "CXXSTDLIB"] {
        names.push(base.to_string());
        names.push(format!("HOST_{base}"));
        names.push(format!("TARGET_{base}"));
        names.push(format!("{base}_{triple}"));
        names.push(format!("{base}_{}", triple.replace('-', "_")));
    }
    names
}

/// The triple rustc builds for by default, which is what a proc macro is built for.
fn host_triple() -> String {
    let output = check(Command::new("rustc").arg("-vV"));
    String::from_utf8_lossy(&output.stdout)
        .lines()
        .find_map(|line| line.strip_prefix("host: "))
        .expect("`rustc -vV` names the host")
        .to_string()
}

struct Tools {
    bin: PathBuf,
    calls: PathBuf,
}

#[derive(Debug)]
struct Call {
    tool: String,
    dir: String,
    args: Vec<String>,
}

impl Tools {
    fn new(dir: &Path) -> Tools {
        let tools = Tools {
            bin: dir.join("bin"),
            calls: dir.join("calls"),
        };
        fs::create_dir_all(&tools.bin).expect("create the tools directory");
        fs::create_dir_all(&tools.calls).expect("create the calls directory");
        tools
    }

    /// A recording tool named `name` that goes on with `then` (shell code).
    fn add(&self, name: &str, then: &str) -> PathBuf {
        let path = self.bin.join(name);
        let record = RECORD.replace("CALLS", &self.calls.to_string_lossy());
        fs::write(&path, format!("{record}{then}")).expect("write a tool");
        fs::set_permissions(&path, fs::Permissions::from_mode(0o755)).expect("chmod a tool");
        path
    }

    /// The calls recorded since the last `take`, which forgets them.
    fn take(&self) -> Vec<Call> {
        let mut calls = Vec::new();
        for entry in fs::read_dir(&self.calls).expect("read the calls").flatten() {
            let text = fs::read_to_string(entry.path()).expect("read a call");
            let mut lines = text.lines().map(str::to_string);
            let tool = lines.next().unwrap_or_default();
            let dir = lines.next().unwrap_or_default();
            calls.push(Call {
                tool,
                dir,
                args: lines.collect(),
            });
            fs::remove_file(entry.path()).expect("forget a call");
        }
        calls
    }
}

/// A cargo command (`subcommand`) for the crate in `target_dir`, with only `env` set of the
/// variables the build script reads.
fn build(
    triple: &str,
    target_dir: &Path,
    env: &[(String, String)],
    subcommand: &[&str],
) -> Command {
    build_with(triple, target_dir, env, subcommand, &["-vv", "-j", JOBS])
}

/// `build` with other options than `-vv` (which shows the build script's output) and the
/// usual job count.
fn build_with(
    triple: &str,
    target_dir: &Path,
    env: &[(String, String)],
    subcommand: &[&str],
    options: &[&str],
) -> Command {
    let mut command = cargo();
    command
        .args(subcommand)
        .arg("--offline")
        .args(options)
        .arg("--manifest-path")
        .arg(root().join("Cargo.toml"))
        .arg("--target-dir")
        .arg(target_dir);
    for name in selection_vars(triple) {
        command.env_remove(name);
    }
    for (name, value) in env {
        command.env(name, value);
    }
    command
}

/// The C++ libraries the build script told cargo to link (`-vv` shows its output), the
/// engine's own left out.
fn linked_libraries(stdout: &str) -> Vec<String> {
    stdout
        .lines()
        .filter_map(|line| line.split_once("cargo:rustc-link-lib=").map(|(_, lib)| lib))
        .map(|lib| lib.trim().to_string())
        .filter(|lib| lib != "static=zindle_cpp")
        .collect()
}

/// A compiler's answer to where its static C++ library is, rather than a compile.
fn is_library_lookup(call: &Call) -> bool {
    call.args
        .iter()
        .any(|arg| arg == "-print-file-name=libstdc++.a")
}

struct Case {
    what: &'static str,
    /// `{t}` stands for the triple, `{u}` for it with underscores; `@name` in a value for
    /// the stand-in tool of that name.
    env: &'static [(&'static str, &'static str)],
    /// The tool every compiler call went to; `None`: the build script must not run again.
    compiler: Option<&'static str>,
    /// The wrapper that ran the compiler for every compile.
    wrapper: Option<&'static str>,
    /// Arguments of every compiler call (`{root}` is the crate's directory; a `*` matches
    /// any text).
    flags: &'static [&'static str],
    absent: &'static [&'static str],
    /// Arguments that must come in this order.
    order: &'static [&'static str],
    /// The C++ library linked; `static=stdc++` only where it is looked for (Linux), the
    /// shared one elsewhere.
    stdlib: Option<&'static str>,
    /// The archiver, when not the default `ar`.
    archiver: Option<&'static str>,
}

const GNU_FLAGS: &[&str] = &[
    "-std=c++20",
    "-O1",
    "-fPIC",
    "-fvisibility=hidden",
    "-DNDEBUG",
    "-I{root}",
    "-c",
    "-o",
];

// In order, sharing one target directory: each case changes a variable, so the build script
// must run again, which also checks that it declared that variable to cargo.
const CASES: &[Case] = &[
    Case {
        what: "the GNU C++ library is linked statically where the compiler has the archive",
        env: &[("CXX", "@cxx-static")],
        compiler: Some("cxx-static"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("static=stdc++"),
        archiver: None,
    },
    Case {
        what: "CXXSTDLIB keeps the shared library even where the archive exists",
        env: &[("CXX", "@cxx-static"), ("CXXSTDLIB", "stdc++")],
        compiler: Some("cxx-static"),
        wrapper: None,
        flags: &[],
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "CXX names the compiler",
        env: &[("CXX", "@cxx-plain")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &["/std:c++20"],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "an optimised build of zindle optimises the C++ more",
        env: &[("CXX", "@cxx-plain"), ("CARGO_PROFILE_DEV_OPT_LEVEL", "3")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &["-O2"],
        absent: &["-O1"],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "the same settings again",
        env: &[("CXX", "@cxx-plain")],
        compiler: None,
        wrapper: None,
        flags: &[],
        absent: &[],
        order: &[],
        stdlib: None,
        archiver: None,
    },
    Case {
        what: "CXX_<triple with underscores> before CXX",
        env: &[("CXX", "/nonexistent"), ("CXX_{u}", "@cxx-under")],
        compiler: Some("cxx-under"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "CXX_<triple> before the underscore form",
        env: &[
            ("CXX", "/nonexistent"),
            ("CXX_{u}", "@cxx-under"),
            ("CXX_{t}", "@cxx-dash"),
        ],
        compiler: Some("cxx-dash"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "HOST_CXX before CXX when building for the host",
        env: &[("CXX", "/nonexistent"), ("HOST_CXX", "@cxx-host")],
        compiler: Some("cxx-host"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "TARGET_CXX only when cross-compiling",
        env: &[("CXX", "@cxx-plain"), ("TARGET_CXX", "/nonexistent")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "CXXFLAGS come after the build script's own flags",
        env: &[("CXX", "@cxx-plain"), ("CXXFLAGS", " -DZ_ONE  -O3 ")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &["-O1", "-DZ_ONE", "-O3"],
        // Spaces around and between the flags make no arguments.
        absent: &[""],
        order: &["-O1", "-DZ_ONE", "-O3"],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "CXXFLAGS_<triple with underscores> instead of CXXFLAGS",
        env: &[
            ("CXX", "@cxx-plain"),
            ("CXXFLAGS", "-DZ_PLAIN"),
            ("CXXFLAGS_{u}", "-DZ_TARGET"),
        ],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &["-DZ_TARGET"],
        absent: &["-DZ_PLAIN"],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "-stdlib=libc++ links libc++",
        env: &[("CXX", "@cxx-plain"), ("CXXFLAGS", "-stdlib=libc++")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &["-stdlib=libc++"],
        absent: &[],
        order: &[],
        stdlib: Some("c++"),
        archiver: None,
    },
    Case {
        what: "CXXSTDLIB_<triple> names the C++ library",
        env: &[("CXX", "@cxx-plain"), ("CXXSTDLIB_{t}", "c++abi")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &[],
        absent: &[],
        order: &[],
        stdlib: Some("c++abi"),
        archiver: None,
    },
    Case {
        what: "an empty CXXSTDLIB links none",
        env: &[("CXX", "@cxx-plain"), ("CXXSTDLIB", "")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &[],
        absent: &[],
        order: &[],
        stdlib: None,
        archiver: None,
    },
    Case {
        what: "AR_<triple with underscores> names the archiver",
        env: &[("CXX", "@cxx-plain"), ("AR_{u}", "@ar-under")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &[],
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: Some("ar-under"),
    },
    Case {
        what: "arguments in CXX come before the build script's flags, CXXFLAGS after",
        env: &[("CXX", "@cxx-plain -DZ_CXX"), ("CXXFLAGS", "-DZ_FLAGS")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &["-DZ_CXX", "-std=c++20", "-DZ_FLAGS", "-c"],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "a compiler cache in CXX runs the compiler with its arguments",
        env: &[("CXX", " @ccache  @cxx-plain -DZ_CXX ")],
        compiler: Some("cxx-plain"),
        wrapper: Some("ccache"),
        flags: GNU_FLAGS,
        absent: &[""],
        order: &["-DZ_CXX", "-std=c++20"],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "-stdlib=libc++ among the arguments in CXX links libc++",
        env: &[("CXX", "@cxx-plain -stdlib=libc++")],
        compiler: Some("cxx-plain"),
        wrapper: None,
        flags: &["-stdlib=libc++"],
        absent: &[],
        order: &[],
        stdlib: Some("c++"),
        archiver: None,
    },
    Case {
        what: "CXX naming a file whose path holds a space",
        env: &[("CXX", "@cxx spaced")],
        compiler: Some("cxx spaced"),
        wrapper: None,
        flags: GNU_FLAGS,
        absent: &[],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "MSVC's flags for `cl` behind a wrapper",
        env: &[("CXX", "@sccache @cl")],
        compiler: Some("cl"),
        wrapper: Some("sccache"),
        flags: &["/std:c++20", "/c"],
        absent: &["-std=c++20", "-c"],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
    Case {
        what: "MSVC's flags for `cl`",
        env: &[("CXX", "@cl")],
        compiler: Some("cl"),
        wrapper: None,
        flags: &[
            "/nologo",
            "/std:c++20",
            "/O2",
            "/EHsc",
            "/DNDEBUG",
            "/MD",
            "/I{root}",
            "/c",
            "/Fo*.obj",
        ],
        absent: &["-std=c++20", "-fPIC", "-o", "-c"],
        order: &[],
        stdlib: Some("stdc++"),
        archiver: None,
    },
];

fn matches(pattern: &str, arg: &str) -> bool {
    match pattern.split_once('*') {
        Some((start, end)) => arg.starts_with(start) && arg.ends_with(end),
        None => pattern == arg,
    }
}

fn expand(text: &str, triple: &str, tools: &Tools) -> String {
    let text = text
        .replace("{t}", triple)
        .replace("{u}", &triple.replace('-', "_"))
        .replace("{root}", &root().to_string_lossy());
    text.replace('@', &format!("{}/", tools.bin.to_string_lossy()))
}

/// What is wrong with one case's build, if anything.
fn check_case(case: &Case, triple: &str, tools: &Tools, stdout: &str) -> Vec<String> {
    let calls: Vec<Call> = tools
        .take()
        .into_iter()
        .filter(|call| !is_library_lookup(call))
        .collect();
    let mut problems = Vec::new();
    let (compiles, archives): (Vec<&Call>, Vec<&Call>) =
        calls.iter().partition(|call| !call.tool.starts_with("ar"));
    let (wrapped, compiles): (Vec<&Call>, Vec<&Call>) = compiles
        .into_iter()
        .partition(|call| Some(call.tool.as_str()) == case.wrapper);
    let Some(compiler) = case.compiler else {
        if !calls.is_empty() {
            problems.push(format!("ran again, calling {:?}", calls[0].tool));
        }
        return problems;
    };
    if compiles.is_empty() {
        problems.push("the build script did not run again: is the variable declared?".into());
        return problems;
    }
    // The probe and at least one engine source.
    if compiles.len() < 2 {
        problems.push(format!("{} compiler calls: {compiles:?}", compiles.len()));
    }
    if let Some(wrapper) = case.wrapper {
        if wrapped.len() != compiles.len() {
            problems.push(format!("{wrapper} ran {wrapped:?} for {compiles:?}"));
        }
        let compiler_path = expand(&format!("@{compiler}"), triple, tools);
        for call in &wrapped {
            if call.args.first() != Some(&compiler_path) {
                problems.push(format!("{wrapper} called as {:?}", call.args));
            }
        }
    }
    for call in &compiles {
        if call.tool != compiler {
            problems.push(format!("compiled with {}, not {compiler}", call.tool));
        }
        for flag in case.flags {
            let flag = expand(flag, triple, tools);
            if !call.args.iter().any(|arg| matches(&flag, arg)) {
                problems.push(format!("no {flag:?} in {:?}", call.args));
            }
        }
        for flag in case.absent {
            if call.args.iter().any(|arg| arg == flag) {
                problems.push(format!("{flag:?} in {:?}", call.args));
            }
        }
    }
    for call in &compiles {
        let at: Vec<Option<usize>> = case
            .order
            .iter()
            .map(|flag| call.args.iter().position(|arg| arg == flag))
            .collect();
        if at.windows(2).any(|pair| pair[0] >= pair[1]) {
            problems.push(format!(
                "not in the order {:?}: {:?}",
                case.order, call.args
            ));
        }
    }
    match (case.archiver, archives.as_slice()) {
        (None, []) => {}
        (Some(archiver), [call]) if call.tool == archiver => {
            if call.args.first().map(String::as_str) != Some("crs") {
                problems.push(format!("archiver called as {:?}", call.args));
            }
        }
        (expected, calls) => problems.push(format!("archiver {expected:?}, calls {calls:?}")),
    }
    // Every call tends to have the same fault; say it once.
    let mut seen = std::collections::HashSet::new();
    problems.retain(|problem| seen.insert(problem.clone()));
    let linked = linked_libraries(stdout);
    let expected: Vec<String> = case
        .stdlib
        .iter()
        .map(|lib| match lib.strip_prefix("static=") {
            Some(shared) if !cfg!(target_os = "linux") => shared.to_string(),
            _ => lib.to_string(),
        })
        .collect();
    if linked != expected {
        problems.push(format!("links {linked:?}, not {expected:?}"));
    }
    problems
}

#[test]
fn tools_and_flags_come_from_the_environment() {
    let triple = host_triple();
    let dir = scratch("build-script-selection");
    let tools = Tools::new(&dir);
    for name in [
        "cxx-plain",
        "cxx-under",
        "cxx-dash",
        "cxx-host",
        "cxx spaced",
        "cl",
    ] {
        tools.add(name, FAKE_COMPILER);
    }
    for wrapper in ["ccache", "sccache"] {
        tools.add(wrapper, "exec \"$@\"\n");
    }
    tools.add(
        "cxx-static",
        &format!("{WITH_STATIC_LIBRARY}{FAKE_COMPILER}"),
    );
    tools.add("ar-under", "exec ar \"$@\"\n");
    let target_dir = dir.join("target");

    let mut failures = Vec::new();
    for case in CASES {
        let env: Vec<(String, String)> = case
            .env
            .iter()
            .map(|(name, value)| {
                (
                    expand(name, &triple, &tools),
                    expand(value, &triple, &tools),
                )
            })
            .collect();
        let output = run(&mut build(&triple, &target_dir, &env, &["check", "--lib"]));
        let stderr = String::from_utf8_lossy(&output.stderr);
        if !output.status.success() {
            failures.push(format!("{}: the build failed:\n{stderr}", case.what));
            tools.take();
            continue;
        }
        let problems = check_case(
            case,
            &triple,
            &tools,
            &String::from_utf8_lossy(&output.stdout),
        );
        if !problems.is_empty() {
            failures.push(format!("{}:\n  {}", case.what, problems.join("\n  ")));
        }
    }
    assert!(failures.is_empty(), "{}", failures.join("\n\n"));
}

#[test]
fn a_missing_or_old_compiler_is_named() {
    let triple = host_triple();
    let dir = scratch("build-script-failure");
    let tools = Tools::new(&dir);
    let too_old = tools.add("too-old", TOO_OLD);
    let under = format!("CXX_{}", triple.replace('-', "_"));
    let too_old = too_old.to_string_lossy().into_owned();
    // The variable set, its value, and what the message must say.
    let cases = [
        (
            "CXX",
            "/nonexistent",
            vec![
                "`/nonexistent` (from CXX) cannot be run: not found".to_string(),
                "set CXX".to_string(),
            ],
        ),
        (
            under.as_str(),
            too_old.as_str(),
            vec![
                format!("`{too_old}` (from {under}) could not compile"),
                "too old".to_string(),
                "unrecognized command-line option '-std=c++20'".to_string(),
            ],
        ),
    ];
    let target_dir = dir.join("target");
    for (name, value, expected) in cases {
        let env = [(name.to_string(), value.to_string())];
        let output = run(&mut build(&triple, &target_dir, &env, &["check", "--lib"]));
        let stderr = String::from_utf8_lossy(&output.stderr);
        assert!(!output.status.success(), "{env:?}: the build succeeded");
        let needs = "needs g++ 10 or later, clang++ 13 or later".to_string();
        for text in expected.iter().chain([&needs]) {
            assert!(
                stderr.contains(text.as_str()),
                "{env:?}: no {text:?} in:\n{stderr}"
            );
        }
    }
}

/// A compiler that fails on one unity file of the engine and compiles the rest.
const FAILS_ON_ONE_UNIT: &str = r#"case " $* " in
  *"/engine_1.cpp "*) echo "error: engine_1 does not compile" >&2; exit 1 ;;
esac
"#;

/// A call's command line as Rust prints a `Command`, the way the build script shows it:
/// with the directory it runs in when that is not the build script's own.
fn command_line(tools: &Tools, call: &Call) -> String {
    let mut command = Command::new(tools.bin.join(&call.tool));
    command.args(&call.args);
    if Path::new(&call.dir) != root() {
        command.current_dir(&call.dir);
    }
    format!("{command:?}")
}

/// `cargo build -vv` shows every command the build script runs, as `cc` does; a compiler that
/// fails is shown with its command line and what it said, with or without `-vv`.
#[test]
fn the_build_shows_its_commands() {
    let triple = host_triple();
    let dir = scratch("build-script-commands");
    let tools = Tools::new(&dir);
    let plain = tools.add("cxx-plain", FAKE_COMPILER);
    let failing = tools.add(
        "cxx-failing",
        &format!("{FAILS_ON_ONE_UNIT}{FAKE_COMPILER}"),
    );
    let target_dir = dir.join("target");

    let env = [("CXX".to_string(), plain.to_string_lossy().into_owned())];
    let output = check(&mut build(&triple, &target_dir, &env, &["check", "--lib"]));
    let stdout = String::from_utf8_lossy(&output.stdout);
    let shown: Vec<&str> = stdout
        .lines()
        .filter_map(|line| line.split_once("] running: ").map(|(_, command)| command))
        .collect();
    let calls = tools.take();
    assert!(
        calls.len() >= 3,
        "the probe, the lookup and a unit: {calls:?}"
    );
    for call in &calls {
        let line = command_line(&tools, call);
        assert!(
            shown.contains(&line.as_str()),
            "{line} not shown in:\n{stdout}"
        );
    }

    let env = [("CXX".to_string(), failing.to_string_lossy().into_owned())];
    let output = run(&mut build_with(
        &triple,
        &target_dir,
        &env,
        &["check", "--lib"],
        &["-j", JOBS],
    ));
    assert!(!output.status.success(), "a failing compile succeeded");
    let stderr = String::from_utf8_lossy(&output.stderr);
    let (_, error) = stderr
        .split_once("--- stderr")
        .unwrap_or_else(|| panic!("no build script error in:\n{stderr}"));
    let calls = tools.take();
    let failed = calls
        .iter()
        .find(|call| call.args.iter().any(|arg| arg.ends_with("/engine_1.cpp")))
        .expect("a call for the failing unit");
    for text in [
        command_line(&tools, failed),
        "exit status: 1".to_string(),
        "error: engine_1 does not compile".to_string(),
    ] {
        assert!(error.contains(&text), "no {text:?} in the error:\n{error}");
    }
}

/// How many programs the build script runs at once, told by stand-ins that look up their
/// parent process in `/proc`.
#[cfg(target_os = "linux")]
mod jobs {
    use super::*;

    /// Runs `BODY` as a shell function; when the build script started it, appends `+` to the
    /// log before and `-` after, so the log tells how many of the build script's programs ran
    /// at once. Only those count: cargo runs rustc too, with its own tokens.
    const COUNTED: &str = r#"#!/bin/sh
body() {
BODY
}
case $(cat /proc/$PPID/comm 2>/dev/null) in
  build-script-*) echo + >> "LOG"; body "$@"; status=$?; echo - >> "LOG"; exit $status ;;
  *) body "$@" ;;
esac
"#;

    /// A compiler that takes a while, so that programs run at once where they may.
    const SLOW_COMPILER: &str = r#"sleep 0.3
out= prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
[ -n "$out" ] && : > "$out"
return 0"#;

    fn counted_tool(dir: &Path, name: &str, body: &str, log: &Path) -> PathBuf {
        let path = dir.join(name);
        let script = COUNTED
            .replace("BODY", body)
            .replace("LOG", &log.to_string_lossy());
        fs::write(&path, script).expect("write a tool");
        fs::set_permissions(&path, fs::Permissions::from_mode(0o755)).expect("chmod a tool");
        path
    }

    /// The most programs the log shows running at once.
    fn most_at_once(log: &str) -> usize {
        let mut running = 0usize;
        let mut most = 0;
        for line in log.lines() {
            match line {
                "+" => running += 1,
                _ => running = running.saturating_sub(1),
            }
            most = most.max(running);
        }
        most
    }

    /// Linux's O_NONBLOCK on the usual architectures, to read what a fifo holds without
    /// waiting.
    const O_NONBLOCK: i32 = 0o4000;

    /// The tokens a jobserver's fifo holds now.
    fn tokens_in(fifo: &Path) -> usize {
        use std::io::Read;
        use std::os::unix::fs::OpenOptionsExt;
        let mut file = fs::OpenOptions::new()
            .read(true)
            .custom_flags(O_NONBLOCK)
            .open(fifo)
            .expect("open the jobserver");
        let mut tokens = [0; 64];
        match file.read(&mut tokens) {
            Ok(count) => count,
            Err(error) if error.kind() == std::io::ErrorKind::WouldBlock => 0,
            Err(error) => panic!("read the jobserver: {error}"),
        }
    }

    /// The build script runs no more programs at once than cargo's jobserver allows: its own job
    /// and one more for each token it takes, which it puts back. `-j1` leaves it no token, `-j2`
    /// one; a jobserver of make's that cargo passes on (as a fifo) is used the same way.
    #[test]
    fn programs_run_within_cargos_jobs() {
        use std::io::Write;
        let triple = host_triple();
        let dir = scratch("build-script-jobs");
        let log = dir.join("running.log");
        let cxx = counted_tool(&dir, "cxx-slow", SLOW_COMPILER, &log);
        let rustc = counted_tool(
            &dir,
            "rustc",
            &format!("\"{}\" \"$@\"", nested_cargo::rustc().display()),
            &log,
        );
        let fifo = dir.join("jobserver");
        check(Command::new("mkfifo").arg(&fifo));
        // Cargo's `-j`, the tokens in make's jobserver, and the most programs at once.
        let cases = [("1", None, 1), ("2", None, 2), ("8", Some(2), 3)];
        for (jobs, make_tokens, most) in cases {
            let what = format!("-j{jobs}, make's tokens {make_tokens:?}");
            let _ = fs::remove_file(&log);
            let env = [
                ("CXX".to_string(), cxx.to_string_lossy().into_owned()),
                ("RUSTC".to_string(), rustc.to_string_lossy().into_owned()),
            ];
            let target_dir = dir.join(format!("target-{jobs}"));
            let mut command = build_with(
                &triple,
                &target_dir,
                &env,
                &["check", "--lib"],
                &["-j", jobs],
            );
            // Open while cargo runs, so the fifo keeps its tokens.
            let _jobserver = make_tokens.map(|tokens| {
                let mut file = fs::OpenOptions::new()
                    .read(true)
                    .write(true)
                    .open(&fifo)
                    .expect("open the fifo");
                file.write_all(&vec![b'+'; tokens])
                    .expect("fill the jobserver");
                command.env(
                    "MAKEFLAGS",
                    format!("-j --jobserver-auth=fifo:{}", fifo.display()),
                );
                file
            });
            check(&mut command);
            let running = fs::read_to_string(&log).expect("read the log");
            assert_eq!(most_at_once(&running), most, "{what}:\n{running}");
            if let Some(tokens) = make_tokens {
                assert_eq!(tokens_in(&fifo), tokens, "{what}: tokens put back");
            }
        }
    }
}

fn on_path(program: &str) -> bool {
    Command::new(program)
        .arg("--version")
        .output()
        .is_ok_and(|output| output.status.success())
}

/// The sources each unity file of the last build in `target_dir` includes.
fn unit_members(target_dir: &Path) -> Vec<Vec<String>> {
    let build = target_dir.join("debug").join("build");
    let mut units = Vec::new();
    for entry in fs::read_dir(&build)
        .expect("read the build directory")
        .flatten()
    {
        let dir = entry.path().join("out").join("units");
        for unit in fs::read_dir(&dir).into_iter().flatten().flatten() {
            let text = fs::read_to_string(unit.path()).expect("read a unit");
            units.push(
                text.lines()
                    .filter_map(|line| line.strip_prefix("#include \""))
                    .map(|name| name.trim_end_matches('"').to_string())
                    .collect(),
            );
        }
    }
    units
}

/// g++ named by `CXX` and clang++ by the per-target variable each build the engine, and the
/// example program runs its macros. The engine's sources are compiled in unity files, each
/// source in exactly one; with two jobs or fewer (or two processors), all of them make one
/// translation unit.
#[test]
fn gxx_and_clang_build_the_engine() {
    let triple = host_triple();
    let dir = scratch("build-script-compilers");
    let tools = Tools::new(&dir);
    let sources = engine_sources();
    let cases = [
        ("g++", "CXX".to_string(), JOBS),
        ("clang++", format!("CXX_{}", triple.replace('-', "_")), "1"),
    ];
    for (compiler, variable, jobs) in cases {
        if !on_path(compiler) {
            eprintln!("{compiler} is not installed; its build is not tested");
            continue;
        }
        let wrapper = tools.add(
            &format!("record-{compiler}"),
            &format!("exec {compiler} \"$@\"\n"),
        );
        let mut env = vec![(variable.clone(), wrapper.to_string_lossy().into_owned())];
        if variable != "CXX" {
            env.push(("CXX".to_string(), "/nonexistent".to_string()));
        }
        let target_dir = dir.join(format!("target-{compiler}"));
        check(&mut build_with(
            &triple,
            &target_dir,
            &env,
            &["run", "--example", "demo"],
            &["-vv", "-j", jobs],
        ));
        let units = unit_members(&target_dir);
        // No more units than the jobs less one and the processors less one.
        let processors = std::thread::available_parallelism().map_or(1, |n| n.get());
        let jobs: usize = jobs.parse().expect("a job count");
        let expected_units = sources
            .len()
            .min(jobs.min(processors).saturating_sub(1).max(1));
        assert_eq!(units.len(), expected_units, "{compiler}: units {units:?}");
        let mut included: Vec<String> = units.concat();
        included.sort();
        assert_eq!(included, sources, "{compiler}: each source in one unit");
        let compiles: Vec<Call> = tools
            .take()
            .into_iter()
            .filter(|call| !is_library_lookup(call))
            .collect();
        assert_eq!(
            compiles.len(),
            units.len() + 1,
            "{compiler}: one call per unit and the probe: {compiles:?}"
        );
        for call in &compiles {
            assert_eq!(call.tool, format!("record-{compiler}"));
            for flag in ["-std=c++20", "-fPIC", "-O1"] {
                assert!(
                    call.args.iter().any(|arg| arg == flag),
                    "{compiler}: no {flag} in {call:?}"
                );
            }
        }
    }
}

/// A compiler cache that `CXX` names before the compiler, with a cache of the test's own.
struct Cache {
    program: &'static str,
    cxx: &'static str,
    env: Vec<(String, String)>,
}

impl Cache {
    fn ccache(dir: &Path) -> Cache {
        let cache = dir.join("ccache").to_string_lossy().into_owned();
        Cache {
            program: "ccache",
            cxx: "ccache g++",
            env: vec![("CCACHE_DIR".to_string(), cache)],
        }
    }

    /// sccache compiles in a server, which gets a port of its own and stops by itself if the
    /// test cannot stop it.
    fn sccache(dir: &Path) -> Cache {
        let cache = dir.join("sccache").to_string_lossy().into_owned();
        Cache {
            program: "sccache",
            cxx: "sccache c++",
            env: vec![
                ("SCCACHE_DIR".to_string(), cache),
                ("SCCACHE_SERVER_PORT".to_string(), free_port().to_string()),
                ("SCCACHE_IDLE_TIMEOUT".to_string(), "300".to_string()),
            ],
        }
    }

    fn command(&self, arg: &str) -> Command {
        let mut command = Command::new(self.program);
        command
            .arg(arg)
            .envs(self.env.iter().map(|(name, value)| (name, value)));
        command
    }

    /// Compiles taken from the cache and compiles run, since the statistics were zeroed.
    fn hits_and_misses(&self) -> (u64, u64) {
        let (stats, hit_names, miss_names): (_, &[&str], &[&str]) = match self.program {
            "ccache" => (
                "--print-stats",
                &["direct_cache_hit", "preprocessed_cache_hit"],
                &["cache_miss"],
            ),
            _ => ("--show-stats", &["Cache hits"], &["Cache misses"]),
        };
        let output = check(&mut self.command(stats));
        let text = String::from_utf8_lossy(&output.stdout);
        // `name<TAB>count` from ccache, `name<spaces>count` from sccache.
        let count = |names: &[&str]| -> u64 {
            text.lines()
                .filter_map(|line| line.rsplit_once(char::is_whitespace))
                .filter(|(name, _)| names.contains(&name.trim()))
                .map(|(_, count)| count.parse::<u64>().expect("a count"))
                .sum()
        };
        (count(hit_names), count(miss_names))
    }
}

fn free_port() -> u16 {
    std::net::TcpListener::bind("127.0.0.1:0")
        .and_then(|listener| listener.local_addr())
        .expect("a free port")
        .port()
}

/// The sccache server of one test, stopped when the test ends.
struct SccacheServer<'a>(&'a Cache);

impl SccacheServer<'_> {
    fn start(cache: &Cache) -> SccacheServer<'_> {
        let status = cache
            .command("--start-server")
            .stdout(std::process::Stdio::null())
            .status()
            .expect("run sccache");
        assert!(status.success(), "sccache --start-server: {status}");
        SccacheServer(cache)
    }
}

impl Drop for SccacheServer<'_> {
    fn drop(&mut self) {
        let _ = self.0.command("--stop-server").output();
    }
}

/// Builds and runs the user crate in `user`, with `env` of the build script's variables.
fn run_user_crate(user: &Path, target_dir: &Path, env: &[(String, String)]) -> String {
    let mut command = cargo();
    command
        .current_dir(user)
        .args(["run", "--quiet", "--offline", "-j", JOBS, "--target-dir"])
        .arg(target_dir)
        .env("ZINDLE_USER_NOUN", "widget");
    for name in selection_vars(&host_triple()) {
        command.env_remove(name);
    }
    command.envs(env.iter().map(|(name, value)| (name, value)));
    String::from_utf8_lossy(&check(&mut command).stdout).into_owned()
}

/// ccache and sccache named in `CXX` before the compiler: a second build of a user's crate
/// in another, empty target directory takes every object from the cache and compiles no
/// C++, and the macros work the same.
#[test]
fn a_compiler_cache_compiles_the_engine_once() {
    let dir = scratch("build-script-caches");
    let user = dir.join("user");
    user_crate(&user, &root(), true);
    for cache in [Cache::ccache(&dir), Cache::sccache(&dir)] {
        let name = cache.program;
        if !on_path(name) {
            // CI installs both (`.ci/run`); elsewhere they may be missing.
            assert!(
                std::env::var_os("CI").is_none(),
                "{name} is not installed: .ci/run must install it"
            );
            eprintln!("{name} is not installed; builds through it are not tested");
            continue;
        }
        let _server = (name == "sccache").then(|| SccacheServer::start(&cache));
        let mut env = cache.env.clone();
        env.push(("CXX".to_string(), cache.cxx.to_string()));
        // Each build in a new target directory, as another project or machine would have.
        for build in ["first", "second"] {
            if build == "second" {
                check(&mut cache.command("--zero-stats"));
            }
            let target_dir = dir.join(format!("target-{name}-{build}"));
            assert_eq!(
                run_user_crate(&user, &target_dir, &env),
                "answer 2 3 widget\n",
                "{name}: the {build} build"
            );
        }
        // Every unit and the probe.
        let compiles = unit_members(&dir.join(format!("target-{name}-second"))).len() as u64 + 1;
        assert_eq!(
            cache.hits_and_misses(),
            (compiles, 0),
            "{name}: hits and misses of the second build"
        );
    }
}

/// The sources the build script compiles, relative to the root and sorted, as sources.txt
/// lists them.
fn engine_sources() -> Vec<String> {
    let (sources, _) = sources::plugin_sources(&root()).expect("the plug-in's sources");
    sources
        .iter()
        .map(|source| {
            let relative = source
                .strip_prefix(root())
                .expect("a source under the root");
            relative.to_string_lossy().replace('\\', "/")
        })
        .collect()
}
