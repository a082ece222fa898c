//! Compiles C++ sources into a static library for a build script and tells cargo to link it
//! with the C++ standard library. There is no crates.io here, so this does by hand what the
//! `cc` crate would: pick the compiler and archiver from the same environment variables,
//! probe the compiler, compile the units in parallel within cargo's jobs, archive.

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::io::{self, ErrorKind};
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::thread;

use crate::jobs::Jobs;

const LIBRARY: &str = "zindle_cpp";

/// One translation unit and the name of its object file, without the extension.
pub struct Unit {
    pub source: PathBuf,
    pub object: String,
}

/// What to build: the units, and the include folders and macro definitions they need
/// besides the root (which is always on the include path).
pub struct Library<'a> {
    pub root: &'a Path,
    pub out_dir: &'a Path,
    pub units: Vec<Unit>,
    pub include_dirs: Vec<PathBuf>,
    pub defines: Vec<String>,
}

/// Compiles and archives `library` and tells cargo to link it; `probes` run at the same
/// time, with the same jobs (programs whose answers the build script needs, say), and their
/// outputs are returned in their order. Ends the build script with a message when anything
/// fails.
pub fn build(library: &Library, mut probes: Vec<Command>) -> Vec<io::Result<Output>> {
    let target = Target::from_cargo();
    let cxx = Compiler::from_env(&target, library);
    let stdlib = cxx_stdlib(&target, &cxx);
    let out_dir = library.out_dir;
    let mut jobs = Jobs::from_env(job_count(), out_dir);
    // Every program runs at once, as far as cargo's jobs allow: the units first, as the C++
    // takes longest, then the C++20 probe, the C++ library lookup and the caller's probes.
    let obj_dir = out_dir.join("obj");
    fs::create_dir_all(&obj_dir).expect("create the object directory");
    let mut objects = Vec::new();
    let mut commands = Vec::new();
    for unit in &library.units {
        let object = obj_dir.join(format!("{}.{}", unit.object, cxx.object_extension()));
        commands.push(cxx.compile_command(out_dir, &unit.source, &object));
        objects.push(object);
    }
    commands.push(cxx20_probe(&cxx, out_dir));
    let finds_static_stdlib =
        matches!(stdlib, CxxStdlib::Default(ref name) if name == "stdc++" && target.os == "linux");
    if finds_static_stdlib {
        // Asked of the compiler itself: a cache would only pass the question on.
        let mut command = cxx.command(false);
        command.arg("-print-file-name=libstdc++.a");
        commands.push(command);
    }
    let probe_count = probes.len();
    commands.append(&mut probes);
    let mut outputs = jobs.run_all(&mut commands);
    let probed = outputs.split_off(outputs.len() - probe_count);
    let static_stdlib = if finds_static_stdlib {
        static_libstdcxx(outputs.pop().expect("the C++ library lookup"))
    } else {
        None
    };
    let units = library.units.len();
    let cxx20 = outputs.pop().expect("the C++20 probe");
    // Every program has ended here, so failing keeps no jobserver token from cargo. A
    // compiler that is missing or too old fails every unit; the probe says why in one
    // message instead of pages of errors.
    if let Err(message) = cxx20_probe_result(&cxx, &commands[units], cxx20) {
        fail(&message);
    }
    let mut failures = Vec::new();
    for (command, output) in commands.iter().zip(outputs) {
        match output {
            Ok(output) if output.status.success() => {}
            Ok(output) => failures.push(failed_command(command, &output)),
            Err(error) => failures.push(format!("cannot run {command:?}: {error}")),
        }
    }
    if !failures.is_empty() {
        let mut message = format!("compiling the C++ engine with {} failed:", cxx.describe());
        for failure in failures {
            message.push('\n');
            message.push_str(&failure);
        }
        fail(&message);
    }
    archive(&mut jobs, &target, &objects, out_dir);

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={LIBRARY}");
    match (stdlib, static_stdlib) {
        (_, Some(archive)) => link_static_libstdcxx(&archive, out_dir),
        (CxxStdlib::Default(name) | CxxStdlib::Chosen(name), None) => {
            println!("cargo:rustc-link-lib={name}");
        }
        (CxxStdlib::None, None) => {}
    }
    probed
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

#[derive(Clone, Copy, PartialEq, Eq)]
enum Family {
    /// g++ and clang++: `-std=c++20 -c file -o out`.
    Gnu,
    /// MSVC's `cl` and `clang-cl`: `/std:c++20 /c file /Foout`.
    Msvc,
}

struct Compiler {
    /// A compiler cache or distributor that runs the compiler (`CXX="ccache g++"`).
    wrapper: Option<OsString>,
    program: OsString,
    /// Arguments after the compiler in `CXX`; they come before zindle's own flags.
    args: Vec<OsString>,
    /// The variable that named the program, for messages; `None` for the default.
    origin: Option<String>,
    family: Family,
    flags: Vec<OsString>,
}

/// The first words of `CXX` that `cc` takes for a wrapper, with the compiler as the next word.
const KNOWN_WRAPPERS: &[&str] = &[
    "ccache",
    "sccache",
    "distcc",
    "icecc",
    "cachepot",
    "buildcache",
];

/// A tool setting read as `cc` reads it: a whole value that names an existing file is the
/// program (its path may hold spaces); otherwise its words are a wrapper if the first is a
/// known one, then the program, then arguments for it.
fn split_tool(value: OsString) -> (Option<OsString>, OsString, Vec<OsString>) {
    if Path::new(&value).exists() {
        return (None, from_package_dir(value), Vec::new());
    }
    let mut words = Vec::new();
    for word in value.to_string_lossy().split_whitespace() {
        words.push(OsString::from(word));
    }
    let mut words = words.into_iter();
    let first = words.next().unwrap_or_default();
    let (wrapper, program) = if KNOWN_WRAPPERS.contains(&tool_stem(&first).as_str()) {
        match words.next() {
            Some(program) => (Some(from_package_dir(first)), program),
            None => (None, first),
        }
    } else {
        (None, first)
    };
    (wrapper, from_package_dir(program), words.collect())
}

/// A program named by a relative path, found from the directory cargo runs this script in
/// (the package's), as the compiler runs from elsewhere.
fn from_package_dir(program: OsString) -> OsString {
    let path = Path::new(&program);
    match env::current_dir() {
        Ok(dir) if path.is_relative() && path.components().count() > 1 => {
            dir.join(path).into_os_string()
        }
        _ => program,
    }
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
    fn from_env(target: &Target, library: &Library) -> Compiler {
        let default = if target.is_msvc() { "cl.exe" } else { "c++" };
        let (setting, origin) = match target.lookup("CXX") {
            Some((name, value)) if !value.to_string_lossy().trim().is_empty() => {
                (value, Some(name))
            }
            _ => (OsString::from(default), None),
        };
        let (wrapper, program, args) = split_tool(setting);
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
        let mut dirs = vec![library.root];
        for dir in &library.include_dirs {
            dirs.push(dir);
        }
        for dir in dirs {
            let mut flag = OsString::from(include);
            flag.push(dir);
            flags.push(flag);
        }
        let define = match family {
            Family::Gnu => "-D",
            Family::Msvc => "/D",
        };
        for definition in &library.defines {
            flags.push(OsString::from(format!("{define}{definition}")));
        }
        // The user's flags come last, so they can override ours.
        if let Some((_, extra)) = target.lookup("CXXFLAGS") {
            for flag in extra.to_string_lossy().split_whitespace() {
                flags.push(OsString::from(flag));
            }
        }
        Compiler {
            wrapper,
            program,
            args,
            origin,
            family,
            flags,
        }
    }

    fn describe(&self) -> String {
        let mut words = OsString::new();
        for word in self.wrapper.iter().chain([&self.program]).chain(&self.args) {
            if !words.is_empty() {
                words.push(" ");
            }
            words.push(word);
        }
        describe_tool(&words, self.origin.as_deref(), "CXX")
    }

    /// The compiler with the arguments `CXX` gives it, run by the wrapper if there is one.
    fn command(&self, through_wrapper: bool) -> Command {
        let mut command = match &self.wrapper {
            Some(wrapper) if through_wrapper => {
                let mut command = Command::new(wrapper);
                command.arg(&self.program);
                command
            }
            _ => Command::new(&self.program),
        };
        command.args(&self.args).args(&self.flags);
        command
    }

    fn object_extension(&self) -> &'static str {
        match self.family {
            Family::Gnu => "o",
            Family::Msvc => "obj",
        }
    }

    /// Compiles `source` into `object`, both in `dir`, from there and with paths relative to
    /// it: no path of the target directory reaches the compiler, so a compiler cache finds the
    /// object again from another target directory.
    fn compile_command(&self, dir: &Path, source: &Path, object: &Path) -> Command {
        let relative = |path: &Path| path.strip_prefix(dir).unwrap_or(path).to_path_buf();
        let (source, object) = (relative(source), relative(object));
        let mut command = self.command(true);
        command.current_dir(dir);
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
        self.args
            .iter()
            .chain(&self.flags)
            .any(|flag| flag == "-stdlib=libc++")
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

pub fn fail(message: &str) -> ! {
    eprintln!("\nerror: {message}\n");
    std::process::exit(1);
}

/// A program that ended in failure: its command line, how it ended and what it said (MSVC
/// writes its diagnostics to stdout).
fn failed_command(command: &Command, output: &Output) -> String {
    format!(
        "{command:?} ended with {}:\n{}{}",
        output.status,
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr).trim_end()
    )
}

const NEEDS_CXX20: &str = "zindle's engine is C++20: building it needs g++ 10 or later, \
    clang++ 13 or later, or MSVC 19.29 (Visual Studio 2019 16.11) or later";

// Compiling a file that uses C++20 library headers and language features first turns "too
// old" and "not installed" into one clear message instead of pages of errors.
fn cxx20_probe(cxx: &Compiler, out_dir: &Path) -> Command {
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
    cxx.compile_command(out_dir, &source, &object)
}

fn cxx20_probe_result(
    cxx: &Compiler,
    command: &Command,
    output: io::Result<Output>,
) -> Result<(), String> {
    match output {
        Ok(output) if output.status.success() => Ok(()),
        Ok(output) => Err(format!(
            "{NEEDS_CXX20}.\nThe C++ compiler {} could not compile a small C++20 file, so it \
             is too old or not set up for C++20:\n{}\nInstall a newer one, or set CXX to \
             its path.",
            cxx.describe(),
            failed_command(command, &output)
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

pub fn job_count() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|value| value.parse().ok())
        .or_else(|| thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
}

fn archive(jobs: &mut Jobs, target: &Target, objects: &[PathBuf], out_dir: &Path) {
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
    match jobs.run(command.args(objects)) {
        Ok(output) if output.status.success() => {}
        Ok(output) => fail(&format!(
            "archiving the C++ engine with {described} failed:\n{}",
            failed_command(&command, &output)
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
/// the macros more than a small call does. `output` is the compiler's answer to
/// `-print-file-name=libstdc++.a`.
fn static_libstdcxx(output: io::Result<Output>) -> Option<PathBuf> {
    let output = output.ok()?;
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
