// Decoding and encoding of UTF-8 text that is known to be valid.
#pragma once

#include <string>
#include <string_view>

namespace zindle::utf8 {

// Decodes the character that starts at `pos` and advances `pos` past it. The text must be
// valid UTF-8 (all texts inside the engine are).
char32_t decode(std::string_view text, std::size_t& pos);

void append(char32_t c, std::string& out);

// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

}  // namespace zindle::utf8
