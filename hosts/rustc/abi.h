// The C interface between the proc-macro crate (Rust) and the engine (C++). Rust keeps the
// compiler's trees in a table and flattens them into `zindle_flat_stream`; the engine asks for
// host operations through one callback and answers with instructions that say, tree by tree,
// what Rust builds. Input crosses borrowed, and the C++ side copies a flat stream before it
// asks for anything else (a request may move Rust's table); the output belongs to the C++
// side until `zindle_rustc_release`. The Rust mirror of these types is bridge/abi.rs, which
// takes every `ZINDLE_<NAME> = <number>` constant from this file; both compilers check the
// layout at the end of it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A handle meaning "no tree": a refusal by the host, or, as a span's tree, the call site.
inline constexpr std::uint32_t kZindleNoHandle = UINT32_MAX;

enum : std::uint8_t {
  ZINDLE_KIND_GROUP = 0,
  ZINDLE_KIND_IDENT = 1,
  ZINDLE_KIND_PUNCT = 2,
  ZINDLE_KIND_LITERAL = 3,
};

// `detail` of a group: the delimiter, in the order of `zindle::Delimiter`.
enum : std::uint8_t {
  ZINDLE_DELIM_PARENTHESIS = 0,
  ZINDLE_DELIM_BRACE = 1,
  ZINDLE_DELIM_BRACKET = 2,
  ZINDLE_DELIM_NONE = 3,
};

// `detail` of a punct.
enum : std::uint8_t { ZINDLE_SPACING_ALONE = 0, ZINDLE_SPACING_JOINT = 1 };

// One token of a flattened stream, in depth-first order; a group is followed by its direct
// children (each of which may be a group with children of its own). Token `i` of a stream is
// tree `first_tree + i` of Rust's table, and lies `token_stride` bytes after token `i - 1`:
// Rust keeps each token beside its tree. An identifier crosses without its text, which the
// engine asks for (`ZINDLE_HOST_IDENT_TEXT`) when it reads it.
struct zindle_token {
  std::uint8_t kind;
  std::uint8_t detail;  // group: delimiter; punct: spacing
  std::uint16_t reserved;
  std::uint32_t value;     // group: number of children; punct: character; literal: text offset
  std::uint32_t text_len;  // literal
};

struct zindle_flat_stream {
  const zindle_token* tokens;
  std::size_t token_count;
  std::size_t token_stride;
  const std::uint8_t* text;
  std::size_t text_len;
  std::uint32_t first_tree;
};

enum : std::uint8_t {
  ZINDLE_OP_TREE = 0,     // tree `value` of the table; `detail`: ZINDLE_TREE_* flags
  ZINDLE_OP_GROUP = 1,    // new group: `detail` delimiter, of the last `value` trees made
  ZINDLE_OP_PUNCT = 2,    // new punct: `value` character, `detail` spacing
  ZINDLE_OP_IDENT = 3,    // new ident: name (no "r#") at text `value`, `detail` 1 for raw
  ZINDLE_OP_LITERAL = 4,  // new literal from text at `value`
};

enum : std::uint8_t {
  ZINDLE_TREE_TAKE = 1,    // the tree's last use: move it out of the table instead of cloning
  ZINDLE_TREE_RESPAN = 2,  // give it the instruction's span
};

// Which span of the span's tree: of a group, its delimiters can be asked for.
enum : std::uint8_t { ZINDLE_SPAN_WHOLE = 0, ZINDLE_SPAN_OPEN = 1, ZINDLE_SPAN_CLOSE = 2 };

// One step of building the output: each makes one tree, in depth-first order with every new
// group after its children, which are the trees made last and not yet placed. Every op but
// an unrespanned tree has the span `span_part` of tree `span_tree` (`kZindleNoHandle`: the
// call site), read before the tree is taken; no tree is read, as a tree or for its span,
// after the instruction that takes it.
struct zindle_instr {
  std::uint8_t op;
  std::uint8_t detail;
  std::uint8_t span_part;
  std::uint8_t reserved;
  std::uint32_t value;
  std::uint32_t text_len;
  std::uint32_t span_tree;
};

// The instructions that make a call's output, owned by the C++ side (`owner`).
struct zindle_output {
  const zindle_instr* instrs;
  std::size_t count;
  const std::uint8_t* text;
  std::size_t text_len;
  void* owner;
};

// The host operations, carried out by Rust on the compiler's tokens. The three that make a
// tree add it to the table, return its handle and write its display text; the others return
// 0. Each returns `kZindleNoHandle` when the compiler refuses.
enum : std::uint8_t {
  ZINDLE_HOST_MAKE_IDENT = 0,    // `Ident::new(text, span)`, never raw
  ZINDLE_HOST_MAKE_LITERAL = 1,  // `Literal::from_str(text)`
  ZINDLE_HOST_MAKE_STRING = 2,   // `Literal::string(text)` with the span
  ZINDLE_HOST_PARSE = 3,         // `TokenStream::from_str(text)`, added to the table and
                                 // written as a flat stream
  ZINDLE_HOST_ENV_VAR = 4,       // writes the value of variable `text`
  ZINDLE_HOST_IDENT_TEXT = 5,    // writes the display text ("r#" kept) of ident tree `tree`
};

struct zindle_host_request {
  const std::uint8_t* text;
  std::size_t text_len;
  std::uint32_t tree;  // span's tree (kZindleNoHandle: the call site), or IDENT_TEXT's ident
  std::uint8_t op;
  std::uint8_t span_part;
  std::uint16_t reserved;
};

// Receives an answer; each function copies what it is given and never unwinds.
struct zindle_sink {
  void* ctx;
  void (*text)(void* ctx, const std::uint8_t* data, std::size_t len);
  void (*stream)(void* ctx, const zindle_flat_stream* stream);
};

