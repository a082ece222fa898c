// Helpers for the engine's tests: inputs written as Rust source, outputs described as text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "host/tokens.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"

namespace zindle::testing {

using Env = std::map<std::string, std::string, std::less<>>;

// Lexes `source` as one file; spans can be located in `map`.
class Fixture {
 public:
  explicit Fixture(Env env = {});

  TokenStream lex(std::string_view source);
  native::NativeHost& host() { return host_; }
  native::SourceMap& map() { return map_; }
  // "line:column-line:column" of a span; "default" for the host's default span.
  std::string where(Span span) const;
  // The source text a span covers.
  std::string text_at(Span span) const;

 private:
  native::SourceMap map_;
  native::NativeHost host_;
};

// A compact, unambiguous description of a stream: tokens separated by single spaces,
// joint puncts followed by `~`, groups in their delimiters and invisible groups in `«»`.
std::string describe(const TokenStream& stream);

// An invisible group around `content`, as `macro_rules!` substitution leaves them.
TokenTree invisible(TokenStream content);

// The concatenation of several streams and trees.
TokenStream concat(std::initializer_list<TokenStream> parts);
TokenStream single(TokenTree tree);

}  // namespace zindle::testing
