// Compiles the C++ engine into a static library and links it into the proc-macro crate.
// There is no crates.io here, so this does by hand what the `cc` crate would: pick the
// compiler and archiver from the same environment variables, probe the compiler, compile
// the sources in parallel (as a few unity files), archive, and tell cargo what to link.

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::io::ErrorKind;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::sync::Mutex;
use std::thread;

// Directories whose `*.cpp` files make up the library; tests, tools and the CLI are left out.
const SOURCE_DIRS: &[&str] = &["host/rustc"];
// Of the native host the plug-in needs only the lexer, which checks texts before the
// compiler sees them; the printer and the native identifier rules would be compiled for
// nothing.
const SOURCE_FILES: &[&str] = &[
    "host/tokens.cpp",
    "host/native/lexer.cpp",
    "host/native/scanner.cpp",
    "host/native/quoted_literals.cpp",
    "host/native/source_map.cpp",
];
// `src/*/*.cpp`: every module directory of the engine.
const ENGINE_ROOT: &str = "src";

const LIBRARY: &str = "zindle_cpp";

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let target = Target::from_cargo();

    declare_rerun(&root);

    let cxx = Compiler::from_env(&target, &root);
    let stdlib = cxx_stdlib(&target, &cxx);
    let sources = collect_sources(&root);
    let units = write_units(&root, &sources, &out_dir.join("units"), jobs());
    // Everything that waits on a program runs at once; the C++ takes longest.
    let (objects, static_stdlib) = thread::scope(|scope| {
        scope.spawn(|| {
            probe_tracked_env(&out_dir);
            export_test_rustc();
        });
        let static_stdlib = scope.spawn(|| match stdlib {
            CxxStdlib::Default(ref name) if name == "stdc++" && target.os == "linux" => {
                static_libstdcxx(&cxx)
            }
            _ => None,
        });
        let probe = scope.spawn(|| probe_cxx20(&cxx, &out_dir));
        let compiled = compile_all(&cxx, &units, &out_dir.join("obj"));
        // A compiler that is missing or too old fails every unit; the probe says why in
        // one message instead of pages of errors.
        if let Err(message) = probe.join().expect("the C++20 probe") {
            fail(&message);
        }
        let objects = compiled.unwrap_or_else(|message| fail(&message));
        (
            objects,
            static_stdlib.join().expect("the C++ library lookup"),
        )
    });
    archive(&target, &objects, &out_dir);

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={LIBRARY}");
    match (stdlib, static_stdlib) {
        (_, Some(archive)) => link_static_libstdcxx(&archive, &out_dir),
        (CxxStdlib::Default(name) | CxxStdlib::Chosen(name), None) => {
            println!("cargo:rustc-link-lib={name}");
        }
        (CxxStdlib::None, None) => {}
    }
}

/// What the build script is building for, as cargo tells it.
struct Target {
    triple: String,
    /// A proc macro runs in the compiler, so this holds except for unusual set-ups; it
    /// decides between `HOST_*` and `TARGET_*` variables.
    is_host: bool,
    os: String,
    env: String,
    crt_static: bool,
}

impl Target {
    fn from_cargo() -> Target {
        let triple = env::var("TARGET").unwrap_or_default();
        let host = env::var("HOST").unwrap_or_default();
        let cfg = |name: &str| env::var(name).unwrap_or_default();
        Target {
            is_host: triple == host,
            os: cfg("CARGO_CFG_TARGET_OS"),
            env: cfg("CARGO_CFG_TARGET_ENV"),
            crt_static: cfg("CARGO_CFG_TARGET_FEATURE")
                .split(',')
                .any(|feature| feature == "crt-static"),
            triple,
        }
    }

    fn is_msvc(&self) -> bool {
        self.env == "msvc"
    }

    /// The names `cc` reads for a setting, most specific first: `CXX_<triple>`,
    /// `CXX_<triple with underscores>`, `HOST_CXX` (or `TARGET_CXX` when cross-compiling),
    /// `CXX`.
    fn env_names(&self, base: &str) -> [String; 4] {
        let kind = if self.is_host { "HOST" } else { "TARGET" };
        [
            format!("{base}_{}", self.triple),
            format!("{base}_{}", self.triple.replace('-', "_")),
            format!("{kind}_{base}"),
            base.to_string(),
        ]
    }

