//! zindle-expand: the C++ program of cli/, whose `main` (cli/main.cpp) build.rs compiles
//! into the static library this binary links. Rust's own start-up is left out on purpose:
//! it would ignore SIGPIPE and open `/dev/null` on a closed standard output, and the
//! program reports a failed or closed output itself.
#![no_main]
