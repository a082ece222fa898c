//! The compiler's tokens as a flat buffer for the engine, and the table that lets the
//! engine's answer refer back to them.
//!
//! Cargo builds proc macros without optimisation, so the per-token code here is written to
//! be cheap as it stands: plain loops and matches, no per-token `Result`, texts written
//! straight into one buffer, and none for identifiers, whose texts the engine asks for.

use std::fmt::Write;

use proc_macro::{token_stream, Delimiter, Spacing, Span, TokenStream, TokenTree};

use crate::abi;

/// Every tree a call has handed out a handle to, at every depth; a tree's handle is its
/// index, and the tree stays until the output takes it. Spans need no table of their own:
/// span handle 0 is the call site, and tree `i` has `1 + 3 * i` for its span and, for a
/// group, the two after it for its delimiters.
pub struct Tables {
    pub trees: Vec<Option<TokenTree>>,
    call_site: Span,
}

const SPANS_PER_TREE: u32 = 3;

/// The most trees a call may hold: every tree and span handle then fits in a `u32` below
/// `NO_HANDLE`, and so does every count of children.
const MAX_TREES: usize = (abi::NO_HANDLE / SPANS_PER_TREE - 1) as usize;

impl Tables {
    pub fn new() -> Tables {
        Tables {
            trees: Vec::new(),
            call_site: Span::call_site(),
        }
    }

    pub fn add_tree(&mut self, tree: TokenTree) -> Option<u32> {
        let handle = self.trees.len();
        if handle >= MAX_TREES {
            return None;
        }
        self.trees.push(Some(tree));
        Some(handle as u32)
    }

    pub fn span(&self, handle: u32) -> Option<Span> {
        if handle == 0 {
            return Some(self.call_site);
        }
        let part = (handle - 1) % SPANS_PER_TREE;
        match self.trees.get(tree_of_span(handle))?.as_ref()? {
            TokenTree::Group(group) => Some(match part {
                0 => group.span(),
                1 => group.span_open(),
                _ => group.span_close(),
            }),
            tree if part == 0 => Some(tree.span()),
            _ => None,
        }
    }
}

impl Drop for Tables {
    fn drop(&mut self) {
        // The compiler frees every handle of a call when the call returns, so the trees left
        // here are not dropped one by one, each drop of a group a round trip to it.
        // SAFETY: a length of 0 needs no element initialised; the trees are leaked, which
        // is safe, and they own no memory on this side.
        unsafe { self.trees.set_len(0) }
    }
}

/// The index of the tree that span handle `handle` (not 0) belongs to.
pub fn tree_of_span(handle: u32) -> usize {
    ((handle - 1) / SPANS_PER_TREE) as usize
}

#[derive(Default)]
pub struct FlatBuffer {
    pub tokens: Vec<abi::Token>,
    pub text: String,
}

impl FlatBuffer {
    /// A view for the C++ side, valid while `self` is neither moved nor changed.
    pub fn view(&self) -> abi::FlatStream {
        abi::FlatStream {
            tokens: self.tokens.as_ptr(),
            token_count: self.tokens.len(),
            text: self.text.as_ptr(),
            text_len: self.text.len(),
        }
    }
}

pub fn delimiter_code(delimiter: Delimiter) -> u8 {
    match delimiter {
        Delimiter::Parenthesis => abi::DELIM_PARENTHESIS,
        Delimiter::Brace => abi::DELIM_BRACE,
        Delimiter::Bracket => abi::DELIM_BRACKET,
        Delimiter::None => abi::DELIM_NONE,
    }
}

/// No group: the top level of the stream being flattened.
const TOP: usize = usize::MAX;

/// Flattens `stream` with an explicit stack, so nesting depth costs heap, not stack. Every
/// tree, at every depth, is recorded in `tables` and its handle stored as its origin.
pub fn flatten(stream: TokenStream, tables: &mut Tables) -> Result<FlatBuffer, String> {
    struct Level {
        trees: token_stream::IntoIter,
        group: usize,
        children: u32,
    }
    let mut out = FlatBuffer::default();
    let mut stack = vec![Level {
        trees: stream.into_iter(),
        group: TOP,
        children: 0,
    }];
    while let Some(level) = stack.last_mut() {
        let Some(tree) = level.trees.next() else {
            let group = level.group;
            let children = level.children;
            stack.pop();
            if group != TOP {
                out.tokens[group].children = children;
            }
            continue;
        };
        // Below `MAX_TREES` every handle, offset and count below fits its field.
        let index = tables.trees.len();
        if index >= MAX_TREES {
            return Err("input too large for the bridge".to_string());
        }
        level.children += 1;
        let span = 1 + SPANS_PER_TREE * index as u32;
        let mut token = abi::Token {
            kind: abi::KIND_GROUP,
            detail: 0,
            reserved: 0,
            ch: 0,
            text_offset: 0,
            text_len: 0,
            span,
            span_open: 0,
            span_close: 0,
            origin: index as u32,
            children: 0,
        };
        let mut nested = None;
        match &tree {
            TokenTree::Group(group) => {
                token.detail = delimiter_code(group.delimiter());
                token.span_open = span + 1;
                token.span_close = span + 2;
                nested = Some(group.stream());
            }
            // Its text is fetched only if the engine reads it (`host::ident_text`).
            TokenTree::Ident(_) => token.kind = abi::KIND_IDENT,
            TokenTree::Punct(punct) => {
                token.kind = abi::KIND_PUNCT;
                token.ch = punct.as_char() as u32;
                token.detail = match punct.spacing() {
                    Spacing::Joint => abi::SPACING_JOINT,
                    Spacing::Alone => abi::SPACING_ALONE,
                };
            }
            TokenTree::Literal(literal) => {
                token.kind = abi::KIND_LITERAL;
                let start = out.text.len();
                let _ = write!(out.text, "{literal}");
                token.text_offset = start as u32;
                token.text_len = (out.text.len() - start) as u32;
            }
        }
        tables.trees.push(Some(tree));
        out.tokens.push(token);
        if let Some(content) = nested {
            stack.push(Level {
                trees: content.into_iter(),
                group: out.tokens.len() - 1,
                children: 0,
            });
        }
    }
    // The text only grows, so every offset and length fits when its total does.
    if u32::try_from(out.text.len()).is_err() {
        return Err("input text too large for the bridge".to_string());
    }
    Ok(out)
}