    /// The first of those variables that is set, with its name; cargo is told to rerun
    /// when any of them changes.
    fn lookup(&self, base: &str) -> Option<(String, OsString)> {
        let names = self.env_names(base);
        for name in &names {
            println!("cargo:rerun-if-env-changed={name}");
        }
        names
            .into_iter()
            .find_map(|name| env::var_os(&name).map(|value| (name, value)))
    }
}

fn declare_rerun(root: &Path) {
    println!("cargo:rerun-if-changed=build.rs");
    // Cargo scans a directory recursively, so new sources and headers are noticed too.
    for dir in ["host", ENGINE_ROOT] {
        println!("cargo:rerun-if-changed={}", root.join(dir).display());
    }
    println!("cargo:rustc-check-cfg=cfg(zindle_tracked_env, values(\"env_var\", \"tracked_env\"))");
}

#[derive(Clone, Copy, PartialEq, Eq)]
enum Family {
    /// g++ and clang++: `-std=c++20 -c file -o out`.
    Gnu,
    /// MSVC's `cl` and `clang-cl`: `/std:c++20 /c file /Foout`.
    Msvc,
}

struct Compiler {
    program: OsString,
    /// The variable that named the program, for messages; `None` for the default.
    origin: Option<String>,
    family: Family,
    flags: Vec<OsString>,
}

/// "`c++` (the default; CXX names another)" or "`/usr/bin/g++` (from CXX)".
fn describe_tool(program: &OsStr, origin: Option<&str>, base: &str) -> String {
    let program = program.to_string_lossy();
    match origin {
        Some(name) => format!("`{program}` (from {name})"),
        None => format!("`{program}` (the default; {base} names another)"),
    }
}

fn tool_stem(program: &OsStr) -> String {
    Path::new(program)
        .file_stem()
        .map(|stem| stem.to_string_lossy().to_ascii_lowercase())
        .unwrap_or_default()
}

impl Compiler {
    fn from_env(target: &Target, root: &Path) -> Compiler {
        let default = if target.is_msvc() { "cl.exe" } else { "c++" };
        let (program, origin) = match target.lookup("CXX") {
            Some((name, value)) if !value.is_empty() => (value, Some(name)),
            _ => (OsString::from(default), None),
        };
        let stem = tool_stem(&program);
        let family = if stem == "cl" || stem.ends_with("clang-cl") {
            Family::Msvc
        } else {
            Family::Gnu
        };
        let mut flags: Vec<OsString> = Vec::new();
        let mut add = |flag: &str| flags.push(OsString::from(flag));
        // NDEBUG: an assertion would abort the compiler; failures must end as diagnostics.
        match family {
            Family::Gnu => {
                for flag in [
                    "-std=c++20",
                    gnu_optimization(),
                    "-g0",
                    "-fvisibility=hidden",
                    "-DNDEBUG",
                ] {
                    add(flag);
                }
                // Position-independent code for the shared library the proc macro is; on
                // Windows all code is, and compilers warn about the flag.
                if target.os != "windows" {
                    add("-fPIC");
                }
            }
            Family::Msvc => {
                for flag in [
                    "/nologo",
                    "/std:c++20",
                    "/O2",
                    "/EHsc",
                    "/utf-8",
                    "/DNDEBUG",
                ] {
                    add(flag);
                }
                // The C runtime must be the one Rust links, or the linker refuses the mix.
                add(if target.crt_static { "/MT" } else { "/MD" });
            }
        }
        let include = match family {
            Family::Gnu => "-I",
            Family::Msvc => "/I",
        };
        let mut include = OsString::from(include);
        include.push(root.as_os_str());
        flags.push(include);
        // The user's flags come last, so they can override ours.
        if let Some((_, extra)) = target.lookup("CXXFLAGS") {
            flags.extend(
                extra
                    .to_string_lossy()
                    .split_whitespace()
                    .map(OsString::from),
            );
        }
        Compiler {
            program,
            origin,
            family,
            flags,
        }
    }

    fn describe(&self) -> String {
        describe_tool(&self.program, self.origin.as_deref(), "CXX")
    }

    fn object_extension(&self) -> &'static str {
        match self.family {
            Family::Gnu => "o",
            Family::Msvc => "obj",
        }
    }

    fn compile_command(&self, source: &Path, object: &Path) -> Command {
        let mut command = Command::new(&self.program);
        command.args(&self.flags);
        match self.family {
            Family::Gnu => {
                command.arg("-c").arg(source).arg("-o").arg(object);
            }
            Family::Msvc => {
                let mut out = OsString::from("/Fo");
                out.push(object.as_os_str());
                command.arg("/c").arg(source).arg(out);
            }
        }
        command
    }

    fn links_libcxx(&self) -> bool {
        self.flags.iter().any(|flag| flag == "-stdlib=libc++")
    }
}

