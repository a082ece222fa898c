//! The C interface to the engine, taken from `hosts/rustc/abi.h`, which says what each field
//! and constant means. The constants get their values from the header, and each structure is
//! held, at compile time, to the layout that the header states for it and that the C++
//! compiler holds the header's own structures to.

use std::ffi::c_void;
use std::fmt;
use std::mem::{align_of, size_of, MaybeUninit};

use proc_macro::Delimiter::{self, Brace, Bracket, Parenthesis};
use proc_macro::Spacing;

// `stated!`: the header's constants and layout lines, which the build script reads.
include!(concat!(env!("OUT_DIR"), "/abi_facts.rs"));

pub const NO_HANDLE: u32 = u32::MAX;

/// Defines the header's constant `ZINDLE_<NAME>` as `NAME`, with the header's value.
macro_rules! constants {
    ($($type:ty: $($name:ident)*;)*) => {$($(
        pub const $name: $type = stated!(constant $name) as $type;
    )*)*};
}

constants! {
    u8: KIND_GROUP KIND_IDENT KIND_PUNCT KIND_LITERAL SPACING_ALONE SPACING_JOINT;
    u8: DELIM_PARENTHESIS DELIM_BRACE DELIM_BRACKET DELIM_NONE;
    u8: OP_TREE OP_GROUP OP_PUNCT OP_IDENT OP_LITERAL TREE_TAKE TREE_RESPAN;
    u8: SPAN_WHOLE SPAN_OPEN SPAN_CLOSE;
    u8: HOST_MAKE_IDENT HOST_MAKE_LITERAL HOST_MAKE_STRING HOST_PARSE HOST_ENV_VAR HOST_IDENT_TEXT;
    i32: UNCHANGED CHANGED;
}

/// The delimiters and spacings by their codes, which the header must give in this order,
/// that of their declarations.
pub const DELIMITERS: [Delimiter; 4] = [Parenthesis, Brace, Bracket, Delimiter::None];
pub const SPACINGS: [Spacing; 2] = [Spacing::Alone, Spacing::Joint];
const DELIMITER_CODES: [u8; 4] = [DELIM_PARENTHESIS, DELIM_BRACE, DELIM_BRACKET, DELIM_NONE];
const _: () = assert!(Delimiter::None as u8 == 3 && Bracket as u8 == 2 && Brace as u8 == 1);
const _: () = assert!(matches!(
    (DELIMITER_CODES, SPACING_ALONE, SPACING_JOINT),
    ([0, 1, 2, 3], 0, 1)
));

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

/// Defines each structure of the header, with the header's name first, and checks its size,
/// alignment and field offsets against the header's `ZINDLE_ABI_*` lines.
macro_rules! structures {
    ($($(#[$attr:meta])* $name:ident struct $type:ident { $($field:ident: $field_type:ty),* })*) => {$(
        #[repr(C)]
        $(#[$attr])*
        pub struct $type { $(pub $field: $field_type),* }
        const _: () = {
            assert!(size_of::<$type>() == stated!(size $name));
            assert!(align_of::<$type>() == stated!(align $name));
            $(assert!(offset_of!($type, $field) == stated!(offset $name $field));)*
        };
    )*};
}

structures! {
    #[derive(Default)]
    zindle_token struct Token { kind: u8, detail: u8, reserved: u16, value: u32, text_len: u32 }
    zindle_flat_stream struct FlatStream {
        tokens: *const Token, token_count: usize, token_stride: usize, text: *const u8,
        text_len: usize, first_tree: u32
    }
    zindle_instr struct Instr {
        op: u8, detail: u8, span_part: u8, reserved: u8, value: u32, text_len: u32, span_tree: u32
    }
    zindle_output struct Output {
        instrs: *const Instr, count: usize, text: *const u8, text_len: usize, owner: *mut c_void
    }
    zindle_host_request struct Request {
        text: *const u8, text_len: usize, tree: u32, op: u8, span_part: u8, reserved: u16
    }
    zindle_sink struct Sink {
        ctx: *mut c_void,
        text: unsafe extern "C" fn(ctx: *mut c_void, data: *const u8, len: usize),
        stream: unsafe extern "C" fn(ctx: *mut c_void, stream: *const FlatStream)
    }
    zindle_host struct Host {
        ctx: *mut c_void,
        call: unsafe extern "C" fn(*mut c_void, *const Request, *const Sink) -> u32
    }
}

extern "C" {
    pub fn zindle_rustc_expand(flat: *const FlatStream, host: *const Host, out: *mut Output)
        -> i32;
    pub fn zindle_rustc_internal_error(message: *const u8, len: usize, out: *mut Output);
    pub fn zindle_rustc_release(out: *mut Output);
}

/// A borrowed range from the other side, as a slice (null is fine when empty).
///
/// # Safety
/// `data` must point at `len` readable values that outlive the returned slice.
pub unsafe fn slice<'a, T>(data: *const T, len: usize) -> &'a [T] {
    if len == 0 || data.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(data, len)
    }
}

/// The output stays the C++ side's until it is released, which dropping it does.
impl Drop for Output {
    fn drop(&mut self) {
        // SAFETY: the output is empty or as the C++ side wrote it.
        unsafe { zindle_rustc_release(self) }
    }
}

/// Writes into the sink, which copies what it is given.
impl fmt::Write for &Sink {
    fn write_str(&mut self, text: &str) -> fmt::Result {
        // SAFETY: the C++ side hands out sinks that are valid for the callback they come with.
        unsafe { (self.text)(self.ctx, text.as_ptr(), text.len()) };
        Ok(())
    }
}
