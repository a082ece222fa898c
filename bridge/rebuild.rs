//! Carries out the engine's instructions, building the output stream from the trees the
//! compiler gave and the few tokens the engine made itself.

use std::str::FromStr;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

use crate::abi;
use crate::flatten::{tree_of_span, Tables};

/// The punctuation characters `Punct::new` accepts; anything else would panic there.
const PUNCT_CHARS: &str = "=<>!~+-*/%^&|@.,;:#$?'";

pub struct Output {
    pub instrs: Vec<abi::Instr>,
    pub text: Vec<u8>,
}

fn delimiter(code: u8) -> Option<Delimiter> {
    match code {
        abi::DELIM_PARENTHESIS => Some(Delimiter::Parenthesis),
        abi::DELIM_BRACE => Some(Delimiter::Brace),
        abi::DELIM_BRACKET => Some(Delimiter::Bracket),
        abi::DELIM_NONE => Some(Delimiter::None),
        _ => None,
    }
}

/// The identifier whose display text is `text`, for an instruction of the engine, which
/// writes a raw identifier it built as such with its "r#". `Ident::new` refuses "r#"; the
/// compiler's own rules for raw identifiers (no `r#self`, no `r#_`) are those of
/// `Ident::new_raw`.
fn ident(text: &str, span: Span) -> Ident {
    match text.strip_prefix("r#") {
        Some(raw) => Ident::new_raw(raw, span),
        None => Ident::new(text, span),
    }
}

fn text_of<'a>(output: &'a Output, instr: &abi::Instr) -> Result<&'a str, String> {
    let start = instr.text_offset as usize;
    let bytes = output
        .text
        .get(start..start + instr.text_len as usize)
        .ok_or("instruction text outside the buffer")?;
    std::str::from_utf8(bytes).map_err(|_| "instruction text is not UTF-8".to_string())
}

/// The trees of `tables` as the instructions use them. Cloning a group costs a round trip
/// to the compiler, and so does dropping one, so the last use of a tree takes it instead;
/// reading a span counts as a use, so no span is looked up in a tree already taken.
struct Trees<'a> {
    tables: &'a mut Tables,
    uses: Vec<u32>,
}

impl<'a> Trees<'a> {
    fn new(tables: &'a mut Tables, instrs: &[abi::Instr]) -> Trees<'a> {
        let mut uses = vec![0u32; tables.trees.len()];
        for instr in instrs {
            if instr.op == abi::OP_ORIGINAL || instr.op == abi::OP_RESPANNED {
                if let Some(count) = uses.get_mut(instr.handle as usize) {
                    *count += 1;
                }
            }
            if instr.op != abi::OP_ORIGINAL && instr.span != 0 {
                if let Some(count) = uses.get_mut(tree_of_span(instr.span)) {
                    *count += 1;
                }
            }
        }
        Trees { tables, uses }
    }

    fn span(&mut self, handle: u32) -> Result<Span, String> {
        let Some(span) = self.tables.span(handle) else {
            return Err(format!("span handle {handle} out of range"));
        };
        if handle != 0 {
            self.uses[tree_of_span(handle)] -= 1;
        }
        Ok(span)
    }

    /// The tree with handle `handle`, or nothing when there is none.
    fn tree(&mut self, handle: u32) -> Option<TokenTree> {
        let index = handle as usize;
        let Some(Some(tree)) = self.tables.trees.get(index) else {
            return None;
        };
        self.uses[index] -= 1;
        if self.uses[index] != 0 {
            return Some(tree.clone());
        }
        self.tables.trees[index].take()
    }
}

fn bad_handle(handle: u32) -> String {
    format!("tree handle {handle} out of range")
}

/// Builds the stream iteratively: a group's children are collected on an explicit stack
/// until its count is reached.
pub fn rebuild(output: &Output, tables: &mut Tables) -> Result<TokenStream, String> {
    struct Frame {
        trees: Vec<TokenTree>,
        delimiter: Delimiter,
        span: Span,
        expected: usize,
    }
    let mut source = Trees::new(tables, &output.instrs);
    let mut top = Vec::new();
    let mut stack: Vec<Frame> = Vec::new();
    for instr in &output.instrs {
        let mut tree = match instr.op {
            abi::OP_ORIGINAL => match source.tree(instr.handle) {
                Some(tree) => tree,
                None => return Err(bad_handle(instr.handle)),
            },
            abi::OP_RESPANNED => {
                let span = source.span(instr.span)?;
                let Some(mut tree) = source.tree(instr.handle) else {
                    return Err(bad_handle(instr.handle));
                };
                tree.set_span(span);
                tree
            }
            abi::OP_GROUP => {
                let Some(delimiter) = delimiter(instr.detail) else {
                    return Err(format!("unknown delimiter {}", instr.detail));
                };
                let span = source.span(instr.span)?;
                if instr.children != 0 {
                    let expected = instr.children as usize;
                    stack.push(Frame {
                        // No group holds more trees than there are instructions.
                        trees: Vec::with_capacity(expected.min(output.instrs.len())),
                        delimiter,
                        span,
                        expected,
                    });
                    continue;
                }
                let mut group = Group::new(delimiter, TokenStream::new());
                group.set_span(span);
                TokenTree::Group(group)
            }
            abi::OP_PUNCT => {
                let span = source.span(instr.span)?;
                let Some(ch) = char::from_u32(instr.ch).filter(|ch| PUNCT_CHARS.contains(*ch))
                else {
                    return Err(format!("bad punct character {:#x}", instr.ch));
                };
                let spacing = if instr.detail == abi::SPACING_JOINT {
                    Spacing::Joint
                } else {
                    Spacing::Alone
                };
                let mut punct = Punct::new(ch, spacing);
                punct.set_span(span);
                TokenTree::Punct(punct)
            }
            abi::OP_IDENT => {
                let span = source.span(instr.span)?;
                let text = text_of(output, instr)?;
                TokenTree::Ident(ident(text, span))
            }
            abi::OP_LITERAL => {
                let span = source.span(instr.span)?;
                let text = text_of(output, instr)?;
                let Ok(mut literal) = Literal::from_str(text) else {
                    return Err(format!("bad literal {text:?}"));
                };
                literal.set_span(span);
                TokenTree::Literal(literal)
            }
            op => return Err(format!("unknown instruction {op}")),
        };
        // Place the tree, closing every group it completes.
        loop {
            let Some(frame) = stack.last_mut() else {
                top.push(tree);
                break;
            };
            frame.trees.push(tree);
            if frame.trees.len() != frame.expected {
                break;
            }
            let Some(done) = stack.pop() else { break };
            let mut group = Group::new(done.delimiter, done.trees.into_iter().collect());
            group.set_span(done.span);
            tree = TokenTree::Group(group);
        }
    }
    if !stack.is_empty() {
        return Err("instructions end inside a group".to_string());
    }
    Ok(top.into_iter().collect())
}
