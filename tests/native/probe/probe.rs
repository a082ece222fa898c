// Test-only procedural macros that report what the compiler's `proc_macro` makes of their
// input. Each prints one record to standard output at expansion time:
// `@@<id>@@<payload>@@end@@`, so one compiler run can check a whole table of cases.
extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, TokenStream, TokenTree};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::str::FromStr;

// Splits `[id] { case }` into the id and the case's stream.
fn split(input: TokenStream) -> (String, TokenStream) {
    let mut it = input.into_iter();
    let id = match it.next() {
        Some(TokenTree::Group(g)) => g.stream().to_string(),
        _ => panic!("expected [id]"),
    };
    let body = match it.next() {
        Some(TokenTree::Group(g)) => g.stream(),
        _ => panic!("expected {{ case }}"),
    };
    (id, body)
}

fn emit(id: &str, payload: &str) -> TokenStream {
    println!("@@{}@@{}@@end@@", id, payload);
    TokenStream::new()
}

// The stream as the compiler prints it.
#[proc_macro]
pub fn show(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    emit(&id, &body.to_string())
}

fn rebuild(stream: TokenStream) -> TokenStream {
    stream
        .into_iter()
        .map(|tree| match tree {
            TokenTree::Group(g) => {
                TokenTree::Group(Group::new(g.delimiter(), rebuild(g.stream())))
            }
            TokenTree::Punct(p) => TokenTree::Punct(Punct::new(p.as_char(), p.spacing())),
            other => other,
        })
        .collect()
}

// The stream rebuilt from new groups and puncts, as a macro would build it.
#[proc_macro]
pub fn rebuilt(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    emit(&id, &rebuild(body).to_string())
}

fn describe(stream: TokenStream, out: &mut String) {
    for tree in stream {
        match tree {
            TokenTree::Group(g) => {
                let (o, c) = match g.delimiter() {
                    Delimiter::Parenthesis => ("(", ")"),
                    Delimiter::Brace => ("{", "}"),
                    Delimiter::Bracket => ("[", "]"),
                    Delimiter::None => ("<none>", "</none>"),
                };
                out.push_str(o);
                out.push(' ');
                describe(g.stream(), out);
                out.push_str(c);
                out.push(' ');
            }
            TokenTree::Ident(i) => {
                out.push_str("ident:");
                out.push_str(&i.to_string());
                out.push(' ');
            }
            TokenTree::Punct(p) => {
                out.push_str("punct:");
                out.push(p.as_char());
                if p.spacing() == Spacing::Joint {
                    out.push_str(":joint");
                }
                out.push(' ');
            }
            TokenTree::Literal(l) => {
                out.push_str("lit:");
                out.push_str(&l.to_string());
                out.push(' ');
            }
        }
    }
}

// The token trees the macro sees.
#[proc_macro]
pub fn trees(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let mut out = String::new();
    describe(body, &mut out);
    emit(&id, out.trim_end())
}

fn string_arg(body: TokenStream) -> String {
    // The case is one string literal; its value is what the probe works on.
    let lit = body.to_string();
    let inner = &lit[1..lit.len() - 1];
    let mut out = String::new();
    let mut chars = inner.chars();
    while let Some(c) = chars.next() {
        if c != '\\' {
            out.push(c);
            continue;
        }
        match chars.next().unwrap() {
            'n' => out.push('\n'),
            't' => out.push('\t'),
            'r' => out.push('\r'),
            '0' => out.push('\0'),
            '\\' => out.push('\\'),
            '"' => out.push('"'),
            '\'' => out.push('\''),
            'u' => {
                let mut hex = String::new();
                chars.next();
                for h in chars.by_ref() {
                    if h == '}' {
                        break;
                    }
                    hex.push(h);
                }
                out.push(char::from_u32(u32::from_str_radix(&hex, 16).unwrap()).unwrap());
            }
            other => panic!("escape {}", other),
        }
    }
    out
}

