// Escaping of characters as Rust writes them inside string literals, and the reverse.
#pragma once

#include <string>
#include <string_view>

namespace zindle {

struct EscapeOptions {
  bool single_quote = true;
  bool double_quote = true;
  // Grapheme_Extend characters become `\u{..}` (`char::escape_debug` does this everywhere,
  // `str::escape_debug` only at the start of the text).
  bool grapheme_extend = true;
  // Every character outside printable ASCII, tab, line feed and carriage return becomes
  // `\u{..}`, NUL included.
  bool ascii_only = false;
};

// Appends the escaped form of one character, as Rust's `char::escape_debug` writes it under
// `options`.
void append_escaped(char32_t c, EscapeOptions options, std::string& out);

// True for characters that Rust's Debug formatting prints as they are.
bool is_printable(char32_t c);

// Appends what the body of a string or C string literal (the text between its quotes)
// stands for: escapes, `\x..` bytes and line continuations resolved. False on a malformed
// escape. The bytes of `\x..` escapes above 0x7F need not form UTF-8.
bool unescape_string_body(std::string_view body, std::string& out);

}  // namespace zindle
