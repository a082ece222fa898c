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
            TokenTree::Group(g) => TokenTree::Group(Group::new(g.delimiter(), rebuild(g.stream()))),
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
    out.extend([TokenTree::Ident(Ident::new(
        "end",
        proc_macro::Span::call_site(),
    ))]);
    emit(&id, &out.to_string())
}

// Removes invisible groups, keeping what they hold, at every depth.
fn flatten_invisible(stream: TokenStream) -> TokenStream {
    let mut out = Vec::new();
    for tree in stream {
        match tree {
            TokenTree::Group(g) if g.delimiter() == Delimiter::None => {
                out.extend(flatten_invisible(g.stream()))
            }
            TokenTree::Group(g) => {
                let mut group = Group::new(g.delimiter(), flatten_invisible(g.stream()));
                group.set_span(g.span());
                out.push(TokenTree::Group(group));
            }
            other => out.push(other),
        }
    }
    out.into_iter().collect()
}

fn is_punct(tree: Option<&TokenTree>, c: char) -> bool {
    matches!(tree, Some(TokenTree::Punct(p)) if p.as_char() == c)
}

// The calls `path! (...)` of the macros named in `names` anywhere in `trees`, outside
// `macro_rules!` definitions and other such calls; each as an item, its invisible groups
// flattened.
fn find_calls(trees: &[TokenTree], names: &[String], out: &mut Vec<TokenTree>) {
    let mut i = 0;
    while i < trees.len() {
        let ident = match &trees[i] {
            TokenTree::Ident(ident) => Some(ident.to_string()),
            _ => None,
        };
        let group_at = |k: usize| match trees.get(k) {
            Some(TokenTree::Group(g)) if g.delimiter() != Delimiter::None => Some(g.clone()),
            _ => None,
        };
        if ident.as_deref() == Some("macro_rules")
            && is_punct(trees.get(i + 1), '!')
            && matches!(trees.get(i + 2), Some(TokenTree::Ident(_)))
            && group_at(i + 3).is_some()
        {
            i += 4;
            continue;
        }
        if let Some(name) = &ident {
            let listed = names.iter().any(|n| n == name.trim_start_matches("r#"));
            let dollar = i > 0 && is_punct(trees.get(i - 1), '$');
            if let (true, false, true, Some(group)) = (
                listed,
                dollar,
                is_punct(trees.get(i + 1), '!'),
                group_at(i + 2),
            ) {
                // `$crate::name` and `crate::name` name the crate's macros too; a
                // longer path names something else.
                let mut start = i;
                if i >= 2 && is_punct(trees.get(i - 1), ':') && is_punct(trees.get(i - 2), ':') {
                    let root = match i.checked_sub(3).map(|k| &trees[k]) {
                        Some(TokenTree::Ident(root)) => root.to_string(),
                        _ => String::new(),
                    };
                    let before = i.checked_sub(4).and_then(|k| trees.get(k));
                    if (root != "$crate" && root != "crate") || is_punct(before, ':') {
                        i += 1;
                        continue;
                    }
                    start = i - 3;
                }
                out.extend(trees[start..i + 2].iter().cloned());
                let mut flat = Group::new(group.delimiter(), flatten_invisible(group.stream()));
                flat.set_span(group.span());
                out.push(TokenTree::Group(flat));
                if group.delimiter() != Delimiter::Brace {
                    out.push(TokenTree::Punct(Punct::new(';', Spacing::Alone)));
                }
                i += 3;
                continue;
            }
        }
        if let TokenTree::Group(g) = &trees[i] {
            let inner: Vec<TokenTree> = g.stream().into_iter().collect();
            find_calls(&inner, names, out);
        }
        i += 1;
    }
}

// `[id] [names] { transcribed }`, placed around a `macro_rules!` transcriber: prints the
// tokens that landed there, and gives back as items the calls they hold of the macros in
// `names`, so that the compiler expands those too, in its order, depth first.
#[proc_macro]
pub fn expansion(input: TokenStream) -> TokenStream {
    let mut it = input.into_iter();
    let id = match it.next() {
        Some(TokenTree::Group(g)) => g.stream().to_string(),
        _ => panic!("expected [id]"),
    };
    let names: Vec<String> = match it.next() {
        Some(TokenTree::Group(g)) => g
            .stream()
            .into_iter()
            .map(|t| t.to_string().trim_start_matches("r#").to_string())
            .collect(),
        _ => panic!("expected [names]"),
    };
    let body = match it.next() {
        Some(TokenTree::Group(g)) => g.stream(),
        _ => panic!("expected {{ transcribed }}"),
    };
    let mut out = String::new();
    describe(body.clone(), &mut out);
    println!("@@{}@@{}@@end@@", id, out.trim_end());
    let trees: Vec<TokenTree> = body.into_iter().collect();
    let mut calls = Vec::new();
    find_calls(&trees, &names, &mut calls);
    calls.into_iter().collect()
}
