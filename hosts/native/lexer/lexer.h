// A lexer for Rust source (2021 edition) that gives the token trees the compiler's
// `proc_macro` interface would give, and rejects what the compiler's lexer rejects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tokens.h"
#include "hosts/native/lexer/scanner.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/lexer/text_checks.h"
#include "src/error/error.h"

namespace zindle::native {

struct LexError {
  std::string message;
  Span span;
  std::string code{};   // the compiler's code for the same error (`E0758`), or none
  std::string label{};  // under the span
  std::vector<lexing::LexNote> notes{};  // `= note:` and `= help:` lines
};

// Bits of `HostData::layout` on lexed tokens; the printer reads them. Tokens made
// elsewhere have layout 0 and print the way the compiler prints tokens a macro built.
namespace layout {
inline constexpr std::uint8_t kLexed = 1;      // came from this lexer
inline constexpr std::uint8_t kTight = 2;      // the next token follows without whitespace
inline constexpr std::uint8_t kOpenTight = 4;  // group: content starts right after `(`
inline constexpr std::uint8_t kDoc = 8;        // `#`, `!` or group made from a doc comment
inline constexpr std::uint8_t kDocBlock = 16;  // ... written as a block comment
// The first and the last tree of a lexed stream, so that a stream rebuilt from lexed trees
// is told apart from the lexer's own.
inline constexpr std::uint8_t kFirst = 32;
inline constexpr std::uint8_t kLast = 64;
}  // namespace layout

// As the compiler does for every text, a first line starting with `#!` is skipped unless
// an inner attribute starts there; a standalone text also loses a leading byte order mark
// and has CR LF read as LF (SourceMap::add_file does both for files).

// Lexes a file of `map`, registering a span for every token.
Result<TokenStream, LexError> lex(SourceMap& map, FileId file);

// Takes the top-level trees of one item; false stops the lexing.
using ItemSink = std::function<bool(TokenStream item)>;

// Lexes a file of `map` as `lex` does, but hands its top-level trees to `take_item` an item
// at a time, as soon as the token after the item is read, and keeps none of them. An item
// ends after a `;`, or after a brace group followed by an identifier, an attribute or the
// end of the file; attributes go with the item they stand before. After an error, what was
// handed out before it stands.
Result<Unit, LexError> lex_items(SourceMap& map, FileId file, const ItemSink& take_item);

// Lexes a standalone text; every span is the default one (so is the error's).
Result<TokenStream, LexError> lex_text_or_error(std::string_view text);

// The tokens of `text`, or nothing when the compiler would report anything about it
// (errors, and the few warnings its lexer gives).
std::optional<TokenStream> lex_text(std::string_view text);

}  // namespace zindle::native
