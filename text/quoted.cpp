/*
 * Wraps a text in double quotes, escaping it one decoded character at a time and leaving single
 * quotes bare.
 */
#include "text/quoted.h"

#include "text/escape.h"
#include "text/unicode/utf8.h"

namespace zindle {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const EscapeOptions options{/*single_quote=*/false, /*double_quote=*/true,
                              /*grapheme_extend=*/true};
  // decode advances `pos`, so the loop has no step.
  for (std::size_t pos = 0; pos < text.size();)
    append_escaped(utf8::decode(text, pos), options, out);
  out.push_back('"');
  return out;
}

}  // namespace zindle
