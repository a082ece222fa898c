// Escaping as Rust's `char::escape_debug` does it, which is what the compiler uses for the
// string literals it makes (doc comments seen as attributes, `Literal::string`).
#pragma once

#include <string>
#include <string_view>

namespace zindle::native {

struct EscapeOptions {
  bool single_quote = true;
  bool double_quote = true;
  // Grapheme_Extend characters become `\u{..}` (`char::escape_debug` does this everywhere,
  // `str::escape_debug` only at the start of the text).
  bool grapheme_extend = true;
};

// Appends the escaped form of one character.
void append_escaped(char32_t c, EscapeOptions options, std::string& out);

// True for characters that Rust's Debug formatting prints as they are.
bool is_printable(char32_t c);

// Inverse of `append_escaped` over a whole text; returns false on a malformed escape.
bool unescape_debug(std::string_view text, std::string& out);

}  // namespace zindle::native
