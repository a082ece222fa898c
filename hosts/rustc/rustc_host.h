// The C++ side of the compiler plug-in: rebuilding the compiler's flattened tokens as a
// `TokenStream`, a `Host` whose operations are callbacks into the Rust side, and the
// encoding of the engine's result as instructions for Rust to carry out.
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

// Rebuilds a flattened stream; every token keeps its origin and spans. An identifier given
// without its text gets it from `texts` when read (none given: the buffer is malformed).
// Throws `std::runtime_error` when the buffer is malformed. Never recurses per nesting level.
TokenStream read_flat(const zindle_flat_stream& flat, const IdentTexts* texts = nullptr);

struct Encoded {
  std::vector<zindle_instr> instrs;
  std::string text;
};

// The instructions that make `stream` on the Rust side: a token with an origin goes back as
// that tree (with its new span if it was given one), anything else is built anew.
Encoded encode(const TokenStream& stream);

class RustcHost final : public Host, public IdentTexts {
 public:
  explicit RustcHost(const zindle_host_callbacks& callbacks) : callbacks_(callbacks) {}

  std::optional<Ident> make_ident(std::string_view text, Span span) override;
  std::optional<Literal> make_literal(std::string_view text) override;
  Literal make_string_literal(std::string_view value, Span span) override;
  std::optional<TokenStream> parse_stream(std::string_view text) override;
  std::optional<std::string> env_var(std::string_view name) override;
  std::string ident_display(std::uint32_t origin) const override;

 private:
  zindle_host_callbacks callbacks_;
};

// A plain function: the macro body keeps no state between calls.
using MacroBody = TokenStream (*)(Host&, const TokenStream&);

// `zindle_rustc_expand` with the macro body as a parameter, so tests can stand in for the
// engine.
std::int32_t run_expansion(const zindle_flat_stream& input, const zindle_host_callbacks& host,
                           const zindle_output_sink& output, const zindle_text_sink& failure,
                           MacroBody body) noexcept;

}  // namespace zindle::rustc
