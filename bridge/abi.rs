//! The C interface to the engine, mirroring `host/rustc/abi.h`; the two change together.

use std::ffi::c_void;
use std::fmt;

/// Handle value meaning "no tree": a refusal by the compiler.
pub const NO_HANDLE: u32 = u32::MAX;

pub const KIND_GROUP: u8 = 0;
pub const KIND_IDENT: u8 = 1;
pub const KIND_PUNCT: u8 = 2;
pub const KIND_LITERAL: u8 = 3;

pub const DELIM_PARENTHESIS: u8 = 0;
pub const DELIM_BRACE: u8 = 1;
pub const DELIM_BRACKET: u8 = 2;
pub const DELIM_NONE: u8 = 3;

pub const SPACING_ALONE: u8 = 0;
pub const SPACING_JOINT: u8 = 1;

/// One token of a flattened stream, depth first; a group is followed by `children` entries
/// that are its direct children. An identifier comes without its text, which the engine
/// asks for through `ident_text` when it reads it.
#[repr(C)]
#[derive(Clone, Copy, Default)]
pub struct Token {
    pub kind: u8,
    pub detail: u8,
    pub reserved: u16,
    pub ch: u32,
    pub text_offset: u32,
    pub text_len: u32,
    pub span: u32,
    pub span_open: u32,
    pub span_close: u32,
    pub origin: u32,
    pub children: u32,
}

#[repr(C)]
pub struct FlatStream {
    pub tokens: *const Token,
    pub token_count: usize,
    pub text: *const u8,
    pub text_len: usize,
}

pub const OP_ORIGINAL: u8 = 0;
pub const OP_RESPANNED: u8 = 1;
pub const OP_GROUP: u8 = 2;
pub const OP_PUNCT: u8 = 3;
pub const OP_IDENT: u8 = 4;
pub const OP_LITERAL: u8 = 5;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct Instr {
    pub op: u8,
    pub detail: u8,
    pub reserved: u16,
    pub ch: u32,
    pub handle: u32,
    pub span: u32,
    pub text_offset: u32,
    pub text_len: u32,
    pub children: u32,
}

#[repr(C)]
pub struct TextSink {
    pub ctx: *mut c_void,
    pub write: unsafe extern "C" fn(ctx: *mut c_void, data: *const u8, len: usize),
}

#[repr(C)]
pub struct StreamSink {
    pub ctx: *mut c_void,
    pub write: unsafe extern "C" fn(ctx: *mut c_void, stream: *const FlatStream),
}

#[repr(C)]
pub struct OutputSink {
    pub ctx: *mut c_void,
    pub write: unsafe extern "C" fn(
        ctx: *mut c_void,
        instrs: *const Instr,
        count: usize,
        text: *const u8,
        text_len: usize,
    ),
}

#[repr(C)]
pub struct HostCallbacks {
    pub ctx: *mut c_void,
    pub make_ident: unsafe extern "C" fn(
        ctx: *mut c_void,
        text: *const u8,
        len: usize,
        span: u32,
        display: *const TextSink,
    ) -> u32,
    pub make_literal: unsafe extern "C" fn(
        ctx: *mut c_void,
        text: *const u8,
        len: usize,
        display: *const TextSink,
    ) -> u32,
    pub make_string_literal: unsafe extern "C" fn(
        ctx: *mut c_void,
        value: *const u8,
        len: usize,
        span: u32,
        display: *const TextSink,
    ) -> u32,
    pub parse_stream: unsafe extern "C" fn(
        ctx: *mut c_void,
        text: *const u8,
        len: usize,
        out: *const StreamSink,
    ) -> u8,
    pub env_var: unsafe extern "C" fn(
        ctx: *mut c_void,
        name: *const u8,
        len: usize,
        value: *const TextSink,
    ) -> u8,
    pub ident_text:
        unsafe extern "C" fn(ctx: *mut c_void, origin: u32, display: *const TextSink) -> u8,
}

pub const UNCHANGED: i32 = 0;
pub const CHANGED: i32 = 1;
pub const FAILED: i32 = 2;

extern "C" {
    /// Runs the macro body; never unwinds.
    pub fn zindle_rustc_expand(
        input: *const FlatStream,
        host: *const HostCallbacks,
        output: *const OutputSink,
        failure: *const TextSink,
    ) -> i32;
}

/// A borrowed byte range from the other side, as a slice (null is fine when empty).
///
/// # Safety
/// `data` must point at `len` readable bytes that outlive the returned slice.
pub unsafe fn slice<'a, T>(data: *const T, len: usize) -> &'a [T] {
    if len == 0 || data.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(data, len)
    }
}

/// Writes `text` into a sink owned by the C++ side.
///
/// # Safety
/// `sink` must be null or a valid sink for the duration of the call.
pub unsafe fn write_text(sink: *const TextSink, text: &str) {
    if let Some(sink) = sink.as_ref() {
        (sink.write)(sink.ctx, text.as_ptr(), text.len());
    }
}

/// Writes the display text of `value` into a sink owned by the C++ side, piece by piece,
/// with no string in between.
///
/// # Safety
/// `sink` must be null or a valid sink for the duration of the call.
pub unsafe fn write_display(sink: *const TextSink, value: &dyn fmt::Display) {
    struct Pieces<'a>(&'a TextSink);
    impl fmt::Write for Pieces<'_> {
        fn write_str(&mut self, text: &str) -> fmt::Result {
            // SAFETY: the sink is valid for the call, as the caller of `write_display` promised.
            unsafe { (self.0.write)(self.0.ctx, text.as_ptr(), text.len()) };
            Ok(())
        }
    }
    if let Some(sink) = sink.as_ref() {
        let _ = fmt::write(&mut Pieces(sink), format_args!("{value}"));
    }
}
