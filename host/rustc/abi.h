// The C interface between the proc-macro crate (Rust) and the engine (C++). Rust flattens
// the compiler's tokens into `zindle_flat_stream`, passes host operations as callbacks, and
// receives the result as instructions. Everything crossing is borrowed for the duration of
// one call: whoever owns a buffer keeps it, the other side copies what it needs. The Rust
// mirror of these types is bridge/abi.rs; both compilers check the layout at the end of this file.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Handle value meaning "no tree": a refusal by the host.
inline constexpr std::uint32_t kZindleNoHandle = UINT32_MAX;

enum : std::uint8_t {
  ZINDLE_KIND_GROUP = 0,
  ZINDLE_KIND_IDENT = 1,
  ZINDLE_KIND_PUNCT = 2,
  ZINDLE_KIND_LITERAL = 3,
};

// `detail` of a group: the delimiter, in the order of `zindle::Delimiter`; of a punct: 0 for
// alone, 1 for joint spacing.
enum : std::uint8_t {
  ZINDLE_DELIM_PARENTHESIS = 0,
  ZINDLE_DELIM_BRACE = 1,
  ZINDLE_DELIM_BRACKET = 2,
  ZINDLE_DELIM_NONE = 3,
};

// One token of a flattened stream, in depth-first order. A group is followed by its
// `children` direct children (each of which may be a group with children of its own).
struct zindle_token {
  std::uint8_t kind;
  std::uint8_t detail;
  std::uint16_t reserved;
  std::uint32_t ch;           // punct character
  std::uint32_t text_offset;  // literal text, or ident display text ("r#" kept), in `text`;
                              // none for an ident whose text `ident_text` gives on demand
  std::uint32_t text_len;
  std::uint32_t span;  // whole span; spans are Rust's handles, 0 = the call site
  std::uint32_t span_open;
  std::uint32_t span_close;
  std::uint32_t origin;  // index into Rust's table of trees
  std::uint32_t children;
};

struct zindle_flat_stream {
  const zindle_token* tokens;
  std::size_t token_count;
  const std::uint8_t* text;
  std::size_t text_len;
};

enum : std::uint8_t {
  ZINDLE_OP_ORIGINAL = 0,   // tree `handle` as it is
  ZINDLE_OP_RESPANNED = 1,  // tree `handle` with `span`
  ZINDLE_OP_GROUP = 2,      // new group: `detail` delimiter, `span`, `children` follow
  ZINDLE_OP_PUNCT = 3,      // new punct: `ch`, `detail` spacing, `span`
  ZINDLE_OP_IDENT = 4,      // new ident from display text, `span`
  ZINDLE_OP_LITERAL = 5,    // new literal from text, `span`
};

struct zindle_instr {
  std::uint8_t op;
  std::uint8_t detail;
  std::uint16_t reserved;
  std::uint32_t ch;
  std::uint32_t handle;
  std::uint32_t span;
  std::uint32_t text_offset;
  std::uint32_t text_len;
  std::uint32_t children;
};

// Receivers of data; `write` copies what it is given and never unwinds into the caller.
struct zindle_text_sink {
  void* ctx;
  void (*write)(void* ctx, const std::uint8_t* data, std::size_t len);
};

struct zindle_stream_sink {
  void* ctx;
  void (*write)(void* ctx, const zindle_flat_stream* stream);
};

struct zindle_output_sink {
  void* ctx;
  void (*write)(void* ctx, const zindle_instr* instrs, std::size_t count, const std::uint8_t* text,
                std::size_t text_len);
};

// The host operations, carried out by Rust on the compiler's tokens. Each returns the handle
// of the tree it made and writes the tree's display text, or returns `kZindleNoHandle` when
// the compiler refuses; `parse_stream`, `env_var` and `ident_text` return 1 for success and 0
// otherwise. `ident_text` writes the display text of the identifier with handle `origin`.
struct zindle_host_callbacks {
  void* ctx;
  std::uint32_t (*make_ident)(void* ctx, const std::uint8_t* text, std::size_t len,
                              std::uint32_t span, const zindle_text_sink* display);
  std::uint32_t (*make_literal)(void* ctx, const std::uint8_t* text, std::size_t len,
                                const zindle_text_sink* display);
  std::uint32_t (*make_string_literal)(void* ctx, const std::uint8_t* value, std::size_t len,
                                       std::uint32_t span, const zindle_text_sink* display);
  std::uint8_t (*parse_stream)(void* ctx, const std::uint8_t* text, std::size_t len,
                               const zindle_stream_sink* out);
  std::uint8_t (*env_var)(void* ctx, const std::uint8_t* name, std::size_t len,
                          const zindle_text_sink* value);
  std::uint8_t (*ident_text)(void* ctx, std::uint32_t origin, const zindle_text_sink* display);
};