struct zindle_host {
  void* ctx;
  std::uint32_t (*call)(void* ctx, const zindle_host_request* request, const zindle_sink* answer);
};

enum : std::int32_t {
  ZINDLE_UNCHANGED = 0,  // return the input as received; `out` is untouched
  ZINDLE_CHANGED = 1,    // `out` holds the output, or the `compile_error!` of a failure
  ZINDLE_FAILED = 2,     // `out` could not be written to (a null pointer)
};

// Runs the macro body on `input`. Never unwinds.
std::int32_t zindle_rustc_expand(const zindle_flat_stream* input, const zindle_host* host,
                                 zindle_output* out) noexcept;

// Fills `out` with `compile_error! { "zindle: internal error: <message>" }` at the call site,
// the rendering of every failure of the engine's side too. Never fails or unwinds.
void zindle_rustc_internal_error(const std::uint8_t* message, std::size_t len,
                                 zindle_output* out) noexcept;

// Frees what `out` holds and empties it; an empty output is left as it is.
void zindle_rustc_release(zindle_output* out) noexcept;

}  // extern "C"

// The layout of every structure above, checked by both compilers: here by `static_assert`,
// and in bridge/abi.rs, which reads these lines from this file, by constant assertions. A
// change to either side that the other does not follow fails its build. Each size, alignment
// and offset is written as a number of pointers plus a number of bytes, so that one line
// holds on 32- and 64-bit targets.
#define ZINDLE_ABI_BYTES(pointers, bytes) ((pointers) * sizeof(void*) + (bytes))
#define ZINDLE_ABI_SIZE(type, pointers, bytes) \
  static_assert(sizeof(type) == ZINDLE_ABI_BYTES(pointers, bytes), "size of " #type)
#define ZINDLE_ABI_ALIGN(type, pointers, bytes) \
  static_assert(alignof(type) == ZINDLE_ABI_BYTES(pointers, bytes), "alignment of " #type)
#define ZINDLE_ABI_OFFSET(type, field, pointers, bytes) \
  static_assert(offsetof(type, field) == ZINDLE_ABI_BYTES(pointers, bytes), #type "." #field)

ZINDLE_ABI_SIZE(zindle_token, 0, 12);
ZINDLE_ABI_ALIGN(zindle_token, 0, 4);
ZINDLE_ABI_OFFSET(zindle_token, kind, 0, 0);
ZINDLE_ABI_OFFSET(zindle_token, detail, 0, 1);
ZINDLE_ABI_OFFSET(zindle_token, reserved, 0, 2);
ZINDLE_ABI_OFFSET(zindle_token, value, 0, 4);
ZINDLE_ABI_OFFSET(zindle_token, text_len, 0, 8);

ZINDLE_ABI_SIZE(zindle_flat_stream, 6, 0);
ZINDLE_ABI_ALIGN(zindle_flat_stream, 1, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, tokens, 0, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, token_count, 1, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, token_stride, 2, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, text, 3, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, text_len, 4, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, first_tree, 5, 0);

ZINDLE_ABI_SIZE(zindle_instr, 0, 16);
ZINDLE_ABI_ALIGN(zindle_instr, 0, 4);
ZINDLE_ABI_OFFSET(zindle_instr, op, 0, 0);
ZINDLE_ABI_OFFSET(zindle_instr, detail, 0, 1);
ZINDLE_ABI_OFFSET(zindle_instr, span_part, 0, 2);
ZINDLE_ABI_OFFSET(zindle_instr, reserved, 0, 3);
ZINDLE_ABI_OFFSET(zindle_instr, value, 0, 4);
ZINDLE_ABI_OFFSET(zindle_instr, text_len, 0, 8);
ZINDLE_ABI_OFFSET(zindle_instr, span_tree, 0, 12);

ZINDLE_ABI_SIZE(zindle_output, 5, 0);
ZINDLE_ABI_ALIGN(zindle_output, 1, 0);
ZINDLE_ABI_OFFSET(zindle_output, instrs, 0, 0);
ZINDLE_ABI_OFFSET(zindle_output, count, 1, 0);
ZINDLE_ABI_OFFSET(zindle_output, text, 2, 0);
ZINDLE_ABI_OFFSET(zindle_output, text_len, 3, 0);
ZINDLE_ABI_OFFSET(zindle_output, owner, 4, 0);

ZINDLE_ABI_SIZE(zindle_host_request, 2, 8);
ZINDLE_ABI_ALIGN(zindle_host_request, 1, 0);
ZINDLE_ABI_OFFSET(zindle_host_request, text, 0, 0);
ZINDLE_ABI_OFFSET(zindle_host_request, text_len, 1, 0);
ZINDLE_ABI_OFFSET(zindle_host_request, tree, 2, 0);
ZINDLE_ABI_OFFSET(zindle_host_request, op, 2, 4);
ZINDLE_ABI_OFFSET(zindle_host_request, span_part, 2, 5);
ZINDLE_ABI_OFFSET(zindle_host_request, reserved, 2, 6);

ZINDLE_ABI_SIZE(zindle_sink, 3, 0);
ZINDLE_ABI_ALIGN(zindle_sink, 1, 0);
ZINDLE_ABI_OFFSET(zindle_sink, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_sink, text, 1, 0);
ZINDLE_ABI_OFFSET(zindle_sink, stream, 2, 0);

ZINDLE_ABI_SIZE(zindle_host, 2, 0);
ZINDLE_ABI_ALIGN(zindle_host, 1, 0);
ZINDLE_ABI_OFFSET(zindle_host, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_host, call, 1, 0);
