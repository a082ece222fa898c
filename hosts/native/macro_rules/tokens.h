// The invocation input as the compiler's macro machinery reads it: one level of token trees
// becomes a flat sequence of the compiler's own tokens, where joint punctuation is glued
// (`=>`, `::`, `<<=`), `'a` is one lifetime, a doc comment is one token, and every group
// opens and closes. The fragment parser and the matcher both walk this sequence.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/tokens.h"

namespace zindle::native::macro_rules {

enum class Edition : std::uint8_t { E2015, E2018, E2021, E2024 };

enum class TokenKind : std::uint8_t { Ident, Lifetime, Literal, Op, DocComment, Open, Close, End };

struct Token {
  TokenKind kind = TokenKind::End;
  Delimiter delimiter = Delimiter::None;  // Open and Close
  bool raw = false;                       // a raw identifier
  std::uint32_t trees = 0;  // how many trees of its level it stands for (0 for Close, End)
  std::uint32_t next = 0;   // the token after this one at its level (Open: after its Close)
  // Identifier, lifetime (without `'`), literal or punctuation text; for a doc comment, its
  // string literal.
  std::string_view text;
  const TokenTree* first = nullptr;  // the first tree it stands for (Open, Close: the group)
};

// The tokens of `stream` followed by one End token. They point into `stream`'s trees, which
// must outlive them.
std::vector<Token> flatten(const TokenStream& stream);

bool is_op(const Token& token, std::string_view text);
bool is_ident(const Token& token, std::string_view text);  // a non-raw identifier
// Keywords, with `edition` deciding the ones later editions added (async, await, dyn, try,
// gen).
bool is_reserved_ident(std::string_view text, Edition edition);
// `self`, `super`, `crate`, `Self`, `$crate`.
bool is_path_segment_keyword(std::string_view text);
// Same token for a matcher: kind and text, hygiene aside.
bool same_token(const Token& a, const Token& b);

// The compiler's words for a token in diagnostics: "`x`", "keyword `fn`", "doc comment".
std::string describe_token(const Token& token, Edition edition);
// The token as written, e.g. "=>" or "'a".
std::string token_text(const Token& token);

// The span of a token (Open: its opening delimiter; Close: its closing one).
Span token_span(const Token& token);
// The last span of the trees the token stands for.
Span token_last_span(const Token& token);

}  // namespace zindle::native::macro_rules
