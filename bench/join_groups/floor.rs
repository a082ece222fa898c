//! A plain Rust proc macro that reads every token of its input and rebuilds every group,
//! turning `[< a b >]` into the identifier `ab`: what any proc macro doing that walk costs,
//! as a floor to set zindle against. It knows only identifier pieces, which is all the
//! benchmark uses.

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
