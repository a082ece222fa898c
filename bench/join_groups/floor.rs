//! Plain Rust proc macros that read every token of their input, turning `[< a b >]` into
//! the identifier `ab`: what any proc macro doing that walk costs, as floors to set zindle
//! against. `walk` rebuilds every group; `walk_changed` hands every group back as it came
//! unless something inside it was joined, the least a macro that must look inside every
//! group can do. They know only identifier pieces, which is all the benchmarks use.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, TokenStream, TokenTree};

#[proc_macro]
pub fn walk(input: TokenStream) -> TokenStream {
    rewrite(input)
}

fn rewrite(stream: TokenStream) -> TokenStream {
    let mut out = Vec::new();
    for tree in stream {
        match tree {
            TokenTree::Group(group) => match join(&group) {
                Some(ident) => out.push(TokenTree::Ident(ident)),
                None => {
                    let mut rebuilt = Group::new(group.delimiter(), rewrite(group.stream()));
                    rebuilt.set_span(group.span());
                    out.push(TokenTree::Group(rebuilt));
                }
            },
            other => out.push(other),
        }
    }
    out.into_iter().collect()
}

#[proc_macro]
pub fn walk_changed(input: TokenStream) -> TokenStream {
    rewrite_changed(&input).unwrap_or(input)
}

/// The rewritten stream, or `None` when nothing in it changed.
fn rewrite_changed(stream: &TokenStream) -> Option<TokenStream> {
    let trees: Vec<TokenTree> = stream.clone().into_iter().collect();
    let mut out: Option<Vec<TokenTree>> = None;
    for (index, tree) in trees.iter().enumerate() {
        let replaced = match tree {
            TokenTree::Group(group) => match join(group) {
                Some(ident) => Some(TokenTree::Ident(ident)),
                None => rewrite_changed(&group.stream()).map(|inner| {
                    let mut rebuilt = Group::new(group.delimiter(), inner);
                    rebuilt.set_span(group.span());
                    TokenTree::Group(rebuilt)
                }),
            },
            _ => None,
        };
        match (replaced, &mut out) {
            (Some(new), None) => {
                let mut copied = trees[..index].to_vec();
                copied.push(new);
                out = Some(copied);
            }
            (Some(new), Some(copied)) => copied.push(new),
            (None, Some(copied)) => copied.push(tree.clone()),
            (None, None) => {}
        }
    }
    out.map(|trees| trees.into_iter().collect())
}

fn is_punct(tree: Option<&TokenTree>, ch: char) -> bool {
    matches!(tree, Some(TokenTree::Punct(p)) if p.as_char() == ch)
}

fn join(group: &Group) -> Option<Ident> {
    if group.delimiter() != Delimiter::Bracket {
        return None;
    }
    let trees: Vec<TokenTree> = group.stream().into_iter().collect();
    if trees.len() < 3 || !is_punct(trees.first(), '<') || !is_punct(trees.last(), '>') {
        return None;
    }
    let mut text = String::new();
    let mut span = None;
    for piece in &trees[1..trees.len() - 1] {
        let TokenTree::Ident(ident) = piece else {
            return None;
        };
        text.push_str(&ident.to_string());
        span.get_or_insert(ident.span());
    }
    Some(Ident::new(&text, span?))
}
