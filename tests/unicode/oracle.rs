// Writes what Rust's standard library answers about every Unicode scalar value, for the
// C++ tests to compare the generated tables with (see tests/unicode/rust_oracle.h).
//
// Usage: oracle OUTPUT. Every number is hexadecimal; a text is written as its code points.
//   u C X...          C.to_uppercase() when it is not C itself
//   l C X...          C.to_lowercase() when it is not C itself
//   q C X...          `{:?}` of the one-character str, where no DEBUG_* flag below says it
//   r FIRST LAST F    the flags F of every scalar value from FIRST to LAST
//   t IN | LOWER | UPPER | DEBUG
//                     str::to_lowercase, str::to_uppercase and `{:?}` of a text IN

use std::fmt::Write as _;
use std::io::Write as _;

const UPPERCASE: u32 = 1; // char::is_uppercase
const NUMERIC: u32 = 2; // char::is_numeric
const CONTROL: u32 = 4; // char::is_control
const DEBUG_PLAIN: u32 = 8; // `{:?}` is the character between double quotes
const DEBUG_UNICODE: u32 = 16; // `{:?}` is \u{hex} between double quotes

// The capital sigma became final sigma in str::to_lowercase of "CΣ", "AΣC", "ACΣ".
const SIGMA_AFTER: u32 = 32;
const SIGMA_BEFORE: u32 = 64;
const SIGMA_AFTER_TWO: u32 = 128;

// Texts checked whole: Final_Sigma contexts, full case mappings that change the length,
// and quoting of several characters.
const TEXTS: &[&str] = &[
    "",
    "Σ",
    "ΣΣ",
    "AΣ",
    "ΣA",
    "AΣB",
    "AΣΣ",
    "AΣΣB",
    "ΣAΣ",
    "ΑΣ ΑΣ",
    "ΑΣ.ΑΣ",
    "A'Σ",
    "A'Σ'",
    "'Σ'",
    "A.Σ.B",
    "A:Σ:",
    "A\u{301}Σ",
    "AΣ\u{301}",
    "AΣ\u{301}B",
    "A\u{301}\u{302}Σ\u{303}",
    "\u{301}Σ",
    "\u{345}Σ",
    "A\u{345}Σ",
    "AΣ\u{345}",
    "AΣ\u{345}B",
    "1Σ",
    "A1Σ",
    "AΣ1",
    "_Σ",
    "A_Σ",
    "ǅΣ",
    "ʰΣ",
    "AΣ\u{200d}",
    "A\u{ad}Σ\u{ad}",
    "ὈΔΥΣΣΕΎΣ",
    "ΣΑΣ ΣΑΣ",
    "İΣ",
    "ßΣ",
    "İstanbul",
    "straße",
    "ﬃ",
    "ŉ",
    "ΐΰ",
    "ǰ",
    "ᾈᾳ",
    "ᾼΣ",
    "Hello, World!",
    "don't",
    "tab\there",
    "line\nbreak\r\n",
    "nul\0byte",
    "a\"b\\c",
    "a\u{301}",
    "\u{301}a",
    "e\u{301}\u{302}",
    "\u{7f}\u{80}\u{85}\u{9f}",
    "\u{a0}\u{ad}\u{2000}\u{3000}",
    "\u{200b}\u{200c}\u{200d}\u{2028}\u{2029}",
    "\u{feff}x",
    "\u{e000}\u{f0000}\u{10ffff}",
    "\u{378}\u{fffe}\u{ffff}",
    "😀👍🏽🇫🇷",
    "é",
    "e\u{301}",
    "한국어",
    "\u{1100}\u{1161}\u{11a8}",
];

fn push_text(out: &mut String, s: &str) {
    let mut first = true;
    for c in s.chars() {
        if !first {
            out.push(' ');
        }
        first = false;
        write!(out, "{:x}", c as u32).unwrap();
    }
}

fn push_mapping(out: &mut String, tag: char, c: char, mapped: impl Iterator<Item = char>) {
    let mapped: String = mapped.collect();
    if mapped.chars().eq(std::iter::once(c)) {
        return;
    }
    write!(out, "{} {:x} ", tag, c as u32).unwrap();
    push_text(out, &mapped);
    out.push('\n');
}

// Whether character `index` of str::to_lowercase of `text`, the lowercase of a capital
// sigma, is final sigma; it must be small sigma otherwise.
fn final_sigma(text: &str, index: usize) -> bool {
    match text.to_lowercase().chars().nth(index) {
        Some('ς') => true,
        Some('σ') => false,
        _ => panic!("unexpected lowercase of {text:?}"),
    }
}

fn flags(c: char) -> u32 {
    let mut f = 0;
    if c.is_uppercase() {
        f |= UPPERCASE;
    }
    if c.is_numeric() {
        f |= NUMERIC;
    }
    if c.is_control() {
        f |= CONTROL;
    }
    let debug = format!("{:?}", c.to_string());
    if debug == format!("\"{c}\"") {
        f |= DEBUG_PLAIN;
    } else if debug == format!("\"\\u{{{:x}}}\"", c as u32) {
        f |= DEBUG_UNICODE;
    }
    // The sigma is the last character after the lowercase of C, which may be longer.
    let lower_len = c.to_lowercase().count();
    if final_sigma(&format!("{c}Σ"), lower_len) {
        f |= SIGMA_AFTER;
    }
    if final_sigma(&format!("AΣ{c}"), 1) {
        f |= SIGMA_BEFORE;
    }
    if final_sigma(&format!("A{c}Σ"), lower_len + 1) {
        f |= SIGMA_AFTER_TWO;
    }
    f
}

fn main() {
    let path = std::env::args().nth(1).expect("usage: oracle OUTPUT");
    let mut out = String::new();
    let mut run: Option<(u32, u32, u32)> = None;
    for c in (0..=0x10ffffu32).filter_map(char::from_u32) {
        push_mapping(&mut out, 'u', c, c.to_uppercase());
        push_mapping(&mut out, 'l', c, c.to_lowercase());
        let f = flags(c);
        if f & (DEBUG_PLAIN | DEBUG_UNICODE) == 0 {
            write!(out, "q {:x} ", c as u32).unwrap();
            push_text(&mut out, &format!("{:?}", c.to_string()));
            out.push('\n');
        }
        let v = c as u32;
        run = match run {
            Some((first, last, g)) if g == f && last + 1 == v => Some((first, v, g)),
            Some((first, last, g)) => {
                writeln!(out, "r {first:x} {last:x} {g:x}").unwrap();
                Some((v, v, f))
            }
            None => Some((v, v, f)),
        };
    }
    if let Some((first, last, g)) = run {
        writeln!(out, "r {first:x} {last:x} {g:x}").unwrap();
    }
    for text in TEXTS {
        out.push_str("t ");
        push_text(&mut out, text);
        out.push_str(" | ");
        push_text(&mut out, &text.to_lowercase());
        out.push_str(" | ");
        push_text(&mut out, &text.to_uppercase());
        out.push_str(" | ");
        push_text(&mut out, &format!("{text:?}"));
        out.push('\n');
    }
    let mut file = std::fs::File::create(&path).expect("cannot create the output file");
    file.write_all(out.as_bytes())
        .expect("cannot write the output file");
}
