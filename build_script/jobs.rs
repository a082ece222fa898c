// How many programs the build script runs at once. Cargo counts the build script as one job,
// which lets one program run; each further program that runs beside it takes a token from
// cargo's jobserver and puts it back when it ends, so the build never runs more than `-j`
// allows. Without a jobserver that this script can use, cargo's job count bounds them.

use std::env;
use std::fs::File;
use std::io::{self, Read, Write};
use std::process::{Command, Output, Stdio};
use std::sync::{Condvar, Mutex, MutexGuard, PoisonError};
use std::time::Duration;

/// How often a program that waits for a token looks again: tokens come back from other
/// processes, which cannot wake this one.
const TOKEN_POLL: Duration = Duration::from_millis(10);

pub struct Jobs {
    /// Programs that may start without a token: one for the build script's own job, or the
    /// job count when there is no jobserver.
    free: Mutex<usize>,
    freed: Condvar,
    jobserver: Option<Jobserver>,
}

/// The right to run one program, given back when dropped (also when a thread panics).
struct Slot<'a> {
    jobs: &'a Jobs,
    token: Option<u8>,
}

impl Jobs {
    pub fn from_env(job_count: usize) -> Jobs {
        let jobserver = Jobserver::from_env();
        let free = if jobserver.is_some() {
            1
        } else {
            job_count.max(1)
        };
        Jobs {
            free: Mutex::new(free),
            freed: Condvar::new(),
            jobserver,
        }
    }

    /// Runs `command` with its output captured once it may start, and prints it first, as
    /// the `cc` crate does: `cargo build -vv` shows what the build script prints.
    pub fn run(&self, command: &mut Command) -> io::Result<Output> {
        let _slot = self.acquire();
        println!("running: {command:?}");
        command.stdin(Stdio::null()).output()
    }

    fn acquire(&self) -> Slot<'_> {
        let mut free = self.lock_free();
        loop {
            if *free > 0 {
                *free -= 1;
                return Slot {
                    jobs: self,
                    token: None,
                };
            }
            let Some(jobserver) = &self.jobserver else {
                free = self
                    .freed
                    .wait(free)
                    .unwrap_or_else(PoisonError::into_inner);
                continue;
            };
            if let Some(token) = jobserver.try_acquire() {
                return Slot {
                    jobs: self,
                    token: Some(token),
                };
            }
            free = self
                .freed
                .wait_timeout(free, TOKEN_POLL)
                .unwrap_or_else(PoisonError::into_inner)
                .0;
        }
    }

    fn lock_free(&self) -> MutexGuard<'_, usize> {
        self.free.lock().unwrap_or_else(PoisonError::into_inner)
    }
}

impl Drop for Slot<'_> {
    fn drop(&mut self) {
        match (self.token, &self.jobs.jobserver) {
            (Some(token), Some(jobserver)) => jobserver.release(token),
            _ => {
                *self.jobs.lock_free() += 1;
                self.jobs.freed.notify_one();
            }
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
                let fd: u32 = fd.parse().ok()?;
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
