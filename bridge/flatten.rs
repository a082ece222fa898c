//! The table of the compiler's trees that a call hands out, and the flat buffer that shows
//! them to the engine.
//!
//! Cargo builds proc macros without optimisation, so the per-token code here is written to
//! be cheap as it stands: plain loops and matches, few calls, one push a token, texts
//! written straight into one buffer, and none for identifiers, whose texts the engine asks
//! for.

use std::fmt::Write;
use std::mem::{replace, size_of, ManuallyDrop};

use proc_macro::{token_stream, Spacing, Span, TokenStream, TokenTree};

use crate::abi;

/// Every tree a call has handed out, at every depth; a tree's handle is its index. A tree is
/// moved out at its last use, and those left are never dropped: the compiler frees every
/// handle of a call when the call returns, and each drop of a group would be a round trip
/// to it. Each tree has its token beside it, so that flattening pushes once a token.
pub type Table = Vec<Entry>;

#[repr(C)]
pub struct Entry(pub abi::Token, pub ManuallyDrop<Option<TokenTree>>);

/// Span `part` (`abi::SPAN_*`) of tree `tree`, or the call site for `abi::NO_HANDLE`.
pub fn span_of(table: &[Entry], tree: u32, part: u8) -> Option<Span> {
    if tree == abi::NO_HANDLE {
        return Some(Span::call_site());
    }
    match (table.get(tree as usize)?.1.as_ref()?, part) {
        (TokenTree::Group(group), abi::SPAN_OPEN) => Some(group.span_open()),
        (TokenTree::Group(group), abi::SPAN_CLOSE) => Some(group.span_close()),
        (tree, abi::SPAN_WHOLE) => Some(tree.span()),
        _ => None,
    }
}

/// Appends every tree of `stream`, at every depth and in the order of its token, to `table`,
/// with an explicit stack, so nesting depth costs heap, not stack. The view of the new
/// tokens is valid while `table` and `text` are neither moved nor changed.
/// The flat stream, or why the input cannot be one.
pub type Flat = Result<abi::FlatStream, String>;

pub fn flatten(stream: TokenStream, table: &mut Table, text: &mut String) -> Flat {
    // The trees of a level, the entry of its group, its number of trees so far.
    struct Level(token_stream::IntoIter, usize, u32);
    let first = table.len();
    let mut level = Level(stream.into_iter(), usize::MAX, 0);
    let mut open: Vec<Level> = Vec::new();
    loop {
        let next = level.0.next();
        let Some(tree) = &next else {
            let Some(parent) = open.pop() else { break };
            let Level(_, group, children) = replace(&mut level, parent);
            table[group].0.value = children;
            continue;
        };
        level.2 += 1;
        let mut content = None;
        let (kind, detail, value, text_len) = match tree {
            TokenTree::Group(group) => {
                content = Some(group.stream().into_iter());
                (abi::KIND_GROUP, group.delimiter() as u8, 0, 0)
            }
            TokenTree::Ident(_) => (abi::KIND_IDENT, 0, 0, 0),
            TokenTree::Punct(punct) => {
                let joint = matches!(punct.spacing(), Spacing::Joint);
                (abi::KIND_PUNCT, joint as u8, punct.as_char() as u32, 0)
            }
            TokenTree::Literal(literal) => {
                let start = text.len();
                let _ = write!(text, "{literal}");
                (
                    abi::KIND_LITERAL,
                    0,
                    start as u32,
                    (text.len() - start) as u32,
                )
            }
        };
        let token = abi::Token {
            kind,
            detail,
            reserved: 0,
            value,
            text_len,
        };
        table.push(Entry(token, ManuallyDrop::new(next)));
        if let Some(content) = content {
            // The group's count of children is filled in when its level ends.
            open.push(replace(&mut level, Level(content, table.len() - 1, 0)));
        }
    }
    // Offsets, lengths, counts and handles only grow, so all fit when the totals do.
    if table.len() >= abi::NO_HANDLE as usize || u32::try_from(text.len()).is_err() {
        return Err("input too large for the bridge".to_string());
    }
    Ok(abi::FlatStream {
        tokens: table[first..].as_ptr() as *const abi::Token,
        token_count: table.len() - first,
        token_stride: size_of::<Entry>(),
        text: text.as_ptr(),
        text_len: text.len(),
        first_tree: first as u32,
    })
}
