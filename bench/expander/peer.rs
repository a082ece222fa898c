//! The peer zindle-expand is measured against: proc-macro2's own lexer and printer (its
//! fallback, outside a proc macro) on one file. It reads the file, lexes it with
//! `TokenStream::from_str` and prints `to_string()`, the least a token-level tool does.

use std::io::Write;
use std::str::FromStr;

fn main() {
    let path = std::env::args_os().nth(1).expect("usage: peer FILE");
    let source = std::fs::read_to_string(&path).expect("the file reads as UTF-8");
    let tokens = match proc_macro2::TokenStream::from_str(&source) {
        Ok(tokens) => tokens,
        Err(error) => {
            eprintln!("peer: {}: {:?}", path.to_string_lossy(), error);
            std::process::exit(1);
        }
    };
    let text = tokens.to_string();
    let mut out = std::io::stdout().lock();
    out.write_all(text.as_bytes())
        .expect("the output is written");
    out.write_all(b"\n").expect("the output is written");
}
