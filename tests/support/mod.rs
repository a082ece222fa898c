//! Compiles test programs with the same rustc and the proc-macro library that cargo built
//! for these tests, and reads rustc's diagnostics. No crates.io: rustc is driven directly.

pub mod json;

use std::fmt;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::sync::OnceLock;
use std::time::SystemTime;

use json::Json;

pub struct Harness {
    pub root: PathBuf,
    /// The compiler that built these tests.
    pub rustc: PathBuf,
    /// The proc-macro library that cargo built for these tests.
    pub zindle: PathBuf,
    probe: PathBuf,
    scratch: PathBuf,
}

#[derive(Clone, Copy, PartialEq, Eq)]
pub enum Mode {
    /// Type-check a library; no code generated.
    Check,
    /// Build a program; the caller may run it.
    Program,
}

pub struct Compiled {
    pub success: bool,
    pub diagnostics: Vec<Diagnostic>,
    /// stderr lines that were not diagnostics (a crash, for instance).
    pub other_output: Vec<String>,
    pub program: Option<PathBuf>,
}

#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Position {
    pub file: String,
    pub start: (u64, u64),
    pub end: (u64, u64),
}

#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Diagnostic {
    pub level: String,
    pub code: Option<String>,
    pub message: String,
    pub primary: Option<Position>,
}

impl Diagnostic {
    /// One line of an expected file: `level[code] line:col-line:col: message`, the file named
    /// only when it is not the case itself.
    pub fn render(&self, case_file: &str) -> String {
        let mut line = self.level.clone();
        if let Some(code) = &self.code {
            line.push_str(&format!("[{code}]"));
        }
        match &self.primary {
            Some(at) => {
                line.push(' ');
                if at.file != case_file {
                    line.push_str(&at.file);
                    line.push(':');
                }
                line.push_str(&format!(
                    "{}:{}-{}:{}",
                    at.start.0, at.start.1, at.end.0, at.end.1
                ));
            }
            None => line.push_str(" -"),
        }
        line.push_str(": ");
        line.push_str(&self.message.replace('\\', "\\\\").replace('\n', "\\n"));
        line
    }
}

impl fmt::Display for Compiled {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        for diagnostic in &self.diagnostics {
            writeln!(f, "{}", diagnostic.render(""))?;
        }
        for line in &self.other_output {
            writeln!(f, "{line}")?;
        }
        Ok(())
    }
}

fn run(command: &mut Command) -> Output {
    command
        .stdin(Stdio::null())
        .output()
        .unwrap_or_else(|error| panic!("cannot run {command:?}: {error}"))
}

/// The first line of `rustc -V`, which rustc also writes into every library it builds.
fn version_of(rustc: &Path) -> String {
    let output = run(Command::new(rustc).arg("-V"));
    assert!(output.status.success(), "{} -V failed", rustc.display());
    String::from_utf8_lossy(&output.stdout).trim().to_string()
}

fn contains(haystack: &[u8], needle: &[u8]) -> bool {
    haystack
        .windows(needle.len())
        .any(|window| window == needle)
}

/// The newest `libzindle-*` proc-macro library next to this test, built by `version`: the
/// same target directory can hold builds by other toolchains.
fn find_zindle(version: &str) -> PathBuf {
    let exe = std::env::current_exe().expect("the test's own path");
    let deps = exe.parent().expect("the test's directory");
    let prefix = format!("{}zindle-", std::env::consts::DLL_PREFIX);
    let mut best: Option<(SystemTime, PathBuf)> = None;
    for entry in fs::read_dir(deps)
        .expect("read the deps directory")
        .flatten()
    {
        let path = entry.path();
        let name = entry.file_name().to_string_lossy().into_owned();
        if !name.starts_with(&prefix) || !name.ends_with(std::env::consts::DLL_SUFFIX) {
            continue;
        }
        let Ok(modified) = entry.metadata().and_then(|meta| meta.modified()) else {
            continue;
        };
        if best.as_ref().is_some_and(|(time, _)| *time >= modified) {
            continue;
        }
        let Ok(bytes) = fs::read(&path) else { continue };
        if contains(&bytes, version.as_bytes()) {
            best = Some((modified, path));
        }
    }
    match best {
        Some((_, path)) => path,
        None => panic!(
            "no {prefix}*{} built by {version} in {}",
            std::env::consts::DLL_SUFFIX,
            deps.display()
        ),
    }
}

