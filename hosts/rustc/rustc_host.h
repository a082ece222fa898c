// The C++ side of the compiler plug-in: rebuilding the compiler's flattened tokens as a
// `TokenStream` (flat_stream.cpp), a `Host` whose operations are requests to the Rust side
// (rustc_host.cpp), the encoding of the engine's result, or of any failure, as instructions
// for Rust to carry out (instructions.cpp), and the C functions Rust calls (entry_points.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/tokens.h"
#include "hosts/rustc/abi.h"

namespace zindle::rustc {

// The span handle of part `part` (ZINDLE_SPAN_*) of tree `tree` of Rust's table. The C++
// side numbers spans itself: 0 is the call site, and every tree has three handles.
Span tree_span(std::uint32_t tree, std::uint8_t part = ZINDLE_SPAN_WHOLE);

// The tree and part that a span handle of `tree_span` stands for.
struct SpanOfTree {
  std::uint32_t tree = kZindleNoHandle;  // the call site
  std::uint8_t part = ZINDLE_SPAN_WHOLE;
};
SpanOfTree span_of_tree(Span span);

// Rebuilds a flattened stream: token `i` becomes a tree with origin `first_tree + i` and
// that tree's spans; an identifier gets its text from `texts` when first read. Throws
// `std::runtime_error` when the buffer is malformed. Never recurses per nesting level.
TokenStream read_flat(const zindle_flat_stream& flat, const IdentTexts& texts);

struct Encoded {
  std::vector<zindle_instr> instrs;
  std::string text;
};

// The instructions that make `stream` on the Rust side: a token with an origin goes back as
// that tree (with its new span if it was given one) and is taken at its last use; anything
// else is built anew.
Encoded encode(const TokenStream& stream);

// The instructions of `compile_error! { "zindle: internal error: <detail>" }` at the call
// site: the one rendering of every failure of the plug-in, on either side.
Encoded internal_error(std::string_view detail);

// Fills the empty `out` with `internal_error(detail)`, or, when memory runs out, with
// `out_of_memory()`.
void write_internal_error(zindle_output& out, std::string_view detail) noexcept;

// `internal_error("out of memory")` in static storage: writing it needs no memory.
zindle_output out_of_memory() noexcept;

class RustcHost final : public Host, public IdentTexts {
 public:
  explicit RustcHost(const zindle_host& host) : host_(host) {}

  std::optional<Ident> make_ident(std::string_view text, Span span) override;
  std::optional<Literal> make_literal(std::string_view text) override;
  Literal make_string_literal(std::string_view value, Span span) override;
  std::optional<TokenStream> parse_stream(std::string_view text) override;
  std::optional<std::string> env_var(std::string_view name) override;
  std::string ident_display(std::uint32_t origin) const override;

 private:
  class Answer;
  std::uint32_t request(std::uint8_t op, std::string_view text, std::uint32_t tree,
                        std::uint8_t span_part, Answer& answer) const;
  std::uint32_t request(std::uint8_t op, std::string_view text, Span span, Answer& answer) const;

  zindle_host host_;
};

// A plain function: the macro body keeps no state between calls.
using MacroBody = TokenStream (*)(Host&, const TokenStream&);

// `zindle_rustc_expand` with the macro body as a parameter, so tests can stand in for the
// engine.
std::int32_t run_expansion(const zindle_flat_stream& input, const zindle_host& host,
                           zindle_output& out, MacroBody body) noexcept;

}  // namespace zindle::rustc
