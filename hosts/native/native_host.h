// The host for the native tools and the engine's own tests: identifier and literal rules
// that agree with the compiler's `proc_macro`, the native lexer for texts, and the process
// environment (optionally overridden).
#pragma once

#include <initializer_list>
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
  using Variables = std::map<std::string, std::string, std::less<>>;

  // Variables in `overrides` hide the process environment; with `inherit_environment`
  // false, only they exist.
  explicit NativeHost(Variables overrides = {}, bool inherit_environment = true)
      : overrides_(std::move(overrides)), inherit_environment_(inherit_environment) {}
  // The same from `{name, value}` pairs. A list takes this constructor over the other,
  // so `NativeHost({{"K", "V"}})` is no copy of a host built from the range ["K", "V").
  explicit NativeHost(std::initializer_list<Variables::value_type> overrides,
                      bool inherit_environment = true)
      : NativeHost(Variables(overrides), inherit_environment) {}

  std::optional<Ident> make_ident(std::string_view text, Span span) override;
  std::optional<Literal> make_literal(std::string_view text) override;
  Literal make_string_literal(std::string_view value, Span span) override;
  std::optional<TokenStream> parse_stream(std::string_view text) override;
  std::optional<std::string> env_var(std::string_view name) override;

 private:
  Variables overrides_;
  bool inherit_environment_;
};

}  // namespace zindle::native
