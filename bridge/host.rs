//! The host operations the engine calls back into: each one uses `proc_macro` itself, and
//! none lets a panic reach the C++ frames above it.

use std::ffi::c_void;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::str::FromStr;

use proc_macro::{Ident, Literal, TokenStream, TokenTree};

use crate::abi;
use crate::flatten::{flatten, Tables};

/// What the callbacks share during one call.
pub struct HostState {
    pub tables: Tables,
    /// Set when a callback ran where the compiler's token interface does not answer; the
    /// call's result cannot be trusted then.
    pub lost_compiler: bool,
}

pub fn callbacks(state: &mut HostState) -> abi::HostCallbacks {
    abi::HostCallbacks {
        ctx: state as *mut HostState as *mut c_void,
        make_ident,
        make_literal,
        make_string_literal,
        parse_stream,
        env_var,
        ident_text,
    }
}

/// Runs `operation` on the state behind `ctx`; a panic, or text that is not UTF-8, is a
/// refusal.
///
/// # Safety
/// `ctx` must be the pointer made by `callbacks`, with its state alive and not otherwise
/// borrowed during the call.
unsafe fn guarded<T>(
    ctx: *mut c_void,
    refused: T,
    operation: impl FnOnce(&mut HostState) -> Option<T>,
) -> T {
    let state = &mut *(ctx as *mut HostState);
    if !proc_macro::is_available() {
        state.lost_compiler = true;
        return refused;
    }
    match catch_unwind(AssertUnwindSafe(|| operation(state))) {
        Ok(Some(value)) => value,
        _ => refused,
    }
}

/// # Safety
/// `data` must point at `len` readable bytes.
unsafe fn text<'a>(data: *const u8, len: usize) -> Option<&'a str> {
    std::str::from_utf8(abi::slice(data, len)).ok()
}

unsafe extern "C" fn make_ident(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    span: u32,
    display: *const abi::TextSink,
) -> u32 {
    let text = text(data, len);
    guarded(ctx, abi::NO_HANDLE, |state| {
        // `Ident::new` itself, which refuses "r#" as the native host does: a joined text is
        // never raw, even when a variable's value begins with "r#".
        let ident = Ident::new(text?, state.tables.span(span)?);
        abi::write_display(display, &ident);
        state.tables.add_tree(TokenTree::Ident(ident))
    })
}

unsafe extern "C" fn make_literal(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    display: *const abi::TextSink,
) -> u32 {
    let text = text(data, len);
    guarded(ctx, abi::NO_HANDLE, |state| {
        let literal = Literal::from_str(text?).ok()?;
        abi::write_display(display, &literal);
        state.tables.add_tree(TokenTree::Literal(literal))
    })
}

unsafe extern "C" fn make_string_literal(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    span: u32,
    display: *const abi::TextSink,
) -> u32 {
    let value = text(data, len);
    guarded(ctx, abi::NO_HANDLE, |state| {
        let mut literal = Literal::string(value?);
        literal.set_span(state.tables.span(span)?);
        abi::write_display(display, &literal);
        state.tables.add_tree(TokenTree::Literal(literal))
    })
}

unsafe extern "C" fn parse_stream(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    out: *const abi::StreamSink,
) -> u8 {
    let text = text(data, len);
    guarded(ctx, 0, |state| {
        let stream = TokenStream::from_str(text?).ok()?;
        let flat = flatten(stream, &mut state.tables).ok()?;
        let sink = out.as_ref()?;
        (sink.write)(sink.ctx, &flat.view());
        Some(1)
    })
}

unsafe extern "C" fn env_var(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    value: *const abi::TextSink,
) -> u8 {
    let name = text(data, len);
    guarded(ctx, 0, |_| {
        let found = read_env(name?)?;
        abi::write_text(value, &found);
        Some(1)
    })
}

unsafe extern "C" fn ident_text(
    ctx: *mut c_void,
    origin: u32,
    display: *const abi::TextSink,
) -> u8 {
    guarded(ctx, 0, |state| {
        match state.tables.trees.get(origin as usize) {
            Some(Some(TokenTree::Ident(ident))) => {
                abi::write_display(display, &ident);
                Some(1)
            }
            _ => None,
        }
    })
}

// Nightly compilers record the variable as an input of the build, so cargo reruns the
// compiler when it changes.
#[cfg(zindle_tracked_env = "env_var")]
fn read_env(name: &str) -> Option<String> {
    proc_macro::tracked::env_var(name).ok()
}

#[cfg(zindle_tracked_env = "tracked_env")]
fn read_env(name: &str) -> Option<String> {
    proc_macro::tracked_env::var(name).ok()
}

#[cfg(not(any(zindle_tracked_env = "env_var", zindle_tracked_env = "tracked_env")))]
fn read_env(name: &str) -> Option<String> {
    std::env::var(name).ok()
}