// Whether `Ident::new` accepts the text, and what it makes of it.
#[proc_macro]
pub fn ident_new(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let text = string_arg(body);
    let made = catch_unwind(AssertUnwindSafe(|| {
        Ident::new(&text, proc_macro::Span::call_site()).to_string()
    }));
    match made {
        Ok(s) => emit(&id, &format!("ok:{}", s)),
        Err(_) => emit(&id, "err"),
    }
}

// The text of `Literal::string`.
#[proc_macro]
pub fn literal_string(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let text = string_arg(body);
    emit(&id, &Literal::string(&text).to_string())
}

// `TokenStream::from_str` followed by printing (only for texts that lex).
#[proc_macro]
pub fn reparse(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let text = string_arg(body);
    let stream = TokenStream::from_str(&text).expect("lexes");
    emit(&id, &stream.to_string())
}

fn positions(stream: TokenStream, out: &mut String) {
    for tree in stream {
        let span = tree.span();
        let (start, end) = (span.start(), span.end());
        out.push_str(&format!(
            "{}:{}-{}:{} ",
            start.line(),
            start.column(),
            end.line(),
            end.column()
        ));
        if let TokenTree::Group(g) = tree {
            let (open, close) = (g.span_open(), g.span_close());
            out.push_str(&format!(
                "open {}:{}-{}:{} close {}:{}-{}:{} ( ",
                open.start().line(),
                open.start().column(),
                open.end().line(),
                open.end().column(),
                close.start().line(),
                close.start().column(),
                close.end().line(),
                close.end().column()
            ));
            positions(g.stream(), out);
            out.push_str(") ");
        }
    }
}

// Where each token tree's span starts and ends (line, and column from 0 in characters,
// relative to the case's first line).
#[proc_macro]
pub fn spans(input: TokenStream) -> TokenStream {
    let mut it = input.clone().into_iter();
    let id = match it.next() {
        Some(TokenTree::Group(g)) => g.stream().to_string(),
        _ => panic!("expected [id]"),
    };
    let body = match it.next() {
        Some(TokenTree::Group(g)) => g.stream(),
        _ => panic!("expected {{ case }}"),
    };
    let mut out = String::new();
    positions(body, &mut out);
    emit(&id, out.trim_end())
}

// `Literal::from_str` of a text that lexes: the literal, or `err`.
#[proc_macro]
pub fn literal_from_str(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let text = string_arg(body);
    match Literal::from_str(&text) {
        Ok(lit) => emit(&id, &format!("ok:{}", lit)),
        Err(_) => emit(&id, "err"),
    }
}

fn wrap_invisible(stream: TokenStream) -> TokenStream {
    stream
        .into_iter()
        .map(|tree| {
            let inner = match tree {
                TokenTree::Group(g) => {
                    TokenTree::Group(Group::new(g.delimiter(), wrap_invisible(g.stream())))
                }
                other => other,
            };
            TokenTree::Group(Group::new(Delimiter::None, inner.into()))
        })
        .collect()
}

// The stream with every token tree wrapped in an invisible group.
#[proc_macro]
pub fn invisible(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    emit(&id, &wrap_invisible(body).to_string())
}

// The top-level identifiers made anew, an identifier `end` added, and every other tree
// passed on as it came: the way a macro changes a few tokens and keeps the rest (groups
// keep their own spacing).
#[proc_macro]
pub fn mixed(input: TokenStream) -> TokenStream {
    let (id, body) = split(input);
    let mut out: TokenStream = body
        .into_iter()
        .map(|tree| match tree {
            TokenTree::Ident(i) if !i.to_string().starts_with("r#") => {
                TokenTree::Ident(Ident::new(&i.to_string(), i.span()))
            }
            other => other,
        })
        .collect();
    out.extend([TokenTree::Ident(Ident::new("end", proc_macro::Span::call_site()))]);
    emit(&id, &out.to_string())
}
