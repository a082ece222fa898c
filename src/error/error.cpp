#include "src/error/error.h"

namespace zindle {

TokenStream Error::to_compile_error(Host& host) const {
  std::optional<Ident> name = host.make_ident("compile_error", first_span_);
  Punct bang('!', Spacing::Alone);
  bang.set_span(first_span_);
  Literal message = host.make_string_literal(message_, last_span_);
  Group body(Delimiter::Brace, TokenStream({TokenTree(std::move(message))}));
  body.set_span(last_span_);

  std::vector<TokenTree> trees;
  trees.reserve(3);
  // Every host accepts this identifier; the fallback keeps the rendering total.
  trees.emplace_back(name ? std::move(*name) : Ident("compile_error", false, first_span_));
  trees.emplace_back(std::move(bang));
  trees.emplace_back(std::move(body));
  return TokenStream(std::move(trees));
}

}  // namespace zindle
