// How many programs the build script runs at once. Cargo counts the build script as one job,
// which lets one program run; each further program that runs beside it takes a token from
// cargo's jobserver and puts it back when it ends, so the build never runs more than `-j`
// allows. Without a jobserver that this script can use, cargo's job count bounds them.
// The programs run from this one thread: each writes its output to files, so none waits
// for its pipes to be read, and the thread looks now and then for programs that ended and
// tokens that came free.

use std::env;
use std::fs::{self, File};
use std::io::{self, Read, Write};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, ExitStatus, Output, Stdio};
use std::thread;
use std::time::Duration;

/// How often the runner looks for programs that ended and tokens that came free: tokens
/// come back from other processes, which cannot wake this one. A program's end is noticed
/// this much late at most.
const POLL: Duration = Duration::from_millis(2);

pub struct Jobs {
    /// Programs that may start without a token: one for the build script's own job, or the
    /// job count when there is no jobserver.
    free: usize,
    jobserver: Option<Jobserver>,
    /// Where the programs write their output.
    log_dir: PathBuf,
}

/// A program that runs, with the token it holds (`None`: one of the free slots).
struct Running {
    index: usize,
    child: Child,
    token: Option<u8>,
}

impl Jobs {
    pub fn from_env(job_count: usize, log_dir: &Path) -> Jobs {
        let jobserver = Jobserver::from_env();
        let free = if jobserver.is_some() {
            1
        } else {
            job_count.max(1)
        };
        Jobs {
            free,
            jobserver,
            log_dir: log_dir.to_path_buf(),
        }
    }

    /// Runs `command` with its output captured, as `run_all` does.
    pub fn run(&mut self, command: &mut Command) -> io::Result<Output> {
        let mut outputs = self.run_all(std::slice::from_mut(command));
        outputs.pop().expect("one output for one command")
    }

    /// Runs `commands` with their output captured, as many at once as the jobs allow, each
    /// started in turn; returns their outputs in the same order once all have ended. Each is
    /// printed as it starts, as the `cc` crate does: `cargo build -vv` shows what the build
    /// script prints.
    pub fn run_all(&mut self, commands: &mut [Command]) -> Vec<io::Result<Output>> {
        let mut outputs: Vec<Option<io::Result<Output>>> = Vec::new();
        outputs.resize_with(commands.len(), || None);
        let mut running: Vec<Running> = Vec::new();
        let mut next = 0;
        while next < commands.len() || !running.is_empty() {
            while next < commands.len() {
                let Some(token) = self.acquire() else {
                    break;
                };
                let command = &mut commands[next];
                println!("running: {command:?}");
                match self.spawn(next, command) {
                    Ok(child) => running.push(Running {
                        index: next,
                        child,
                        token,
                    }),
                    Err(error) => {
                        self.release(token);
                        self.remove_logs(next);
                        outputs[next] = Some(Err(error));
                    }
                }
                next += 1;
            }
            let before = running.len();
            let mut index = 0;
            while index < running.len() {
                let ended = match running[index].child.try_wait() {
                    Ok(None) => None,
                    Ok(Some(status)) => Some(self.collect(running[index].index, status)),
                    Err(error) => Some(Err(error)),
                };
                match ended {
                    None => index += 1,
                    Some(output) => {
                        let program = running.swap_remove(index);
                        self.release(program.token);
                        outputs[program.index] = Some(output);
                    }
                }
            }
            if running.len() == before {
                thread::sleep(POLL);
            }
        }
        let mut ended = Vec::new();
        for output in outputs {
            ended.push(output.expect("every program ran"));
        }
        ended
    }

    fn log_paths(&self, index: usize) -> (PathBuf, PathBuf) {
        (
            self.log_dir.join(format!("program_{index}.stdout")),
            self.log_dir.join(format!("program_{index}.stderr")),
        )
    }

    fn spawn(&self, index: usize, command: &mut Command) -> io::Result<Child> {
        let (stdout, stderr) = self.log_paths(index);
        command
            .stdin(Stdio::null())
            .stdout(File::create(stdout)?)
            .stderr(File::create(stderr)?)
            .spawn()
    }

    /// The output of program `index`, which ended with `status`.
    fn collect(&self, index: usize, status: ExitStatus) -> io::Result<Output> {
        let (stdout, stderr) = self.log_paths(index);
        let output = Output {
            status,
            stdout: fs::read(&stdout)?,
            stderr: fs::read(&stderr)?,
        };
        self.remove_logs(index);
        Ok(output)
    }

    fn remove_logs(&self, index: usize) {
        let (stdout, stderr) = self.log_paths(index);
        let _ = fs::remove_file(stdout);
        let _ = fs::remove_file(stderr);
    }