/// `-O1` unless zindle itself is built optimised (cargo's `OPT_LEVEL`; proc macros are not,
/// by default): `-O2` saves under a thousandth of a `cargo check` that expands thousands of
/// join groups, and makes the engine take a third longer to compile.
fn gnu_optimization() -> &'static str {
    match env::var("OPT_LEVEL").as_deref() {
        Ok("2" | "3") => "-O2",
        Ok("s" | "z") => "-Os",
        _ => "-O1",
    }
}

fn fail(message: &str) -> ! {
    eprintln!("\nerror: {message}\n");
    std::process::exit(1);
}

fn run(command: &mut Command) -> std::io::Result<Output> {
    command.stdin(Stdio::null()).output()
}

const NEEDS_CXX20: &str = "zindle's engine is C++20: building it needs g++ 10 or later, \
    clang++ 13 or later, or MSVC 19.29 (Visual Studio 2019 16.11) or later";

// Compiling a file that uses C++20 library headers and language features first turns "too
// old" and "not installed" into one clear message instead of pages of errors.
fn probe_cxx20(cxx: &Compiler, out_dir: &Path) -> Result<(), String> {
    let source = out_dir.join("probe_cxx20.cpp");
    fs::write(
        &source,
        "#include <compare>\n#include <concepts>\n#include <span>\n#include <string_view>\n\
         struct P { int x; auto operator<=>(const P&) const = default; };\n\
         template <std::integral T> constexpr T twice(T v) { return v + v; }\n\
         consteval int three() { return 3; }\n\
         int probe(std::span<const int> s) { return twice(static_cast<int>(s.size())) + three(); }\n",
    )
    .expect("write the C++20 probe");
    let object = out_dir.join(format!("probe_cxx20.{}", cxx.object_extension()));
    match run(&mut cxx.compile_command(&source, &object)) {
        Ok(output) if output.status.success() => Ok(()),
        Ok(output) => Err(format!(
            "{NEEDS_CXX20}.\nThe C++ compiler {} could not compile a small C++20 file, so it \
             is too old or not set up for C++20:\n{}{}\nInstall a newer one, or set CXX to \
             its path.",
            cxx.describe(),
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr).trim_end()
        )),
        Err(error) => Err(format!(
            "{NEEDS_CXX20}.\nThe C++ compiler {} cannot be run: {}.\nInstall one (on \
             Debian or Ubuntu: `apt-get install g++`), or set CXX to its path{}.",
            cxx.describe(),
            if error.kind() == ErrorKind::NotFound {
                "not found".to_string()
            } else {
                error.to_string()
            },
            match cxx.family {
                Family::Msvc => "; with MSVC, run cargo from a Developer Command Prompt",
                Family::Gnu => "",
            }
        )),
    }
}

