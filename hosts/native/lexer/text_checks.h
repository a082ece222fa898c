// What the compiler plug-in asks of the lexer about a text without building its tokens
// (scanner.cpp). Apart from lexer.h, so that the plug-in's units, which compile the scanner
// but not the tree builder, do not read the tree builder's interface and what it includes.
#pragma once

#include <string_view>

namespace zindle::native {

// Whether `lex_text` gives tokens for `text`, without building them.
bool lexes_cleanly(std::string_view text);

// True when `text` is exactly one literal token, a suffix allowed, and nothing else.
bool is_single_literal(std::string_view text);

}  // namespace zindle::native
