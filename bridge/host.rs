//! The host operations the engine calls back into: each one uses `proc_macro` itself, and
//! none lets a panic reach the C++ frames above it.

use std::ffi::c_void;
use std::panic::catch_unwind;
use std::str::FromStr;

use proc_macro::{Ident, Literal, TokenStream, TokenTree};

use crate::abi;
use crate::catching;
use crate::flatten::{flatten, Tables};

/// What the callbacks share during one call.
pub struct HostState {
    pub tables: Tables,
    /// Why the call's result cannot be trusted: a callback that panicked, or one that ran
    /// where the compiler's token interface does not answer.
    pub failure: Option<String>,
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

/// Runs `operation` on the tables behind `ctx`; `None`, or text that is not UTF-8, is a
/// refusal. A panic is a refusal too, and is recorded as the call's failure.
///
/// # Safety
/// `ctx` must be the pointer made by `callbacks`, with its state alive and not otherwise
/// borrowed during the call.
unsafe fn guarded<T>(
    ctx: *mut c_void,
    name: &str,
    refused: T,
    operation: impl FnOnce(&mut Tables) -> Option<T>,
) -> T {
    let HostState { tables, failure } = &mut *(ctx as *mut HostState);
    if !proc_macro::is_available() {
        failure.get_or_insert_with(|| {
            format!("the host operation {name} ran outside the compiler's macro call")
        });
        return refused;
    }
    catching(failure, name, || operation(tables))
        .flatten()
        .unwrap_or(refused)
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
    guarded(ctx, "make_ident", abi::NO_HANDLE, |tables| {
        let (text, span) = (text?, tables.span(span)?);
        // `Ident::new` itself, which refuses "r#" as the native host does: a joined text is
        // never raw, even when a variable's value begins with "r#". It refuses by panicking.
        let ident = catch_unwind(|| Ident::new(text, span)).ok()?;
        abi::write_display(display, &ident);
        tables.add_tree(TokenTree::Ident(ident))
    })
}

unsafe extern "C" fn make_literal(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    display: *const abi::TextSink,
) -> u32 {
    let text = text(data, len);
    guarded(ctx, "make_literal", abi::NO_HANDLE, |tables| {
        let literal = Literal::from_str(text?).ok()?;
        abi::write_display(display, &literal);
        tables.add_tree(TokenTree::Literal(literal))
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
    guarded(ctx, "make_string_literal", abi::NO_HANDLE, |tables| {
        let mut literal = Literal::string(value?);
        literal.set_span(tables.span(span)?);
        abi::write_display(display, &literal);
        tables.add_tree(TokenTree::Literal(literal))
    })
}

unsafe extern "C" fn parse_stream(
    ctx: *mut c_void,
    data: *const u8,
    len: usize,
    out: *const abi::StreamSink,
) -> u8 {
    let text = text(data, len);
    guarded(ctx, "parse_stream", 0, |tables| {
        let stream = TokenStream::from_str(text?).ok()?;
        let flat = flatten(stream, tables).ok()?;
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
    guarded(ctx, "env_var", 0, |_| {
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
    guarded(ctx, "ident_text", 0, |tables| {
        match tables.trees.get(origin as usize) {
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
