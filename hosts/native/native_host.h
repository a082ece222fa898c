// The host for the native tools and the engine's own tests: identifier and literal rules
// that agree with the compiler's `proc_macro`, the native lexer for texts, and the process
// environment (optionally overridden).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace zindle::native {

// Whether `proc_macro::Ident::new` accepts `text` (checked after NFC normalisation).
bool is_valid_ident(std::string_view text);

class NativeHost final : public Host {
 public:
  // Variables in `overrides` hide the process environment; with `inherit_environment`
  // false, only they exist.
  explicit NativeHost(std::map<std::string, std::string, std::less<>> overrides = {},
                      bool inherit_environment = true)
      : overrides_(std::move(overrides)), inherit_environment_(inherit_environment) {}

  std::optional<Ident> make_ident(std::string_view text, Span span) override;
  std::optional<Literal> make_literal(std::string_view text) override;
  Literal make_string_literal(std::string_view value, Span span) override;
  std::optional<TokenStream> parse_stream(std::string_view text) override;
  std::optional<std::string> env_var(std::string_view name) override;

 private:
  std::map<std::string, std::string, std::less<>> overrides_;
  bool inherit_environment_;
};

}  // namespace zindle::native