enum : std::int32_t {
  ZINDLE_UNCHANGED = 0,  // return the input as received
  ZINDLE_CHANGED = 1,    // instructions were written to `output`
  ZINDLE_FAILED = 2,     // a message was written to `failure`
};

// Runs the macro body on `input`. Never unwinds.
std::int32_t zindle_rustc_expand(const zindle_flat_stream* input, const zindle_host_callbacks* host,
                                 const zindle_output_sink* output,
                                 const zindle_text_sink* failure) noexcept;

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

ZINDLE_ABI_SIZE(zindle_token, 0, 36);
ZINDLE_ABI_ALIGN(zindle_token, 0, 4);
ZINDLE_ABI_OFFSET(zindle_token, kind, 0, 0);
ZINDLE_ABI_OFFSET(zindle_token, detail, 0, 1);
ZINDLE_ABI_OFFSET(zindle_token, reserved, 0, 2);
ZINDLE_ABI_OFFSET(zindle_token, ch, 0, 4);
ZINDLE_ABI_OFFSET(zindle_token, text_offset, 0, 8);
ZINDLE_ABI_OFFSET(zindle_token, text_len, 0, 12);
ZINDLE_ABI_OFFSET(zindle_token, span, 0, 16);
ZINDLE_ABI_OFFSET(zindle_token, span_open, 0, 20);
ZINDLE_ABI_OFFSET(zindle_token, span_close, 0, 24);
ZINDLE_ABI_OFFSET(zindle_token, origin, 0, 28);
ZINDLE_ABI_OFFSET(zindle_token, children, 0, 32);

ZINDLE_ABI_SIZE(zindle_flat_stream, 4, 0);
ZINDLE_ABI_ALIGN(zindle_flat_stream, 1, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, tokens, 0, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, token_count, 1, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, text, 2, 0);
ZINDLE_ABI_OFFSET(zindle_flat_stream, text_len, 3, 0);

ZINDLE_ABI_SIZE(zindle_instr, 0, 28);
ZINDLE_ABI_ALIGN(zindle_instr, 0, 4);
ZINDLE_ABI_OFFSET(zindle_instr, op, 0, 0);
ZINDLE_ABI_OFFSET(zindle_instr, detail, 0, 1);
ZINDLE_ABI_OFFSET(zindle_instr, reserved, 0, 2);
ZINDLE_ABI_OFFSET(zindle_instr, ch, 0, 4);
ZINDLE_ABI_OFFSET(zindle_instr, handle, 0, 8);
ZINDLE_ABI_OFFSET(zindle_instr, span, 0, 12);
ZINDLE_ABI_OFFSET(zindle_instr, text_offset, 0, 16);
ZINDLE_ABI_OFFSET(zindle_instr, text_len, 0, 20);
ZINDLE_ABI_OFFSET(zindle_instr, children, 0, 24);

ZINDLE_ABI_SIZE(zindle_text_sink, 2, 0);
ZINDLE_ABI_ALIGN(zindle_text_sink, 1, 0);
ZINDLE_ABI_OFFSET(zindle_text_sink, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_text_sink, write, 1, 0);

ZINDLE_ABI_SIZE(zindle_stream_sink, 2, 0);
ZINDLE_ABI_ALIGN(zindle_stream_sink, 1, 0);
ZINDLE_ABI_OFFSET(zindle_stream_sink, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_stream_sink, write, 1, 0);

ZINDLE_ABI_SIZE(zindle_output_sink, 2, 0);
ZINDLE_ABI_ALIGN(zindle_output_sink, 1, 0);
ZINDLE_ABI_OFFSET(zindle_output_sink, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_output_sink, write, 1, 0);

ZINDLE_ABI_SIZE(zindle_host_callbacks, 7, 0);
ZINDLE_ABI_ALIGN(zindle_host_callbacks, 1, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, ctx, 0, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, make_ident, 1, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, make_literal, 2, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, make_string_literal, 3, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, parse_stream, 4, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, env_var, 5, 0);
ZINDLE_ABI_OFFSET(zindle_host_callbacks, ident_text, 6, 0);
