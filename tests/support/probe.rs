//! A proc macro for the harness's compile-pass cases: it describes the tokens it is given,
//! so a case can see exactly what `zindle!` handed on to the compiler.
//!
//! `tokens!{..}` is a string of the token structure: groups in their delimiters, invisible
//! groups in `«»`, a joint punct written right against what follows.
//! `spans!{..}` is a string of positions: `text@line:col` for each token, and for each
//! group whether its delimiters have spans of their own (`own`) or all carry the group's
//! whole span (`whole`).

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Literal, Spacing, Span, TokenStream, TokenTree};

#[proc_macro]
pub fn tokens(input: TokenStream) -> TokenStream {
    let mut out = String::new();
    describe(input, &mut out);
    TokenTree::Literal(Literal::string(out.trim_end())).into()
}

#[proc_macro]
pub fn spans(input: TokenStream) -> TokenStream {
    let mut out = Vec::new();
    positions(input, &mut out);
    TokenTree::Literal(Literal::string(&out.join(" "))).into()
}

fn delimiters(delimiter: Delimiter) -> (&'static str, &'static str) {
    match delimiter {
        Delimiter::Parenthesis => ("(", ")"),
        Delimiter::Brace => ("{", "}"),
        Delimiter::Bracket => ("[", "]"),
        Delimiter::None => ("«", "»"),
    }
}

fn describe(stream: TokenStream, out: &mut String) {
    for tree in stream {
        match tree {
            TokenTree::Group(group) => {
                let (open, close) = delimiters(group.delimiter());
                out.push_str(open);
                let mut inner = String::new();
                describe(group.stream(), &mut inner);
                out.push_str(inner.trim_end());
                out.push_str(close);
                out.push(' ');
            }
            TokenTree::Punct(punct) => {
                out.push(punct.as_char());
                if punct.spacing() == Spacing::Alone {
                    out.push(' ');
                }
            }
            other => {
                out.push_str(&other.to_string());
                out.push(' ');
            }
        }
    }
}

fn at(span: Span) -> (usize, usize) {
    (span.line(), span.column())
}

fn extent(span: Span) -> ((usize, usize), (usize, usize)) {
    (at(span.start()), at(span.end()))
}

fn group_spans(group: &Group) -> &'static str {
    let whole = extent(group.span());
    let open = extent(group.span_open());
    let close = extent(group.span_close());
    if open == whole && close == whole {
        "whole"
    } else if open.0 == whole.0 && close.1 == whole.1 && open.1 != whole.1 && close.0 != whole.0 {
        "own"
    } else {
        "other"
    }
}

fn positions(stream: TokenStream, out: &mut Vec<String>) {
    for tree in stream {
        let (line, column) = at(tree.span().start());
        match &tree {
            TokenTree::Group(group) => {
                let (open, close) = delimiters(group.delimiter());
                out.push(format!("{open}@{line}:{column}={}", group_spans(group)));
                positions(group.stream(), out);
                out.push(close.to_string());
            }
            other => out.push(format!("{other}@{line}:{column}")),
        }
    }
}
