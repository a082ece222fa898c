//! Flattens JSON lines for the C++ tests, which read cargo's and rustc's JSON through this
//! one reader: each value that is not an object or array becomes a line `path = value`,
//! where `path` is like `spans[0].line_start` and a string value is written between quotes
//! with `\`, `"` and line breaks escaped. Empty objects and arrays are written `{}` and
//! `[]`. Each input line that is not JSON is skipped; each record ends with an empty line.

#![allow(dead_code)]

#[path = "../support/json.rs"]
mod json;

use json::Json;
use std::io::{self, BufRead, Write};

fn flatten(value: &Json, path: &mut String, out: &mut String) {
    let length = path.len();
    match value {
        Json::Object(fields) if !fields.is_empty() => {
            for (name, field) in fields {
                if !path.is_empty() {
                    path.push('.');
                }
                path.push_str(name);
                flatten(field, path, out);
                path.truncate(length);
            }
        }
        Json::Array(items) if !items.is_empty() => {
            for (i, item) in items.iter().enumerate() {
                path.push_str(&format!("[{i}]"));
                flatten(item, path, out);
                path.truncate(length);
            }
        }
        leaf => {
            out.push_str(path);
            out.push_str(" = ");
            match leaf {
                Json::Null => out.push_str("null"),
                Json::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
                Json::Number(n) => out.push_str(&n.to_string()),
                Json::String(text) => {
                    out.push('"');
                    for c in text.chars() {
                        match c {
                            '\\' => out.push_str("\\\\"),
                            '"' => out.push_str("\\\""),
                            '\n' => out.push_str("\\n"),
                            '\r' => out.push_str("\\r"),
                            c => out.push(c),
                        }
                    }
                    out.push('"');
                }
                Json::Object(_) => out.push_str("{}"),
                Json::Array(_) => out.push_str("[]"),
            }
            out.push('\n');
        }
    }
}

fn main() {
    let mut out = String::new();
    for line in io::stdin().lock().lines() {
        let line = line.expect("standard input");
        let Ok(value) = json::parse(line.trim()) else {
            continue;
        };
        flatten(&value, &mut String::new(), &mut out);
        out.push('\n');
    }
    io::stdout().write_all(out.as_bytes()).expect("standard output");
}
