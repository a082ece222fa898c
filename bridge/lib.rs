//! Token joining for Rust macros: inside [`zindle!`], [`item!`] and [`expr!`], a join group
//! such as `[< get_ $name >]` becomes one identifier, lifetime or literal, and an attribute
//! value written in pieces, such as `#[doc = "Returns " $name "."]`, becomes one string.
//!
//! ```
//! use zindle::zindle;
//!
//! macro_rules! getter {
//!     ($field:ident: $ty:ty) => {
//!         zindle! {
//!             struct Config { $field: $ty }
//!             impl Config {
//!                 #[doc = "Returns `" $field "`."]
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
//! # What the macros do
//!
//! Anywhere in their input, at any depth:
//!
//! - A **join group** `[< ... >]` is replaced by one token joined from its pieces:
//!   identifiers, `_`, literals, the `'` of a lifetime and `env!("VAR")` look-ups, each of
//!   them optionally converted by the case modifiers `:lower`, `:upper`, `:snake` and
//!   `:camel`. Pieces may come from `macro_rules!` fragments.
//! - A name-value **attribute** after `#` or `#!` whose value has two or more pieces gets
//!   one string literal, also inside attribute lists such as `cfg_attr(...)`.
//! - **Invisible groups**, which `macro_rules!` wraps around the fragments it substitutes,
//!   are removed where they would stop the compiler: `$p::CONST` works for a `$p:path`.
//! - Everything else passes through unchanged, with its spans and so its hygiene. A call
//!   that changes nothing returns its input as it was.
//!
//! [`zindle!`] shows each of these with examples and lists the errors.
//!
//! The three macros behave identically; the names only say where a call stands:
//! [`item!`] for items, [`expr!`] for an expression, [`zindle!`] anywhere, types and
//! patterns included.
//!
//! # Environment variables and rebuilds
//!
//! A piece `env!("VAR")` reads `VAR` from the compiler's environment while the macro
//! expands. On stable Rust the compiler does not learn that a macro read a variable, so
//! cargo does not rebuild a crate when only the variable changed. A crate whose names
//! depend on a variable should say so in its build script (`build.rs` beside `Cargo.toml`,
//! which cargo runs before compiling the crate):
//!
//! ```ignore
//! // build.rs
//! fn main() {
//!     println!("cargo:rerun-if-env-changed=VAR");
//! }
//! ```
//!
//! On a nightly compiler zindle tells the compiler itself about every variable it reads,
//! and cargo rebuilds when one of them changes; the build script is then not needed.
//!
//! # How it is built
//!
//! This crate is the bridge between the compiler and the engine, which is C++: it hands the
//! engine the compiler's tokens and carries out its answer. Nothing here decides what the
//! macros do. Building it needs a C++20 compiler (g++ 10 or clang 13 and later), found
//! through `CXX` or as `c++`.
#![cfg_attr(
    any(zindle_tracked_env = "env_var", zindle_tracked_env = "tracked_env"),
    feature(proc_macro_tracked_env)
)]

extern crate proc_macro;

mod abi;
mod flatten;
mod rebuild;

use std::any::Any;
use std::ffi::c_void;
use std::fmt::Write;
use std::mem::ManuallyDrop;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::str::{from_utf8, FromStr};

use proc_macro::{Ident, Literal, TokenStream, TokenTree};

use abi::{Request, Sink};
use flatten::{flatten, span_of, Entry, Table};
use rebuild::rebuild;