    /// A free slot (`Some(None)`) or a token (`Some(Some(byte))`) if one is to be had now.
    fn acquire(&mut self) -> Option<Option<u8>> {
        if self.free > 0 {
            self.free -= 1;
            return Some(None);
        }
        self.jobserver.as_ref()?.try_acquire().map(Some)
    }

    fn release(&mut self, token: Option<u8>) {
        match (token, &self.jobserver) {
            (Some(token), Some(jobserver)) => jobserver.release(token),
            _ => self.free += 1,
        }
    }
}

/// Cargo's jobserver: a pipe holding one byte for each job that may start. It is opened as a
/// file of this process's own, so that reading it without waiting changes nothing for cargo
/// and the other processes that share it, and a thread that finds no token never blocks.
struct Jobserver {
    pipe: File,
}

impl Jobserver {
    fn from_env() -> Option<Jobserver> {
        let flags = env::var("CARGO_MAKEFLAGS").ok()?;
        let pipe = open_jobserver(jobserver_auth(&flags)?)?;
        Some(Jobserver { pipe })
    }

    fn try_acquire(&self) -> Option<u8> {
        let mut token = [0];
        // Empty (`WouldBlock`) or interrupted: no token this time.
        match (&self.pipe).read(&mut token) {
            Ok(1) => Some(token[0]),
            _ => None,
        }
    }

    /// Puts the byte back that was taken; the pipe has room for every token.
    fn release(&self, token: u8) {
        let _ = (&self.pipe).write_all(&[token]);
    }
}

/// The jobserver that make's flags name: the last `--jobserver-auth=` (or the older
/// `--jobserver-fds=`) value, `R,W` for inherited pipe descriptors or `fifo:PATH`.
fn jobserver_auth(flags: &str) -> Option<&str> {
    flags.split_whitespace().rev().find_map(|flag| {
        flag.strip_prefix("--jobserver-auth=")
            .or_else(|| flag.strip_prefix("--jobserver-fds="))
    })
}

/// Opens the jobserver's pipe anew, non-blocking. Linux gives a new open file of the pipe
/// for `/proc/self/fd/N`, so cargo's own descriptors are neither changed nor closed.
#[cfg(any(target_os = "linux", target_os = "android"))]
fn open_jobserver(auth: &str) -> Option<File> {
    use std::fs::{self, OpenOptions};
    use std::os::unix::fs::{FileTypeExt, MetadataExt, OpenOptionsExt};
    use std::path::PathBuf;

    let pipe = |path: &PathBuf| {
        fs::metadata(path)
            .ok()
            .filter(|meta| meta.file_type().is_fifo())
    };
    let path = match auth.strip_prefix("fifo:") {
        Some(path) => PathBuf::from(path),
        None => {
            // Descriptors that are not open here, or not the two ends of one pipe, are left
            // from a parent that did not pass them on: no jobserver.
            let (read, write) = auth.split_once(',')?;
            let fd_path = |fd: &str| {
                let fd: usize = fd.parse().ok()?;
                Some(PathBuf::from(format!("/proc/self/fd/{fd}")))
            };
            let (read, write) = (fd_path(read)?, fd_path(write)?);
            if pipe(&read)?.ino() != pipe(&write)?.ino() {
                return None;
            }
            read
        }
    };
    pipe(&path)?;
    OpenOptions::new()
        .read(true)
        .write(true)
        .custom_flags(O_NONBLOCK)
        .open(&path)
        .ok()
}

/// Elsewhere the inherited pipe cannot be read without waiting unless cargo's own file is
/// changed, so the job count bounds the programs instead.
#[cfg(not(any(target_os = "linux", target_os = "android")))]
fn open_jobserver(_auth: &str) -> Option<File> {
    None
}

// Linux's O_NONBLOCK; a few architectures number it differently.
#[cfg(all(
    any(target_os = "linux", target_os = "android"),
    any(
        target_arch = "mips",
        target_arch = "mips64",
        target_arch = "mips32r6",
        target_arch = "mips64r6"
    )
))]
const O_NONBLOCK: i32 = 0o200;
#[cfg(all(
    any(target_os = "linux", target_os = "android"),
    any(target_arch = "sparc", target_arch = "sparc64")
))]
const O_NONBLOCK: i32 = 0o40000;
#[cfg(all(
    any(target_os = "linux", target_os = "android"),
    not(any(
        target_arch = "mips",
        target_arch = "mips64",
        target_arch = "mips32r6",
        target_arch = "mips64r6",
        target_arch = "sparc",
        target_arch = "sparc64"
    ))
))]
const O_NONBLOCK: i32 = 0o4000;
