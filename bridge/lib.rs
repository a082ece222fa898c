//! Token joining for Rust macros: inside `zindle!`, `item!` and `expr!`, a join group such
//! as `[< get_ $name >]` becomes one identifier, lifetime or literal, and documentation
//! attributes given in pieces become one string.
//!
//! ```
//! use zindle::zindle;
//!
//! macro_rules! getter {
//!     ($field:ident: $ty:ty) => {
//!         zindle! {
//!             struct Config { $field: $ty }
//!             impl Config {
//!                 fn [< get_ $field >](&self) -> &$ty { &self.$field }
//!             }
//!         }
//!     };
//! }
//!
//! getter!(retries: u32);
//! assert_eq!(*Config { retries: 3 }.get_retries(), 3);
//! ```
//!
//! The three macros behave identically; the names only say where a call stands.
//!
//! This crate is the bridge between the compiler and the engine, which is C++: it hands the
//! engine the compiler's tokens and carries out its answer. Nothing here decides what the
//! macros do.
#![cfg_attr(
    any(zindle_tracked_env = "env_var", zindle_tracked_env = "tracked_env"),
    feature(proc_macro_tracked_env)
)]

extern crate proc_macro;

mod abi;
mod flatten;
mod host;
mod rebuild;

use std::ffi::c_void;
use std::panic::{catch_unwind, AssertUnwindSafe};

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

/// Joins tokens anywhere in its input; usable wherever a macro call is.
#[proc_macro]
pub fn zindle(input: TokenStream) -> TokenStream {
    expand(input)
}

/// The same as [`zindle!`], named for calls that produce items.
#[proc_macro]
pub fn item(input: TokenStream) -> TokenStream {
    expand(input)
}

/// The same as [`zindle!`], named for calls that produce an expression.
#[proc_macro]
pub fn expr(input: TokenStream) -> TokenStream {
    expand(input)
}

fn expand(input: TokenStream) -> TokenStream {
    match catch_unwind(AssertUnwindSafe(|| run_engine(&input))) {
        Ok(Ok(Some(output))) => output,
        Ok(Ok(None)) => input,
        Ok(Err(message)) => internal_error(&message),
        Err(payload) => internal_error(&panic_message(payload.as_ref())),
    }
}

/// The engine's result: `None` when it changed nothing, so the input goes back as received.
fn run_engine(input: &TokenStream) -> Result<Option<TokenStream>, String> {
    let mut state = host::HostState {
        tables: flatten::Tables::new(),
        lost_compiler: false,
    };
    let flat = flatten::flatten(input.clone(), &mut state.tables)?;
    let mut output = rebuild::Output {
        instrs: Vec::new(),
        text: Vec::new(),
    };
    let mut failure = Vec::<u8>::new();

    let view = flat.view();
    let callbacks = host::callbacks(&mut state);
    let output_sink = abi::OutputSink {
        ctx: &mut output as *mut rebuild::Output as *mut c_void,
        write: take_output,
    };
    let failure_sink = abi::TextSink {
        ctx: &mut failure as *mut Vec<u8> as *mut c_void,
        write: take_text,
    };
    // SAFETY: every pointer refers to a local that outlives the call, and none of them is
    // used on this side until it returns.
    let status =
        unsafe { abi::zindle_rustc_expand(&view, &callbacks, &output_sink, &failure_sink) };

    if state.lost_compiler {
        return Err("a host operation ran outside the compiler's macro call".to_string());
    }
    match status {
        abi::UNCHANGED => Ok(None),
        abi::CHANGED => rebuild::rebuild(&output, &state.tables).map(Some),
        abi::FAILED => Err(String::from_utf8_lossy(&failure).into_owned()),
        other => Err(format!("unknown status {other}")),
    }
}

unsafe extern "C" fn take_output(
    ctx: *mut c_void,
    instrs: *const abi::Instr,
    count: usize,
    text: *const u8,
    text_len: usize,
) {
    let _ = catch_unwind(AssertUnwindSafe(|| {
        let output = &mut *(ctx as *mut rebuild::Output);
        output.instrs.extend_from_slice(abi::slice(instrs, count));
        output.text.extend_from_slice(abi::slice(text, text_len));
    }));
}

unsafe extern "C" fn take_text(ctx: *mut c_void, data: *const u8, len: usize) {
    let _ = catch_unwind(AssertUnwindSafe(|| {
        (*(ctx as *mut Vec<u8>)).extend_from_slice(abi::slice(data, len));
    }));
}

fn panic_message(payload: &(dyn std::any::Any + Send)) -> String {
    if let Some(text) = payload.downcast_ref::<&str>() {
        format!("panic: {text}")
    } else if let Some(text) = payload.downcast_ref::<String>() {
        format!("panic: {text}")
    } else {
        "panic".to_string()
    }
}

/// `compile_error! { "zindle: internal error: ..." }` at the call site.
fn internal_error(detail: &str) -> TokenStream {
    let span = Span::call_site();
    let message = format!("zindle: internal error: {detail}");
    let mut bang = Punct::new('!', Spacing::Alone);
    bang.set_span(span);
    let mut literal = Literal::string(&message);
    literal.set_span(span);
    let mut body = Group::new(Delimiter::Brace, TokenTree::Literal(literal).into());
    body.set_span(span);
    [
        TokenTree::Ident(Ident::new("compile_error", span)),
        TokenTree::Punct(bang),
        TokenTree::Group(body),
    ]
    .into_iter()
    .collect()
}