impl Harness {
    pub fn get() -> &'static Harness {
        static HARNESS: OnceLock<Harness> = OnceLock::new();
        HARNESS.get_or_init(Harness::new)
    }

    fn new() -> Harness {
        let root = PathBuf::from(env!("CARGO_MANIFEST_DIR"));
        // The compiler of the toolchain whose cargo builds these tests lies beside it.
        let rustc = Path::new(env!("CARGO"))
            .with_file_name(format!("rustc{}", std::env::consts::EXE_SUFFIX));
        let version = version_of(&rustc);
        let zindle = find_zindle(&version);
        let exe = std::env::current_exe().expect("the test's own path");
        let stem = exe
            .file_stem()
            .expect("a file name")
            .to_string_lossy()
            .into_owned();
        let scratch = PathBuf::from(env!("CARGO_TARGET_TMPDIR")).join(format!("harness-{stem}"));
        fs::create_dir_all(&scratch).expect("create the scratch directory");

        let probe_dir = scratch.join("probe");
        fs::create_dir_all(&probe_dir).expect("create the probe directory");
        let output = run(Command::new(&rustc)
            .current_dir(&root)
            .args([
                "--edition",
                "2021",
                "--crate-type",
                "proc-macro",
                "--crate-name",
                "probe",
            ])
            .arg("--out-dir")
            .arg(&probe_dir)
            .arg("tests/support/probe.rs"));
        assert!(
            output.status.success(),
            "building the probe failed:\n{}",
            String::from_utf8_lossy(&output.stderr)
        );
        let probe = probe_dir.join(format!(
            "{}probe{}",
            std::env::consts::DLL_PREFIX,
            std::env::consts::DLL_SUFFIX
        ));
        Harness {
            root,
            rustc,
            zindle,
            probe,
            scratch,
        }
    }

    /// All `*.rs` files of a directory under the repository root, sorted.
    pub fn cases(&self, dir: &str) -> Vec<PathBuf> {
        let mut cases: Vec<PathBuf> = fs::read_dir(self.root.join(dir))
            .unwrap_or_else(|error| panic!("read {dir}: {error}"))
            .flatten()
            .map(|entry| entry.path())
            .filter(|path| path.extension().is_some_and(|ext| ext == "rs"))
            .collect();
        cases.sort();
        cases
    }

    /// A directory of its own for one case's outputs.
    pub fn scratch_for(&self, name: &str) -> PathBuf {
        let dir = self.scratch.join(name);
        fs::create_dir_all(&dir).expect("create a case directory");
        dir
    }

    /// Compiles `source` (relative paths are taken from the repository root, which is also
    /// rustc's working directory, so diagnostics name files as the repository does).
    pub fn compile(&self, source: &Path, mode: Mode, env: &[(&str, &str)]) -> Compiled {
        self.compile_in("2021", source, mode, env)
    }

    /// `compile` for a caller written in another edition of Rust.
    pub fn compile_in(
        &self,
        edition: &str,
        source: &Path,
        mode: Mode,
        env: &[(&str, &str)],
    ) -> Compiled {
        let name = source
            .file_stem()
            .expect("a file name")
            .to_string_lossy()
            .replace('-', "_");
        // One case may be compiled in several editions at once.
        let out_dir = self.scratch_for(&format!("{name}-{edition}"));
        let mut command = Command::new(&self.rustc);
        command
            .current_dir(&self.root)
            .args([
                "--edition",
                edition,
                "--error-format=json",
                "--crate-name",
                &name,
            ])
            .arg("--extern")
            .arg(format!("zindle={}", self.zindle.display()))
            .arg("--extern")
            .arg(format!("probe={}", self.probe.display()));
        for (key, value) in env {
            command.env(key, value);
        }
        let program = out_dir.join(format!("{name}{}", std::env::consts::EXE_SUFFIX));
        match mode {
            Mode::Check => {
                command.args([
                    "--crate-type",
                    "lib",
                    "--emit",
                    "metadata",
                    "-A",
                    "warnings",
                ]);
                command
                    .arg("-o")
                    .arg(out_dir.join(format!("lib{name}.rmeta")));
            }
            Mode::Program => {
                command.args(["--crate-type", "bin", "-D", "warnings"]);
                command.arg("-o").arg(&program);
            }
        }
        let output = run(command.arg(source));
        let (diagnostics, other_output) =
            parse_diagnostics(&String::from_utf8_lossy(&output.stderr));
        let success = output.status.success();
        Compiled {
            success,
            diagnostics,
            other_output,
            program: (success && mode == Mode::Program).then_some(program),
        }
    }
}

