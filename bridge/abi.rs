//! The C interface to the engine, mirroring `host/rustc/abi.h`. The layout that file states
//! for each structure is checked against these at compile time, at the end of this file.

use std::ffi::c_void;
use std::fmt;
use std::mem::{align_of, size_of, MaybeUninit};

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

/// The header whose layout lines the checks below hold these structures to; the C++ compiler
/// holds the header's own structures to the same lines.
const ABI_H: &[u8] = include_bytes!("../host/rustc/abi.h");

/// Where `needle` starts in `haystack`, or `None`.
const fn find(haystack: &[u8], needle: &[u8]) -> Option<usize> {
    let mut start = 0;
    while start + needle.len() <= haystack.len() {
        let mut i = 0;
        while i < needle.len() && haystack[start + i] == needle[i] {
            i += 1;
        }
        if i == needle.len() {
            return Some(start);
        }
        start += 1;
    }
    None
}

/// The bytes that the header's line `<line> <pointers>, <bytes>);` states, where `line` is
/// its start, such as `ZINDLE_ABI_OFFSET(zindle_token, kind,`.
const fn stated(line: &str) -> usize {
    let Some(at) = find(ABI_H, line.as_bytes()) else {
        panic!("a layout that abi.h does not state")
    };
    let mut i = at + line.len();
    let mut numbers = [0usize; 2];
    let mut which = 0;
    while which < 2 {
        match ABI_H[i] {
            b'0'..=b'9' => numbers[which] = numbers[which] * 10 + (ABI_H[i] - b'0') as usize,
            b')' => which = 2,
            b',' => which += 1,
            _ => {}
        }
        i += 1;
    }
    numbers[0] * size_of::<usize>() + numbers[1]
}

/// `offset_of!` as Rust 1.70 can write it.
macro_rules! offset_of {
    ($type:ty, $field:ident) => {{
        let value = MaybeUninit::<$type>::uninit();
        let base = value.as_ptr();
        // SAFETY: only the field's address is taken, inside the value; nothing is read.
        unsafe {
            (std::ptr::addr_of!((*base).$field) as *const u8).offset_from(base as *const u8)
                as usize
        }
    }};
}

macro_rules! check_layout {
    ($type:ty = $name:literal { $($field:ident),* }) => {
        const _: () = {
            assert!(size_of::<$type>() == stated(concat!("ZINDLE_ABI_SIZE(", $name, ",")));
            assert!(align_of::<$type>() == stated(concat!("ZINDLE_ABI_ALIGN(", $name, ",")));
            $(assert!(
                offset_of!($type, $field)
                    == stated(concat!("ZINDLE_ABI_OFFSET(", $name, ", ", stringify!($field), ","))
            );)*
        };
    };
}

check_layout!(Token = "zindle_token" {
    kind, detail, reserved, ch, text_offset, text_len, span, span_open, span_close, origin,
    children
});
check_layout!(FlatStream = "zindle_flat_stream" { tokens, token_count, text, text_len });
check_layout!(Instr = "zindle_instr" {
    op, detail, reserved, ch, handle, span, text_offset, text_len, children
});
check_layout!(TextSink = "zindle_text_sink" { ctx, write });
check_layout!(StreamSink = "zindle_stream_sink" { ctx, write });
check_layout!(OutputSink = "zindle_output_sink" { ctx, write });
check_layout!(HostCallbacks = "zindle_host_callbacks" {
    ctx, make_ident, make_literal, make_string_literal, parse_stream, env_var, ident_text
});
