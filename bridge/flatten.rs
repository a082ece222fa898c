//! The compiler's tokens as a flat buffer for the engine, and the tables that let the
//! engine's answer refer back to them.

use proc_macro::{token_stream, Delimiter, Spacing, Span, TokenStream, TokenTree};

use crate::abi;

/// Everything a call has handed out handles to. Span handle 0 is the call site.
pub struct Tables {
    pub spans: Vec<Span>,
    pub trees: Vec<TokenTree>,
}

impl Tables {
    pub fn new() -> Tables {
        Tables {
            spans: vec![Span::call_site()],
            trees: Vec::new(),
        }
    }

    pub fn add_span(&mut self, span: Span) -> Result<u32, String> {
        let handle = handle_of(self.spans.len())?;
        self.spans.push(span);
        Ok(handle)
    }

    pub fn add_tree(&mut self, tree: TokenTree) -> Result<u32, String> {
        let handle = handle_of(self.trees.len())?;
        self.trees.push(tree);
        Ok(handle)
    }

    pub fn span(&self, handle: u32) -> Result<Span, String> {
        self.spans
            .get(handle as usize)
            .copied()
            .ok_or_else(|| format!("span handle {handle} out of range"))
    }

    pub fn tree(&self, handle: u32) -> Result<&TokenTree, String> {
        self.trees
            .get(handle as usize)
            .ok_or_else(|| format!("tree handle {handle} out of range"))
    }
}

fn handle_of(index: usize) -> Result<u32, String> {
    match u32::try_from(index) {
        Ok(handle) if handle != abi::NO_HANDLE => Ok(handle),
        _ => Err("input too large for the bridge".to_string()),
    }
}

#[derive(Default)]
pub struct FlatBuffer {
    pub tokens: Vec<abi::Token>,
    pub text: Vec<u8>,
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

    fn push_text(&mut self, token: &mut abi::Token, text: &str) -> Result<(), String> {
        let too_large = || "input text too large for the bridge".to_string();
        token.text_offset = u32::try_from(self.text.len()).map_err(|_| too_large())?;
        token.text_len = u32::try_from(text.len()).map_err(|_| too_large())?;
        self.text.extend_from_slice(text.as_bytes());
        Ok(())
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

/// Flattens `stream` with an explicit stack, so nesting depth costs heap, not stack. Every
/// tree, at every depth, is recorded in `tables` and its handle stored as its origin.
pub fn flatten(stream: TokenStream, tables: &mut Tables) -> Result<FlatBuffer, String> {
    struct Level {
        trees: token_stream::IntoIter,
        group: Option<usize>,
        children: u32,
    }
    let mut out = FlatBuffer::default();
    let mut stack = vec![Level {
        trees: stream.into_iter(),
        group: None,
        children: 0,
    }];
    while let Some(level) = stack.last_mut() {
        let Some(tree) = level.trees.next() else {
            let done = stack.pop().expect("a level is open");
            if let Some(index) = done.group {
                out.tokens[index].children = done.children;
            }
            continue;
        };
        level.children = level
            .children
            .checked_add(1)
            .ok_or("group too large for the bridge")?;
        let index = out.tokens.len();
        let mut token = abi::Token {
            span: tables.add_span(tree.span())?,
            ..Default::default()
        };
        let mut nested = None;
        match &tree {
            TokenTree::Group(group) => {
                token.kind = abi::KIND_GROUP;
                token.detail = delimiter_code(group.delimiter());
                token.span_open = tables.add_span(group.span_open())?;
                token.span_close = tables.add_span(group.span_close())?;
                nested = Some(group.stream());
            }
            TokenTree::Ident(ident) => {
                token.kind = abi::KIND_IDENT;
                out.push_text(&mut token, &ident.to_string())?;
            }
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
                out.push_text(&mut token, &literal.to_string())?;
            }
        }
        token.origin = tables.add_tree(tree)?;
        out.tokens.push(token);
        if let Some(content) = nested {
            stack.push(Level {
                trees: content.into_iter(),
                group: Some(index),
                children: 0,
            });
        }
    }
    Ok(out)
}
