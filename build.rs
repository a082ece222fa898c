// Compiles the C++ engine into a static library and links it into the proc-macro crate.
// There is no crates.io here, so this does by hand what the `cc` crate would: probe the
// compiler, compile every source in parallel, archive, and tell cargo what to link.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;
use std::thread;

// Directories whose `*.cpp` files make up the library; tests, tools and the CLI are left out.
const SOURCE_DIRS: &[&str] = &["host/native", "host/rustc"];
const SOURCE_FILES: &[&str] = &["host/tokens.cpp"];
// `src/*/*.cpp`: every module directory of the engine.
const ENGINE_ROOT: &str = "src";

const LIBRARY: &str = "zindle_cpp";

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));

    declare_rerun(&root);
    probe_tracked_env(&out_dir);
    export_test_rustc();

    let cxx = tool_from_env("CXX", "c++");
    let mut flags: Vec<OsString> = ["-std=c++20", "-O2", "-g0", "-fPIC", "-fvisibility=hidden"]
        .iter()
        .map(OsString::from)
        .collect();
    // Assertions would abort the compiler; failures must end as diagnostics instead.
    flags.push("-DNDEBUG".into());
    flags.push(OsString::from(format!("-I{}", root.display())));
    if let Ok(extra) = env::var("CXXFLAGS") {
        flags.extend(extra.split_whitespace().map(OsString::from));
    }

    probe_cxx20(&cxx, &flags, &out_dir);

    let sources = collect_sources(&root);
    let objects = compile_all(&cxx, &flags, &root, &sources, &out_dir.join("obj"));
    archive(&objects, &out_dir);

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={LIBRARY}");
    println!("cargo:rustc-link-lib={}", cxx_stdlib());
}

fn declare_rerun(root: &Path) {
    println!("cargo:rerun-if-changed=build.rs");
    // Cargo scans a directory recursively, so new sources and headers are noticed too.
    for dir in ["host", ENGINE_ROOT] {
        println!("cargo:rerun-if-changed={}", root.join(dir).display());
    }
    for var in ["CXX", "CXXFLAGS", "AR", "CXXSTDLIB"] {
        println!("cargo:rerun-if-env-changed={var}");
    }
    println!("cargo:rustc-check-cfg=cfg(zindle_tracked_env, values(\"env_var\", \"tracked_env\"))");
}

fn tool_from_env(var: &str, default: &str) -> OsString {
    match env::var_os(var) {
        Some(value) if !value.is_empty() => value,
        _ => OsString::from(default),
    }
}

fn fail(message: &str) -> ! {
    eprintln!("\nerror: {message}\n");
    std::process::exit(1);
}

fn run(command: &mut Command) -> std::io::Result<Output> {
    command.stdin(Stdio::null()).output()
}

fn probe_cxx20(cxx: &OsString, flags: &[OsString], out_dir: &Path) {
    let source = out_dir.join("probe_cxx20.cpp");
    fs::write(
        &source,
        "#include <compare>\n#include <concepts>\n#include <span>\n#include <string_view>\n\
         struct P { int x; auto operator<=>(const P&) const = default; };\n\
         template <std::integral T> constexpr T twice(T v) { return v + v; }\n\
         int probe(std::span<const int> s) { return twice(static_cast<int>(s.size())); }\n",
    )
    .expect("write the C++20 probe");
    let result = run(Command::new(cxx)
        .args(flags)
        .arg("-c")
        .arg(&source)
        .arg("-o")
        .arg(out_dir.join("probe_cxx20.o")));
    let detail = match result {
        Ok(output) if output.status.success() => return,
        Ok(output) => String::from_utf8_lossy(&output.stderr).into_owned(),
        Err(error) => error.to_string(),
    };
    fail(&format!(
        "zindle needs a C++20 compiler (g++ 10 or later, clang++ 13 or later).\n\
         The compiler named by CXX (now `{}`) could not compile C++20 code:\n{}\n\
         Install one, or set CXX to its path.",
        cxx.to_string_lossy(),
        detail.trim_end()
    ));
}

// Nightly compilers can record the environment variables a macro reads, so that cargo
// rebuilds when they change. The function moved once; find which form this compiler has.
fn probe_tracked_env(out_dir: &Path) {
    let rustc = tool_from_env("RUSTC", "rustc");
    let candidates = [
        ("env_var", "proc_macro::tracked::env_var"),
        ("tracked_env", "proc_macro::tracked_env::var"),
    ];
    for (value, function) in candidates {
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
        let result = run(Command::new(&rustc)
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
            .arg(&source));
        if matches!(result, Ok(ref output) if output.status.success()) {
            println!("cargo:rustc-cfg=zindle_tracked_env=\"{value}\"");
            return;
        }
    }
}

