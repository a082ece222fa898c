// The few operations that need the compiler's judgment or the outside world. The engine is
// written against this interface alone; the compiler plug-in and the native tools each
// provide one implementation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/tokens.h"

namespace zindle {

class Host {
 public:
  virtual ~Host() = default;

  // `Ident::new`: an identifier with `span`, or nothing when the host refuses the text.
  virtual std::optional<Ident> make_ident(std::string_view text, Span span) = 0;

  // `Literal::from_str`: exactly one literal (a suffix allowed) with the host's default
  // span, or nothing when the text is anything else.
  virtual std::optional<Literal> make_literal(std::string_view text) = 0;

  // `Literal::string` followed by setting the span: a string literal whose value is `value`.
  virtual Literal make_string_literal(std::string_view value, Span span) = 0;

  // `TokenStream::from_str`: the text lexed into tokens, or nothing when it does not lex.
  virtual std::optional<TokenStream> parse_stream(std::string_view text) = 0;

  // The value of one environment variable of the running process; nothing when it is
  // unset or not UTF-8. The name is never empty and holds neither NUL nor `=`.
  virtual std::optional<std::string> env_var(std::string_view name) = 0;
};

}  // namespace zindle
