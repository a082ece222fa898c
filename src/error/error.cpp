/*
 * Turns an `Error` into tokens that make the Rust compiler report it, and throws when a `Result`
 * is read on the side it does not hold.
 */
#include "src/error/error.h"

#include <stdexcept>

namespace zindle {

void detail::throw_bad_result_access(bool wanted_value) {
  throw std::logic_error(wanted_value ? "the value of a failed result was read"
                                      : "the error of a successful result was read");
}

TokenStream Error::to_compile_error(Host& host) const {
  std::optional<Ident> name = host.make_ident("compile_error", first_span_);
  Punct bang('!', Spacing::Alone);
  bang.set_span(first_span_);
  Literal message = host.make_string_literal(message_, last_span_);
  // Braces let the call stand as an item or a statement without a semicolon after it, which
  // parentheses would need in item position.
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