/// Joins tokens anywhere in its input; usable wherever a macro call is.
///
/// The input comes back with every join group `[< ... >]` replaced by the token joined
/// from its pieces, every attribute value written in pieces joined into one string, and
/// the invisible groups around simple fragments removed. Everything else is returned
/// unchanged, in order, with its own spans.
///
/// # Join groups
///
/// A join group is a bracket group that begins with `<` and ends with `>`, with at least
/// one token between them and no other `>`. Its pieces are joined with nothing between
/// them:
///
/// | Piece | Its text |
/// |---|---|
/// | an identifier, `get_` | as written; a raw identifier `r#loop` gives `loop` |
/// | `_` | `_` |
/// | a literal, `"data-store"`, `'\u{41}'`, `1u8` | see [Literal pieces](#literal-pieces) |
/// | `env!("VAR")` | the value of `VAR`; see [Environment variables](#environment-variables) |
/// | `'`, the apostrophe of a lifetime | makes the result a lifetime; at most one |
/// | `:lower`, `:upper`, `:snake`, `:camel` after a piece | converts that piece; see [Case modifiers](#case-modifiers) |
///
/// The group becomes a **lifetime** when a `'` is among its pieces (the apostrophe goes
/// in front of the joined text), else a **literal** when the joined text begins with a
/// digit, else an **identifier**. The text must be a valid token of that kind, else the
/// call fails with an error ([Errors](#errors)).
///
/// ```
/// use zindle::zindle;
///
/// zindle! {
///     fn [< get_ answer >]() -> u32 { 42 }          // `get_answer`
///     const [< MAX _ LEN >]: usize = 8;             // `MAX_LEN`
///     struct [< Point 3 d >] { x: i32 }            // `Point3d`
/// }
///
/// assert_eq!(get_answer(), 42);
/// assert_eq!(MAX_LEN, 8);
/// assert_eq!(Point3d { x: 1 }.x, 1);
/// ```
///
/// Join groups work in every position: items, expressions, types and patterns.
///
/// ```
/// use zindle::zindle;
///
/// let value_1 = 7;
/// let typed: zindle!([< u 32 >]) = zindle!([< value_ 1 >]);
/// assert_eq!(typed, 7u32);
/// ```
///
/// ## Pieces from `macro_rules!` fragments
///
/// The usual way to use zindle: a `macro_rules!` macro passes its fragments to `zindle!`.
/// Identifier (`$x:ident`), lifetime (`$l:lifetime`) and literal (`$v:literal`) fragments
/// are pieces like the tokens written in place.
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! take {
///     ($kind:ident, $l:lifetime, $n:literal) => {
///         zindle! {
///             // `take_2_words`, with the lifetime passed in.
///             fn [< take_ $n _ $kind s >]<$l>(items: &$l [&$l str]) -> &$l [&$l str] {
///                 &items[..$n]
///             }
///             // `WordView<'a_view>`: the lifetime piece makes a lifetime.
///             struct [< $kind:camel View >]<[< $l _view >]>(&[< $l _view >] str);
///             // `WORD_LIMIT`.
///             const [< $kind:upper _LIMIT >]: usize = $n;
///         }
///     };
/// }
///
/// take!(word, 'a, 2);
/// assert_eq!(take_2_words(&["a", "b", "c"]), ["a", "b"]);
/// assert_eq!(WordView("text").0, "text");
/// assert_eq!(WORD_LIMIT, 2);
/// ```
///
/// ## Literal pieces
///
/// A string or character literal gives its content without the quotes, a raw string (with
/// no `#`) its content too, and a number its text as written, suffix included. A `-` in
/// a literal piece becomes `_`, and a character written as `'\u{...}'` gives that
/// character.
///
/// ```
/// use zindle::zindle;
///
/// zindle! {
///     let [< '\u{61}' bc >] = 1;        // `abc`
///     let [< "data-store" >] = 2;       // `data_store`
///     let [< r"raw" _name >] = 3;       // `raw_name`
///     let [< 'x' _ 1u8 _ 0xff >] = 4;   // `x_1u8_0xff`
/// }
///
/// assert_eq!([abc, data_store, raw_name, x_1u8_0xff], [1, 2, 3, 4]);
/// ```
///
/// Byte literals (`b'x'`, `b"x"`, `br"x"`), floating-point numbers, raw strings with `#`
/// and literals with any other escape are refused with "unsupported literal".
///
/// ## Literals, lifetimes and raw identifiers
///
/// A joined text that begins with a digit becomes a literal, and a `'` anywhere among the
/// pieces makes a lifetime. A raw identifier piece is its name without `r#`, so keywords
/// can be pieces.
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! one {
///     ($bits:literal) => { zindle!([< 1 u $bits >]) };
/// }
///
/// let byte = zindle!([< 1 u8 >]); // the literal `1u8`
/// let _: u8 = byte;
/// let _: u16 = one!(16);          // the literal `1u16`
///
/// zindle! {
///     // The lifetime `'ab`.
///     fn first<[< 'a b >]>(items: &[&'ab str]) -> &'ab str { items[0] }
///     let [< r#loop _count >] = 3; // `loop_count`
/// }
///
/// assert_eq!(first(&["x", "y"]), "x");
/// assert_eq!(loop_count, 3);
/// ```
///
/// ## Case modifiers
///
/// A modifier converts the piece right before it, or the result of the modifier before
/// it: modifiers chain from left to right. Pieces further back are not touched, so
/// `[< foo Bar:snake >]` is `foobar`.
///
/// | Modifier | Conversion | Example | Result |
/// |---|---|---|---|
/// | `:lower` | lower case | `[< get_ Value:lower >]` | `get_value` |
/// | `:upper` | upper case | `[< max_ len:upper >]` | `max_LEN` |
/// | `:snake` | `_` before each upper-case letter that does not start the piece or follow `_`, then lower case | `[< FooBar:snake >]`, `[< IOError:snake >]` | `foo_bar`, `i_o_error` |
/// | `:camel` | `_` dropped; the first character and each one after `_` upper case, each one after an upper-case letter lower case | `[< foo_bar:camel >]`, `[< IOError:camel >]` | `FooBar`, `Ioerror` |
///
/// The conversions use Unicode's full case mapping, so `[< Straße:upper >]` is `STRASSE`.
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! flag {
///     ($name:ident) => {
///         zindle! {
///             const [< $name:snake:upper >]: &str = stringify!($name);
///             struct [< $name:snake:camel Flag >];
///         }
///     };
/// }
///
/// flag!(ReadOnly);
/// assert_eq!(READ_ONLY, "ReadOnly");
/// let _ = ReadOnlyFlag;
///
/// zindle! {
///     let [< get_ Value:lower _ref >] = 1; // `get_value_ref`
///     let [< Straße:upper >] = 2;          // `STRASSE`
/// }
/// assert_eq!(get_value_ref + STRASSE, 3);
/// ```
///
/// ## Environment variables
///
/// `env!("VAR")` is replaced by the value of `VAR` in the compiler's environment, with
/// every `-` turned into `_`; a modifier after it converts the value. A variable that is
/// not set, or not valid UTF-8, is an error. Cargo sets `CARGO_PKG_NAME` to the name of
/// the package being built (here `zindle`), and `[env]` in `.cargo/config.toml` can set
/// others. See [the crate documentation](crate#environment-variables-and-rebuilds) for
/// rebuilding when a variable changes.
///
/// ```
/// use zindle::zindle;
///
/// zindle! {
///     fn [< env!("CARGO_PKG_NAME") _version >]() -> &'static str { "1.0" }
///     const [< env!("CARGO_PKG_NAME"):upper _NAME >]: &str = "zindle";
/// }
///
/// assert_eq!(zindle_version(), "1.0");
/// assert_eq!(ZINDLE_NAME, "zindle");
/// ```
///
/// # Attributes
///
/// A name-value attribute after `#` or `#!` whose value is two or more pieces gets one
/// string literal holding the joined text. The pieces are string literals (their escapes
/// take effect as usual), raw strings, identifiers, numbers, join groups, and modifiers
/// after a piece. Any attribute path works, not only `doc`, and so do name-value items
/// inside attribute lists such as `cfg_attr(...)` and `deprecated(...)`, to any depth.
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! getters {
///     ($($field:ident: $ty:ty, $what:literal;)*) => {
///         zindle! {
///             pub struct Settings { $($field: $ty),* }
///             impl Settings {
///                 $(
///                     // "Returns the number of retries, the `retries` field."
///                     #[doc = "Returns the " $what ", the `" $field "` field."]
///                     #[must_use = "reading the " $what " has no effect"]
///                     pub fn [< get_ $field >](&self) -> &$ty { &self.$field }
///
///                     #[cfg_attr(all(), doc = "Sets the " $what ".")]
///                     pub fn [< set_ $field >](&mut self, value: $ty) { self.$field = value; }
///
///                     // "use get_retries instead"
///                     #[deprecated(note = "use " [< get_ $field >] " instead")]
///                     pub fn $field(&self) -> &$ty { &self.$field }
///                 )*
///             }
///         }
///     };
/// }
///
/// getters!(retries: u32, "number of retries";);
///
/// let mut settings = Settings { retries: 1 };
/// settings.set_retries(3);
/// assert_eq!(*settings.get_retries(), 3);
/// ```
///
/// Inner attributes are joined too:
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! module {
///     ($name:ident) => {
///         zindle! {
///             pub mod $name {
///                 #![doc = "Everything about " $name "."]
///             }
///         }
///     };
/// }
///
/// module!(gauges);
/// ```
///
/// # Invisible groups
///
/// `macro_rules!` wraps the fragments it substitutes in invisible groups, which tell the
/// compiler's parser to read a fragment as one piece. zindle removes the group around a
/// fragment that is a single path, literal or lifetime, and the group of any fragment
/// written right before or after `::`. So a `$p:path` can be followed by `::`, which the
/// compiler would refuse without zindle:
///
/// ```
/// use zindle::zindle;
///
/// mod units {
///     pub struct Meters;
///     impl Meters {
///         pub const SYMBOL: &'static str = "m";
///     }
/// }
///
/// macro_rules! symbol_of {
///     ($unit:path) => { zindle!($unit::SYMBOL) };
/// }
///
/// assert_eq!(symbol_of!(units::Meters), "m");
/// ```
///
/// ## Fragments keep their meaning
///
/// The compiler reads the invisible groups of a stream that a proc macro rebuilds as if
/// they were not there ([rust-lang/rust#67062](https://github.com/rust-lang/rust/issues/67062)),
/// so `$e * 2` with `$e` = `1 + 2` would compute `1 + 2 * 2`. A group zindle hands back
/// unchanged, in a part of the input where nothing was joined, keeps its meaning by itself.
/// In a part that zindle rebuilt, a fragment of two or more tokens goes back in
/// parentheses, with the spans of its invisible group, when its neighbours would otherwise
/// take it apart:
///
/// - an operator after it binds tighter than the loosest operator at the top of the
///   fragment, or as tightly where that operator does not group from the left: a method
///   call or field `.`, `?`, `as`, a call `(...)` or index `[...]`, a binary operator;
/// - an operator before it binds tighter, or as tightly where it does not group from the
///   right: a binary operator, or a unary `-`, `!`, `*`, `&` or `&mut`;
/// - the fragment ends in a field access and a call follows (`(s.f)(x)`), ends in a cast
///   and `<` follows, or starts with a block-like expression (`if`, `match`, `loop`, ...)
///   and any operator follows.
///
/// A fragment that starts with `return`, `break` or a closure takes everything to its
/// right, so only what follows it counts. Nothing else gets parentheses: not a fragment of
/// one token, not one in an attribute (`#[doc = $text]`), and not one that no operator
/// touches, as types, patterns, items and statements usually stand.
///
/// ```
/// use zindle::zindle;
///
/// macro_rules! twice {
///     ($name:ident, $e:expr) => {
///         zindle! {
///             const [< $name:upper >]: u32 = $e * 2;
///             fn [< get_ $name >]() -> u32 { $e.pow(2) }
///         }
///     };
/// }
///
/// twice!(sum, 1u32 + 2);
/// assert_eq!(SUM, 6);
/// assert_eq!(get_sum(), 9);
/// ```
///
/// # Errors
///
/// An error is an ordinary compiler diagnostic at the tokens that caused it. The call
/// then expands to nothing but that error, and only its first error is reported.
///
/// ```compile_fail
/// use zindle::zindle;
///
/// zindle! {
///     fn [< get_ name:kebab >]() {} // error: unsupported modifier
/// }
/// ```
///
/// | Message | Meaning |
/// |---|---|
/// | `unexpected token` | a `(...)`, `[...]` or `{...}` group among the pieces, or a `>` inside a fragment |
/// | `unexpected punct` | a punctuation mark other than `'`, `_` and `:` among the pieces |
/// | ``expected identifier after `:` `` | a `:` not followed by a modifier name |
/// | ``expected `(` after `env!` ``, ``expected `(` `` | `env!` not followed by parentheses |
/// | `expected string literal as argument to env! macro` | `env!()` with nothing inside |
/// | `expected string literal` | `env!(...)` holding something other than a plain string literal |
/// | `unexpected token in env! macro` | `env!(...)` holding more than one token |
/// | `unsupported literal` | a byte literal, a floating-point number, a raw string with `#`, or an escape other than `'\u{...}'` |
/// | `unexpected lifetime` | a second `'` in one join group |
/// | `unexpected modifier` | a modifier with no piece before it |
/// | `unsupported modifier` | a modifier other than `:lower`, `:upper`, `:snake` and `:camel` (names are case-sensitive) |
/// | `no such env var: "VAR"` | `VAR` is not set in the compiler's environment, or its value is not UTF-8 |
/// | `` `"text"` is not a valid identifier `` | the joined text cannot be an identifier (or, after the `'`, a lifetime): it is empty, or holds a space, a `-` or the like |
/// | `` `"text"` is not a valid literal `` | the joined text begins with a digit but is not one literal |
/// | `suffixes on string literals are invalid` | a string literal with a suffix in an attribute value |
/// | `C string literal is not valid UTF-8` | a C string piece of an attribute value whose bytes are not UTF-8 |
/// | ``joined value is not a valid string literal: `...` `` | a modifier turned an escape of an attribute value into an invalid one (`"\n":upper` gives `\N`) |
/// | `input nested too deeply` | groups nested beyond what the macro handles |
/// | `zindle: internal error: ...` | a fault in zindle itself; please report it |
#[proc_macro]
pub fn zindle(input: TokenStream) -> TokenStream {
    expand(input)
}

/// The same as [`zindle!`], named for calls that produce items.
///
/// ```
/// use zindle::item;
///
/// macro_rules! counter {
///     ($name:ident) => {
///         item! {
///             static [< $name:upper _COUNT >]: std::sync::atomic::AtomicU32 =
///                 std::sync::atomic::AtomicU32::new(0);
///         }
///     };
/// }
///
/// counter!(requests);
/// REQUESTS_COUNT.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
/// ```
#[proc_macro]
pub fn item(input: TokenStream) -> TokenStream {
    expand(input)
}

/// The same as [`zindle!`], named for calls that produce an expression.
///
/// ```
/// use zindle::expr;
///
/// struct Point { x: i32 }
/// impl Point {
///     fn get_x(&self) -> i32 { self.x }
/// }
///
/// macro_rules! get {
///     ($value:expr, $field:ident) => { expr!($value.[< get_ $field >]()) };
/// }
///
/// assert_eq!(get!(Point { x: 4 }, x), 4);
/// ```
#[proc_macro]
pub fn expr(input: TokenStream) -> TokenStream {
    expand(input)
}

fn expand(input: TokenStream) -> TokenStream {
    // SAFETY: all null or zero, an empty output, which is what the engine expects.
    let mut output: abi::Output = unsafe { std::mem::zeroed() };
    let message = match catch_unwind(AssertUnwindSafe(|| run_engine(&input, &mut output))) {
        Ok(Ok(Some(stream))) => return stream,
        Ok(Ok(None)) => return input,
        Ok(Err(message)) => message,
        Err(payload) => panic_message(payload.as_ref()),
    };
    // Rendered by the C++ side, which renders its own failures the same way and cannot fail
    // to; nothing in it refers to a tree.
    // SAFETY: `output` is as the C++ side wrote it, or empty.
    unsafe { abi::zindle_rustc_internal_error(message.as_ptr(), message.len(), &mut output) };
    let error = AssertUnwindSafe(|| rebuild(&output, &mut Vec::new()));
    catch_unwind(error).unwrap_or_default()
}

/// The engine's result: `None` when it changed nothing, so the input goes back as received.
/// The stream that replaces the input, `None` to hand the input back, or why it failed.
type Expanded = Result<Option<TokenStream>, String>;

fn run_engine(input: &TokenStream, output: &mut abi::Output) -> Expanded {
    let mut state = State::default();
    let mut text = String::new();
    let flat = flatten(input.clone(), &mut state.0, &mut text)?;
    let ctx = &mut state as *mut State as *mut c_void;
    // SAFETY: the input and the host's state outlive the call, and neither is used on this
    // side until it returns.
    let status = unsafe { abi::zindle_rustc_expand(&flat, &abi::Host { ctx, call }, output) };
    // Whatever the status says, a failure on this side makes the result untrustworthy.
    match (state, status) {
        // A failure on this side makes the result untrustworthy, whatever the status says.
        ((_, Some(failure)), _) => Err(failure),
        (_, abi::UNCHANGED) => Ok(None),
        ((mut table, _), abi::CHANGED) => Ok(Some(rebuild(output, &mut table))),
        (_, other) => Err(format!("the engine gave no output (status {other})")),
    }
}

fn panic_message(payload: &(dyn Any + Send)) -> String {
    let text = payload.downcast_ref::<&str>().copied();
    let text = text.or_else(|| payload.downcast_ref::<String>().map(String::as_str));
    text.map_or("panic".to_string(), |text| format!("panic: {text}"))
}

/// What the host operations share during one call: the table, and why the call's result
/// cannot be trusted, if it cannot: an operation that panicked, or one that ran where the
/// compiler's token interface does not answer.
type State = (Table, Option<String>);

/// The one entry point of the host operations.
///
/// # Safety
/// `ctx` must point at the call's `State`, alive and not otherwise borrowed during the call;
/// `request` and `answer` must be valid for the call.
unsafe extern "C" fn call(ctx: *mut c_void, request: *const Request, answer: *const Sink) -> u32 {
    let (table, failure) = &mut *(ctx as *mut State);
    let (request, answer) = (&*request, &*answer);
    if !proc_macro::is_available() {
        failure.get_or_insert_with(|| "a host operation ran outside a macro call".into());
        return abi::NO_HANDLE;
    }
    match catching(failure, request.op, || serve(table, request, answer)) {
        Some(Some(handle)) => handle,
        _ => abi::NO_HANDLE,
    }
}

/// Runs `work` where a panic must not unwind, into the C++ frames around a host operation:
/// the message of a panic in operation `op` goes into `failure` (the first one stays) for
/// the call to report once the engine returns, and the result is `None`.
fn catching<T>(failure: &mut Option<String>, op: u8, work: impl FnOnce() -> T) -> Option<T> {
    let caught = catch_unwind(AssertUnwindSafe(work));
    if let Err(payload) = &caught {
        failure
            .get_or_insert_with(|| format!("host operation {op}: {}", panic_message(&**payload)));
    }
    caught.ok()
}

/// Carries out `request`; `None`, and text that is not UTF-8, is a refusal.
fn serve(table: &mut Table, request: &Request, mut answer: &Sink) -> Option<u32> {
    // SAFETY: the C++ side hands out requests whose text is valid for the call.
    let text = || from_utf8(unsafe { abi::slice(request.text, request.text_len) }).ok();
    let requested_span = |table: &Table| span_of(table, request.tree, request.span_part);
    let made = match request.op {
        // `Ident::new` itself, which refuses "r#" as the native host does: a joined text is
        // never raw, even when a variable's value begins with "r#". It refuses by panicking.
        abi::HOST_MAKE_IDENT => {
            let (text, span) = (text()?, requested_span(table)?);
            TokenTree::Ident(catch_unwind(|| Ident::new(text, span)).ok()?)
        }
        abi::HOST_MAKE_LITERAL => TokenTree::Literal(Literal::from_str(text()?).ok()?),
        abi::HOST_MAKE_STRING => {
            let mut literal = Literal::string(text()?);
            literal.set_span(requested_span(table)?);
            TokenTree::Literal(literal)
        }
        abi::HOST_PARSE => {
            let stream = TokenStream::from_str(text()?).ok()?;
            let mut text = String::new();
            let flat = flatten(stream, table, &mut text).ok()?;
            // SAFETY: the sink is valid for the call, and copies the stream.
            unsafe { (answer.stream)(answer.ctx, &flat) };
            return Some(0);
        }
        abi::HOST_ENV_VAR => return answer.write_str(&read_env(text()?)?).ok().map(|_| 0),
        abi::HOST_IDENT_TEXT => match table.get(request.tree as usize)?.1.as_ref()? {
            TokenTree::Ident(ident) => {
                let _ = write!(answer, "{ident}");
                return Some(0);
            }
            _ => return None,
        },
        _ => return None,
    };
    // Beyond `NO_HANDLE` the tree is refused; at it, the answer itself is a refusal.
    let handle = u32::try_from(table.len()).ok()?;
    let _ = write!(answer, "{made}");
    table.push(Entry(Default::default(), ManuallyDrop::new(Some(made))));
    Some(handle)
}

// Nightly compilers record the variable as an input of the build, so cargo reruns the
// compiler when it changes.
fn read_env(name: &str) -> Option<String> {
    #[cfg(zindle_tracked_env = "env_var")]
    return proc_macro::tracked::env_var(name).ok();
    #[cfg(zindle_tracked_env = "tracked_env")]
    return proc_macro::tracked_env::var(name).ok();
    #[cfg(not(any(zindle_tracked_env = "env_var", zindle_tracked_env = "tracked_env")))]
    std::env::var(name).ok()
}

#[cfg(test)]
mod tests {
    use super::catching;

    #[test]
    fn a_caught_panic_becomes_the_calls_failure() {
        let mut failure = None;
        assert_eq!(catching(&mut failure, 3, || 7), Some(7));
        assert_eq!(failure, None);
        let panicked: Option<u8> = catching(&mut failure, 0, || panic!("full"));
        assert_eq!(panicked, None);
        let later: Option<u8> = catching(&mut failure, 4, || panic!("{}", 2));
        assert_eq!(later, None);
        assert_eq!(failure.as_deref(), Some("host operation 0: panic: full"));
    }
}
