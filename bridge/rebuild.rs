//! Carries out the engine's instructions, building the output stream from the trees of the
//! table and the few tokens the engine made itself.
//!
//! An instruction the engine's side got wrong panics here, and the call reports the panic as
//! its internal error; `Punct::new`, `Ident::new` and `Literal::from_str` refuse what is not
//! a token the same way.

use std::str::{from_utf8, FromStr};

use proc_macro::{Group, Ident, Literal, Punct, TokenStream, TokenTree};

use crate::abi;
use crate::flatten::{span_of, Entry};

/// Builds the stream on one stack of trees: every instruction pushes one, and a group first
/// takes its children off the top. The instructions say which use of a tree is its last,
/// which takes the tree out of the table; the others clone it.
/// The tree in a table's slot: moved out on its last use, a clone before. A macro, not a
/// function: cargo builds proc macros unoptimised, and this runs for most instructions.
macro_rules! original {
    ($slot:expr, $detail:expr) => {
        match $detail & abi::TREE_TAKE {
            0 => Option::clone($slot),
            _ => $slot.take(),
        }
        .expect("a tree not taken yet")
    };
}

pub fn rebuild(output: &abi::Output, table: &mut [Entry]) -> TokenStream {
    // SAFETY: the C++ side keeps the output alive and unchanged until it is released.
    let instrs = unsafe { abi::slice(output.instrs, output.count) };
    let text = unsafe { abi::slice(output.text, output.text_len) };
    // Every instruction pushes one tree, so the stack never holds more.
    let mut trees: Vec<TokenTree> = Vec::with_capacity(instrs.len());
    let mut next = 0;
    while next < instrs.len() {
        let instr = &instrs[next];
        next += 1;
        let value = instr.value as usize;
        if instr.op == abi::OP_TREE && instr.detail & abi::TREE_RESPAN == 0 {
            trees.push(original!(&mut table[value].1, instr.detail));
            continue;
        }
        // Read before the tree is taken, which may be this instruction's own.
        let Some(span) = span_of(table, instr.span_tree, instr.span_part) else {
            panic!("no span {} of tree {}", instr.span_part, instr.span_tree);
        };
        let text = || from_utf8(&text[value..value + instr.text_len as usize]).expect("UTF-8");
        let mut tree = match instr.op {
            abi::OP_TREE => original!(&mut table[value].1, instr.detail),
            abi::OP_GROUP => {
                let content = trees.split_off(trees.len() - value);
                let delimiter = abi::DELIMITERS[instr.detail as usize];
                TokenTree::Group(Group::new(delimiter, content.into_iter().collect()))
            }
            abi::OP_PUNCT => {
                let ch = char::from_u32(instr.value).unwrap_or('\0');
                TokenTree::Punct(Punct::new(ch, abi::SPACINGS[instr.detail as usize]))
            }
            abi::OP_IDENT if instr.detail == 0 => TokenTree::Ident(Ident::new(text(), span)),
            abi::OP_IDENT => TokenTree::Ident(Ident::new_raw(text(), span)),
            abi::OP_LITERAL => TokenTree::Literal(Literal::from_str(text()).expect("a literal")),
            op => panic!("unknown instruction {op}"),
        };
        tree.set_span(span);
        trees.push(tree);
    }
    trees.into_iter().collect()
}
