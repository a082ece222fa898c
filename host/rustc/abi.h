// The C interface between the proc-macro crate (Rust) and the engine (C++). Rust flattens
// the compiler's tokens into `zindle_flat_stream`, passes host operations as callbacks, and
// receives the result as instructions. Everything crossing is borrowed for the duration of
// one call: whoever owns a buffer keeps it, the other side copies what it needs. The Rust
// mirror of these types is bridge/abi.rs; the two must change together.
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
