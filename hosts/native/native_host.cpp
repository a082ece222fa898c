#include "hosts/native/native_host.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "hosts/native/lexer/lexer.h"
#include "text/quoted.h"
#include "text/unicode/unicode.h"
#include "text/unicode/utf8.h"

namespace zindle::native {

namespace {

// An identifier of ASCII letters, digits and `_`, not starting with a digit: the common case,
// which needs neither decoding nor normalising.
bool is_ascii_ident(std::string_view text) {
  static constexpr auto kWordBytes = [] {
    std::array<bool, 256> word{};
    for (int c = 0; c < 256; ++c)
      word[c] =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return word;
  }();
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kWordBytes[static_cast<unsigned char>(c)]; });
}

}  // namespace

bool is_valid_ident(std::string_view text) {
  if (is_ascii_ident(text)) return true;
  if (text == "$crate") return true;
  if (text.empty() || !utf8::is_valid(text)) return false;
  const std::string normal = unicode::to_nfc(text);
  std::size_t pos = 0;
  const char32_t first = utf8::decode(normal, pos);
  if (first != '_' && !unicode::is_xid_start(first)) return false;
  while (pos < normal.size()) {
    if (!unicode::is_xid_continue(utf8::decode(normal, pos))) return false;
  }
  return true;
}

std::optional<Ident> NativeHost::make_ident(std::string_view text, Span span) {
  if (is_ascii_ident(text)) return Ident(std::string(text), false, span);
  if (!is_valid_ident(text)) return std::nullopt;
  return Ident(unicode::to_nfc(text), false, span);
}

std::optional<Literal> NativeHost::make_literal(std::string_view text) {
  if (!is_single_literal(text)) return std::nullopt;
  return Literal(std::string(text), Span{});
}

Literal NativeHost::make_string_literal(std::string_view value, Span span) {
  return Literal(quoted(value), span);
}

std::optional<TokenStream> NativeHost::parse_stream(std::string_view text) {
  return lex_text(text);
}

std::optional<std::string> NativeHost::env_var(std::string_view name) {
  std::optional<std::string> value;
  if (auto it = overrides_.find(name); it != overrides_.end()) {
    value = it->second;
  } else if (inherit_environment_) {
    if (const char* raw = std::getenv(std::string(name).c_str()); raw != nullptr) value = raw;
  }
  if (value && !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

}  // namespace zindle::native