// Nightly compilers can record the environment variables a macro reads, so that cargo
// rebuilds when they change. The function moved once; find which form this compiler has.
fn probe_tracked_env(out_dir: &Path) {
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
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
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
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
    // A package that lost its sources would otherwise fail much later, at the link.
    if !sources
        .iter()
        .any(|source| source.starts_with(root.join(ENGINE_ROOT)))
    {
        fail(&format!(
            "no C++ sources of the engine under {}",
            root.join(ENGINE_ROOT).display()
        ));
    }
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

/// The most translation units the engine is compiled as. A unit includes several sources,
/// so the headers and library templates they share are compiled once per unit instead of
/// once per source; more units than jobs would only repeat that work. Past eight, the largest
/// sources bound the time and the extra units mostly cost CPU.
const MAX_UNITS: usize = 8;

/// What each source's own code costs to compile (its includes left out), in tens of millions
/// of instructions of g++ 12 at `-O1`, as `bench/build_time/source_costs.sh` measures them.
/// Compile times differ more between sources than their sizes do, and the slowest unit
/// decides how long the build waits, so the units are balanced by these figures.
const COMPILE_COSTS: &[(&str, usize)] = &[
    ("host/rustc/rustc_host.cpp", 188),
    ("host/native/scanner.cpp", 170),
    ("host/native/lexer.cpp", 167),
    ("src/unicode/unicode.cpp", 167),
    ("src/lib/expand.cpp", 166),
    ("src/lib/join_group.cpp", 135),
    ("src/segment/parse.cpp", 134),
    ("host/native/quoted_literals.cpp", 124),
    ("src/attr/doc_string.cpp", 109),
    ("src/segment/zindle.cpp", 109),
    ("src/lib/fragment_grouping.cpp", 90),
    ("host/tokens.cpp", 73),
    ("host/native/source_map.cpp", 65),
    ("src/attr/attr.cpp", 60),
    ("src/unicode/tables.cpp", 56),
    ("src/error/error.cpp", 45),
    ("src/support/escape.cpp", 31),
    ("src/unicode/utf8.cpp", 16),
    ("src/error/quoted.cpp", 12),
    ("src/support/deep_stack.cpp", 10),
];

/// A source's compile cost: its measured figure, or for a source not measured yet an
/// estimate from its size (about 2 million instructions per 10 bytes of source).
fn compile_cost(name: &str, source: &Path) -> usize {
    COMPILE_COSTS
        .iter()
        .find(|(file, _)| *file == name)
        .map(|(_, cost)| *cost)
        .unwrap_or_else(|| {
            let bytes = fs::metadata(source).map(|meta| meta.len()).unwrap_or(0);
            usize::try_from(bytes / 50).unwrap_or(usize::MAX)
        })
}

/// Writes the unity files that make up the engine, the sources spread over them so that
/// each unit costs about the same, and returns their paths.
fn write_units(root: &Path, sources: &[PathBuf], dir: &Path, jobs: usize) -> Vec<PathBuf> {
    let count = jobs.min(MAX_UNITS).min(sources.len()).max(1);
    // Each source as the unit includes it: relative to the root, with `/`.
    let mut costed: Vec<(usize, String)> = sources
        .iter()
        .map(|source| {
            let relative = source.strip_prefix(root).unwrap_or(source);
            let name = relative.to_string_lossy().replace('\\', "/");
            (compile_cost(&name, source), name)
        })
        .collect();
    // Heaviest first, each into the lightest unit so far; ties by path, so the same
    // sources always give the same units.
    costed.sort_by(|a, b| b.0.cmp(&a.0).then_with(|| a.1.cmp(&b.1)));
    let mut units: Vec<(usize, String)> = vec![(0, String::new()); count];
    for (cost, name) in costed {
        let unit = units
            .iter_mut()
            .min_by_key(|unit| unit.0)
            .expect("at least one unit");
        unit.0 += cost;
        unit.1.push_str(&format!("#include \"{name}\"\n"));
    }
    fs::create_dir_all(dir).expect("create the unit directory");
    // Units left from a build with more jobs would lie beside the ones compiled, as if part
    // of the engine.
    if let Ok(entries) = fs::read_dir(dir) {
        for entry in entries.flatten() {
            let _ = fs::remove_file(entry.path());
        }
    }
    units
        .iter()
        .enumerate()
        .map(|(index, (_, text))| {
            let path = dir.join(format!("engine_{index}.cpp"));
            fs::write(&path, text).expect("write a unit of the engine");
            path
        })
        .collect()
}

fn compile_all(cxx: &Compiler, units: &[PathBuf], obj_dir: &Path) -> Result<Vec<PathBuf>, String> {
    fs::create_dir_all(obj_dir).expect("create the object directory");
    let objects: Vec<PathBuf> = units
        .iter()
        .map(|unit| {
            let stem = unit.file_stem().expect("a unit's file name");
            obj_dir.join(stem).with_extension(cxx.object_extension())
        })
        .collect();
    let failures = Mutex::new(Vec::new());
    thread::scope(|scope| {
        for (unit, object) in units.iter().zip(&objects) {
            let failures = &failures;
            scope.spawn(move || {
                let detail = match run(&mut cxx.compile_command(unit, object)) {
                    Ok(output) if output.status.success() => return,
                    // MSVC writes its diagnostics to stdout.
                    Ok(output) => format!(
                        "{}{}",
                        String::from_utf8_lossy(&output.stdout),
                        String::from_utf8_lossy(&output.stderr)
                    ),
                    Err(error) => format!("cannot run {}: {error}", cxx.describe()),
                };
                failures.lock().unwrap().push(detail);
            });
        }
    });
    let failures = failures.into_inner().unwrap();
    if failures.is_empty() {
        Ok(objects)
    } else {
        Err(format!(
            "compiling the C++ engine with {} failed:\n{}",
            cxx.describe(),
            failures.join("\n")
        ))
    }
}

fn archive(target: &Target, objects: &[PathBuf], out_dir: &Path) {
    // The names rustc looks for with `static=zindle_cpp`.
    let library = if target.is_msvc() {
        out_dir.join(format!("{LIBRARY}.lib"))
    } else {
        out_dir.join(format!("lib{LIBRARY}.a"))
    };
    // `ar r` would keep members of sources that no longer exist.
    let _ = fs::remove_file(&library);
    let default = if target.is_msvc() { "lib.exe" } else { "ar" };
    let (ar, origin) = match target.lookup("AR") {
        Some((name, value)) if !value.is_empty() => (value, Some(name)),
        _ => (OsString::from(default), None),
    };
    let mut command = Command::new(&ar);
    // `lib.exe` and `llvm-lib` take MSVC-style options; every other archiver those of `ar`.
    if tool_stem(&ar).ends_with("lib") {
        let mut out = OsString::from("/OUT:");
        out.push(library.as_os_str());
        command.arg("/NOLOGO").arg(out);
    } else {
        command.arg("crs").arg(&library);
    }
    let described = describe_tool(&ar, origin.as_deref(), "AR");
    match run(command.args(objects)) {
        Ok(output) if output.status.success() => {}
        Ok(output) => fail(&format!(
            "archiving the C++ engine with {described} failed:\n{}{}",
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        )),
        Err(error) => fail(&format!(
            "cannot run the archiver {described}: {error}.\nInstall it (on Debian or \
             Ubuntu it comes with binutils), or set AR to its path."
        )),
    }
}

/// The C++ standard library to link.
enum CxxStdlib {
    /// The platform's usual one, as `cc` chooses it.
    Default(String),
    /// Named by `CXXSTDLIB`.
    Chosen(String),
    /// `CXXSTDLIB` set to nothing: none.
    None,
}

/// The C++ standard library to link, as `cc` chooses it; `CXXSTDLIB` set to nothing links
/// none.
fn cxx_stdlib(target: &Target, cxx: &Compiler) -> CxxStdlib {
    if let Some((_, name)) = target.lookup("CXXSTDLIB") {
        let name = name.to_string_lossy().into_owned();
        return if name.is_empty() {
            CxxStdlib::None
        } else {
            CxxStdlib::Chosen(name)
        };
    }
    // MSVC links its C++ runtime by itself.
    if target.is_msvc() {
        return CxxStdlib::None;
    }
    let libcxx_by_default = [
        "macos", "ios", "tvos", "watchos", "visionos", "freebsd", "openbsd",
    ];
    CxxStdlib::Default(if target.os == "android" {
        "c++_shared".to_string()
    } else if cxx.links_libcxx() || libcxx_by_default.contains(&target.os.as_str()) {
        "c++".to_string()
    } else {
        "stdc++".to_string()
    })
}

/// The GNU C++ library's static archive, when the compiler has one (some distributions ship
/// it separately). Linked statically, the few parts the engine uses come inside the macro;
/// loading the shared library and resolving its symbols would cost every crate that uses
/// the macros more than a small call does.
fn static_libstdcxx(cxx: &Compiler) -> Option<PathBuf> {
    let output = run(Command::new(&cxx.program)
        .args(&cxx.flags)
        .arg("-print-file-name=libstdc++.a"))
    .ok()?;
    let path = PathBuf::from(String::from_utf8_lossy(&output.stdout).trim());
    // Without the archive the compiler echoes the bare name.
    (output.status.success() && path.is_absolute() && path.is_file()).then_some(path)
}

/// Links `archive` as `static=stdc++` from a directory of its own, so that nothing else in
/// the compiler's library directory is found in place of the system's libraries.
fn link_static_libstdcxx(archive: &Path, out_dir: &Path) {
    let dir = out_dir.join("cxx-stdlib");
    let copy = dir.join("libstdc++.a");
    fs::create_dir_all(&dir).expect("create the C++ library directory");
    let _ = fs::remove_file(&copy);
    if fs::hard_link(archive, &copy).is_err() {
        fs::copy(archive, &copy).expect("copy the C++ library");
    }
    println!("cargo:rustc-link-search=native={}", dir.display());
    println!("cargo:rustc-link-lib=static=stdc++");
}