// The compile-fail tests drive the same compiler that built them.
fn export_test_rustc() {
    let rustc = tool_from_env("RUSTC", "rustc");
    let sysroot = run(Command::new(&rustc).args(["--print", "sysroot"]))
        .ok()
        .filter(|output| output.status.success())
        .map(|output| PathBuf::from(String::from_utf8_lossy(&output.stdout).trim()));
    let resolved = sysroot
        .map(|root| {
            root.join("bin")
                .join(format!("rustc{}", env::consts::EXE_SUFFIX))
        })
        .filter(|path| path.is_file())
        .map(PathBuf::into_os_string)
        .unwrap_or(rustc);
    println!(
        "cargo:rustc-env=ZINDLE_TEST_RUSTC={}",
        resolved.to_string_lossy()
    );
}

fn cpp_files_in(dir: &Path, out: &mut Vec<PathBuf>) {
    let Ok(entries) = fs::read_dir(dir) else {
        return;
    };
    for entry in entries.flatten() {
        let path = entry.path();
        if path.extension().is_some_and(|ext| ext == "cpp") && path.is_file() {
            out.push(path);
        }
    }
}

fn collect_sources(root: &Path) -> Vec<PathBuf> {
    let mut sources: Vec<PathBuf> = SOURCE_FILES.iter().map(|file| root.join(file)).collect();
    for dir in SOURCE_DIRS {
        cpp_files_in(&root.join(dir), &mut sources);
    }
    if let Ok(entries) = fs::read_dir(root.join(ENGINE_ROOT)) {
        for entry in entries.flatten() {
            if entry.path().is_dir() {
                cpp_files_in(&entry.path(), &mut sources);
            }
        }
    }
    sources.sort();
    for source in &sources {
        println!("cargo:rerun-if-changed={}", source.display());
    }
    sources
}

fn jobs() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|value| value.parse().ok())
        .or_else(|| thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
}

fn object_name(root: &Path, source: &Path) -> String {
    let relative = source.strip_prefix(root).unwrap_or(source);
    let mut name: String = relative
        .with_extension("")
        .to_string_lossy()
        .chars()
        .map(|c| if c.is_ascii_alphanumeric() { c } else { '_' })
        .collect();
    name.push_str(".o");
    name
}

fn compile_all(
    cxx: &OsString,
    flags: &[OsString],
    root: &Path,
    sources: &[PathBuf],
    obj_dir: &Path,
) -> Vec<PathBuf> {
    fs::create_dir_all(obj_dir).expect("create the object directory");
    let objects: Vec<PathBuf> = sources
        .iter()
        .map(|source| obj_dir.join(object_name(root, source)))
        .collect();
    let next = AtomicUsize::new(0);
    let failures = Mutex::new(Vec::new());
    thread::scope(|scope| {
        for _ in 0..jobs().min(sources.len()) {
            scope.spawn(|| loop {
                let index = next.fetch_add(1, Ordering::Relaxed);
                let Some(source) = sources.get(index) else {
                    break;
                };
                let result = run(Command::new(cxx)
                    .args(flags)
                    .arg("-c")
                    .arg(source)
                    .arg("-o")
                    .arg(&objects[index]));
                let detail = match result {
                    Ok(output) if output.status.success() => continue,
                    Ok(output) => String::from_utf8_lossy(&output.stderr).into_owned(),
                    Err(error) => format!("cannot run `{}`: {error}", cxx.to_string_lossy()),
                };
                failures
                    .lock()
                    .unwrap()
                    .push(format!("{}:\n{detail}", source.display()));
            });
        }
    });
    let failures = failures.into_inner().unwrap();
    if !failures.is_empty() {
        fail(&format!(
            "compiling the C++ engine failed:\n{}",
            failures.join("\n")
        ));
    }
    objects
}

fn archive(objects: &[PathBuf], out_dir: &Path) {
    let library = out_dir.join(format!("lib{LIBRARY}.a"));
    // `ar r` would keep members of sources that no longer exist.
    let _ = fs::remove_file(&library);
    let ar = tool_from_env("AR", "ar");
    let result = run(Command::new(&ar).arg("crs").arg(&library).args(objects));
    match result {
        Ok(output) if output.status.success() => {}
        Ok(output) => fail(&format!(
            "archiving the C++ engine with `{}` failed:\n{}",
            ar.to_string_lossy(),
            String::from_utf8_lossy(&output.stderr)
        )),
        Err(error) => fail(&format!("cannot run `{}`: {error}", ar.to_string_lossy())),
    }
}

fn cxx_stdlib() -> String {
    if let Ok(name) = env::var("CXXSTDLIB") {
        if !name.is_empty() {
            return name;
        }
    }
    let target = env::var("TARGET").unwrap_or_default();
    if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") {
        "c++".to_string()
    } else {
        "stdc++".to_string()
    }
}