fn position(span: &Json) -> Option<Position> {
    Some(Position {
        file: span.get("file_name")?.as_str()?.to_string(),
        start: (
            span.get("line_start")?.as_u64()?,
            span.get("column_start")?.as_u64()?,
        ),
        end: (
            span.get("line_end")?.as_u64()?,
            span.get("column_end")?.as_u64()?,
        ),
    })
}

/// Reads rustc's JSON diagnostics, dropping the closing summaries ("aborting due to ...",
/// "N warnings emitted", "For more information ...") that every failing build ends with.
pub fn parse_diagnostics(stderr: &str) -> (Vec<Diagnostic>, Vec<String>) {
    let mut diagnostics = Vec::new();
    let mut other = Vec::new();
    for line in stderr.lines() {
        let parsed = if line.starts_with('{') {
            json::parse(line).ok()
        } else {
            None
        };
        let Some(value) = parsed else {
            if !line.trim().is_empty() {
                other.push(line.to_string());
            }
            continue;
        };
        if value
            .get("$message_type")
            .and_then(Json::as_str)
            .is_some_and(|kind| kind != "diagnostic")
        {
            continue;
        }
        let level = value
            .get("level")
            .and_then(Json::as_str)
            .unwrap_or("?")
            .to_string();
        let message = value
            .get("message")
            .and_then(Json::as_str)
            .unwrap_or("")
            .to_string();
        let spans = value.get("spans").map(Json::as_array).unwrap_or(&[]);
        let summary = level == "failure-note"
            || message.starts_with("aborting due to")
            || (spans.is_empty() && message.ends_with(" emitted"));
        if summary {
            continue;
        }
        let primary = spans
            .iter()
            .find(|span| span.get("is_primary").and_then(Json::as_bool) == Some(true))
            .and_then(position);
        let code = value
            .get("code")
            .and_then(|code| code.get("code"))
            .and_then(Json::as_str)
            .map(str::to_string);
        diagnostics.push(Diagnostic {
            level,
            code,
            message,
            primary,
        });
    }
    (diagnostics, other)
}

/// Runs a function over the items on a few threads, keeping the results in item order.
pub fn parallel_map<T: Sync, R: Send>(items: &[T], work: impl Fn(&T) -> R + Sync) -> Vec<R> {
    let threads = std::thread::available_parallelism()
        .map_or(1, |n| n.get())
        .clamp(1, 4);
    let next = std::sync::atomic::AtomicUsize::new(0);
    let results = std::sync::Mutex::new(Vec::new());
    std::thread::scope(|scope| {
        for _ in 0..threads {
            scope.spawn(|| loop {
                let index = next.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
                let Some(item) = items.get(index) else { break };
                let result = work(item);
                results.lock().unwrap().push((index, result));
            });
        }
    });
    let mut results = results.into_inner().unwrap();
    results.sort_by_key(|(index, _)| *index);
    results.into_iter().map(|(_, result)| result).collect()
}
