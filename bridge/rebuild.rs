//! Carries out the engine's instructions, building the output stream from the trees the
//! compiler gave and the few tokens the engine made itself.

use std::str::FromStr;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, TokenStream, TokenTree};

use crate::abi;
use crate::flatten::Tables;

/// The punctuation characters `Punct::new` accepts; anything else would panic there.
const PUNCT_CHARS: &str = "=<>!~+-*/%^&|@.,;:#$?'";

pub struct Output {
    pub instrs: Vec<abi::Instr>,
    pub text: Vec<u8>,
}

fn delimiter(code: u8) -> Result<Delimiter, String> {
    match code {
        abi::DELIM_PARENTHESIS => Ok(Delimiter::Parenthesis),
        abi::DELIM_BRACE => Ok(Delimiter::Brace),
        abi::DELIM_BRACKET => Ok(Delimiter::Bracket),
        abi::DELIM_NONE => Ok(Delimiter::None),
        _ => Err(format!("unknown delimiter {code}")),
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

fn leaf(output: &Output, instr: &abi::Instr, tables: &Tables) -> Result<TokenTree, String> {
    let span = tables.span(instr.span)?;
    let mut tree = match instr.op {
        abi::OP_ORIGINAL => return Ok(tables.tree(instr.handle)?.clone()),
        abi::OP_RESPANNED => tables.tree(instr.handle)?.clone(),
        abi::OP_PUNCT => {
            let ch = char::from_u32(instr.ch)
                .filter(|ch| PUNCT_CHARS.contains(*ch))
                .ok_or_else(|| format!("bad punct character {:#x}", instr.ch))?;
            let spacing = if instr.detail == abi::SPACING_JOINT {
                Spacing::Joint
            } else {
                Spacing::Alone
            };
            TokenTree::Punct(Punct::new(ch, spacing))
        }
        abi::OP_IDENT => {
            let text = text_of(output, instr)?;
            let ident = match text.strip_prefix("r#") {
                Some(raw) => Ident::new_raw(raw, span),
                None => Ident::new(text, span),
            };
            TokenTree::Ident(ident)
        }
        abi::OP_LITERAL => {
            let text = text_of(output, instr)?;
            let literal = Literal::from_str(text).map_err(|_| format!("bad literal {text:?}"))?;
            TokenTree::Literal(literal)
        }
        op => return Err(format!("unknown instruction {op}")),
    };
    tree.set_span(span);
    Ok(tree)
}

/// Builds the stream iteratively: a group's children are collected on an explicit stack
/// until its count is reached.
pub fn rebuild(output: &Output, tables: &Tables) -> Result<TokenStream, String> {
    struct Frame {
        trees: Vec<TokenTree>,
        group: Option<(Delimiter, u32, usize)>,
    }
    let mut stack = vec![Frame {
        trees: Vec::new(),
        group: None,
    }];
    for instr in &output.instrs {
        let tree = if instr.op == abi::OP_GROUP {
            let delimiter = delimiter(instr.detail)?;
            if instr.children != 0 {
                let group = Some((delimiter, instr.span, instr.children as usize));
                stack.push(Frame {
                    trees: Vec::new(),
                    group,
                });
                continue;
            }
            let mut group = Group::new(delimiter, TokenStream::new());
            group.set_span(tables.span(instr.span)?);
            TokenTree::Group(group)
        } else {
            leaf(output, instr, tables)?
        };
        stack
            .last_mut()
            .expect("the top level is open")
            .trees
            .push(tree);
        while let Some(Frame {
            trees,
            group: Some((delimiter, span, expected)),
        }) = stack.last()
        {
            if trees.len() != *expected {
                break;
            }
            let (delimiter, span) = (*delimiter, *span);
            let done = stack.pop().expect("checked above");
            let mut group = Group::new(delimiter, done.trees.into_iter().collect());
            group.set_span(tables.span(span)?);
            stack
                .last_mut()
                .expect("the top level is open")
                .trees
                .push(TokenTree::Group(group));
        }
    }
    if stack.len() != 1 {
        return Err("instructions end inside a group".to_string());
    }
    Ok(stack
        .pop()
        .expect("the top level is open")
        .trees
        .into_iter()
        .collect())
}
