// Compiles the C++ engine into a static library and links it into the proc-macro crate
// (build_script/cxx.rs does the compiling), as a few unity files of the sources that
// sources.txt marks `plugin`, and reads the C ABI's facts for the bridge.

#[path = "build_script/cxx.rs"]
mod cxx;
#[path = "build_script/jobs.rs"]
mod jobs;
// The other libraries' lists are zindle-expand's (cli/build.rs).
#[allow(dead_code)]
#[path = "build_script/sources.rs"]
mod sources;

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;
use std::thread;

use cxx::{fail, job_count, Library, Unit};

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));

    let (sources, folders) =
        sources::plugin_sources(&root).unwrap_or_else(|message| fail(&message));
    declare_rerun(&root, &folders);
    write_abi_facts(&root, &out_dir);

    let mut units = Vec::new();
    for source in sources::write_units(&root, &sources, &out_dir.join("units"), unit_count()) {
        let object = source.file_stem().expect("a unit's file name");
        units.push(Unit {
            object: object.to_string_lossy().into_owned(),
            source,
        });
    }
    let library = Library {
        root: &root,
        out_dir: &out_dir,
        units,
        include_dirs: Vec::new(),
        defines: Vec::new(),
    };
    let outputs = cxx::build(&library, tracked_env_probes(&out_dir));
    // The first form this compiler knows.
    for ((value, _), output) in TRACKED_ENV_FORMS.iter().zip(outputs) {
        if matches!(output, Ok(ref output) if output.status.success()) {
            println!("cargo:rustc-cfg=zindle_tracked_env=\"{value}\"");
            break;
        }
    }
}

/// The constants and layout lines of the C ABI's header, as arms of a macro `stated!` that the
/// bridge checks its own definitions against at compile time: `stated!(constant KIND_GROUP)`,
/// `stated!(size zindle_token)`, `stated!(offset zindle_token kind)`. Read here rather than
/// by constant evaluation in the bridge, which costs the compiler most of a second.
fn write_abi_facts(root: &Path, out_dir: &Path) {
    let header = root.join("hosts/rustc/abi.h");
    let text = fs::read_to_string(&header)
        .unwrap_or_else(|error| fail(&format!("cannot read {}: {error}", header.display())));
    let mut arms = String::new();
    for line in text.lines().map(str::trim) {
        // `ZINDLE_NAME = 3`, one or more on a line.
        for piece in line.split("ZINDLE_").skip(1) {
            let Some((name, value)) = piece.split_once(" = ") else {
                continue;
            };
            let value: String = value.chars().take_while(char::is_ascii_digit).collect();
            if !value.is_empty() && name.bytes().all(|b| b.is_ascii_uppercase() || b == b'_') {
                arms.push_str(&format!("    (constant {name}) => {{ {value} }};\n"));
            }
        }
        for (kind, start) in [
            ("size", "ZINDLE_ABI_SIZE("),
            ("align", "ZINDLE_ABI_ALIGN("),
            ("offset", "ZINDLE_ABI_OFFSET("),
        ] {
            let Some(args) = line.strip_prefix(start).and_then(|l| l.strip_suffix(");")) else {
                continue;
            };
            let parts: Vec<&str> = args.split(", ").collect();
            let (subject, [pointers, bytes]) = parts.split_at(parts.len().saturating_sub(2)) else {
                continue;
            };
            let mut words = String::new();
            for word in subject {
                if !words.is_empty() {
                    words.push(' ');
                }
                words.push_str(word);
            }
            let subject = words;
            arms.push_str(&format!(
                "    ({kind} {subject}) => {{ {pointers} * size_of::<usize>() + {bytes} }};\n"
            ));
        }
    }
    let facts = format!("macro_rules! stated {{\n{arms}}}\n");
    fs::write(out_dir.join("abi_facts.rs"), facts).expect("write the ABI's facts");
}

/// `folders` are those the sources lie in; cargo scans a folder recursively, so new sources
/// and headers are noticed too. The engine's headers lie beside its sources.
fn declare_rerun(root: &Path, folders: &[PathBuf]) {
    for file in ["build.rs", "build_script", sources::LIST] {
        println!("cargo:rerun-if-changed={}", root.join(file).display());
    }
    for folder in folders {
        println!("cargo:rerun-if-changed={}", folder.display());
    }
    println!("cargo:rustc-check-cfg=cfg(zindle_tracked_env, values(\"env_var\", \"tracked_env\"))");
}

// Nightly compilers can record the environment variables a macro reads, so that cargo
// rebuilds when they change. The function moved once: each form, as the cfg value that says
// this compiler has it and the function's path.
const TRACKED_ENV_FORMS: [(&str, &str); 2] = [
    ("env_var", "proc_macro::tracked::env_var"),
    ("tracked_env", "proc_macro::tracked_env::var"),
];

/// The commands that compile a use of each form of `TRACKED_ENV_FORMS`, in its order; one
/// succeeds where the compiler has that form.
fn tracked_env_probes(out_dir: &Path) -> Vec<Command> {
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let mut probes = Vec::new();
    for (value, function) in TRACKED_ENV_FORMS {
        let source = out_dir.join(format!("probe_{value}.rs"));
        fs::write(
            &source,
            format!(
                "#![feature(proc_macro_tracked_env)]\nextern crate proc_macro;\n\
                 use proc_macro::TokenStream;\n\
                 #[proc_macro]\n\
                 pub fn probe(_: TokenStream) -> TokenStream {{\n\
                 let _ = {function}(\"ZINDLE_PROBE\");\n\
                 TokenStream::new()\n\
                 }}\n"
            ),
        )
        .expect("write the tracked-env probe");
        let mut command = Command::new(&rustc);
        command
            .args([
                "--edition",
                "2021",
                "--crate-type",
                "proc-macro",
                "--emit",
                "metadata",
            ])
            .arg("--crate-name")
            .arg(format!("zindle_probe_{value}"))
            .arg("--out-dir")
            .arg(out_dir)
            .arg(&source);
        probes.push(command);
    }
    probes
}

/// How many units the engine is compiled as: no more than the jobs less one and the
/// processors less one. The build script seldom runs alone: with two jobs the other one
/// compiles the rest of the user's build (a `syn` derive, say), so a second unit would wait
/// for its token, or on two cores compete with it, and it repeats the headers that every
/// unit compiles.
fn unit_count() -> usize {
    let processors = thread::available_parallelism().map_or(1, |n| n.get());
    job_count().min(processors).saturating_sub(1).max(1)
}
