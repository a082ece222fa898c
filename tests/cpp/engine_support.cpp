/*
 * Turns Rust source into token streams for the engine's tests, and turns streams and spans back
 * into short strings to compare. Lexing adds the text to the fixture's source map, which the span
 * queries then read, so a span must be looked up through the fixture that lexed it. The free
 * functions build or print streams without that map.
 */
#include "tests/cpp/engine_support.h"

#include <stdexcept>

namespace zindle::testing {

Fixture::Fixture(Env env) : host_(std::move(env)) {}

TokenStream Fixture::lex(std::string_view source) {
  const native::FileId file = map_.add_file("test.rs", source);
  auto lexed = native::lex(map_, file);
  if (!lexed.ok()) throw std::runtime_error("test input does not lex: " + lexed.error().message);
  return std::move(lexed.value());
}

std::string Fixture::where(Span span) const {
  if (map_.is_default(span)) return "default";
  const native::SpanLocation at = map_.locate(span);
  return std::to_string(at.line) + ":" + std::to_string(at.column) + "-" +
         std::to_string(at.end_line) + ":" + std::to_string(at.end_column);
}

std::string Fixture::text_at(Span span) const {
  return std::string(map_.source_text(span));
}

namespace {
void describe_into(const TokenStream& stream, std::string& out) {
  // The flag is local to each recursion, so a group's content gets no padding: `(a b)`.
  bool first = true;
  for (const TokenTree& tree : stream) {
    if (!first) out += ' ';
    first = false;
    if (const Group* group = tree.group()) {
      static constexpr const char* kOpen[] = {"(", "{", "[", "«"};
      static constexpr const char* kClose[] = {")", "}", "]", "»"};
      // The enum value indexes both tables, so their order must match the order of Delimiter.
      const auto index = static_cast<int>(group->delimiter());
      out += kOpen[index];
      describe_into(group->stream(), out);
      out += kClose[index];
    } else if (const Punct* punct = tree.punct()) {
      out += punct->ch();
      // The lexed path `a::b` thus prints as `a :~ : b`.
      if (punct->spacing() == Spacing::Joint) out += '~';
    } else if (const Ident* ident = tree.ident()) {
      out += ident->display();
    } else {
      // Literal is the remaining kind; a new kind needs its own branch above.
      out += tree.literal()->text();
    }
  }
}
}  // namespace

std::string describe(const TokenStream& stream) {
  std::string out;
  describe_into(stream, out);
  return out;
}

TokenTree invisible(TokenStream content) {
  return Group(Delimiter::None, std::move(content));
}

TokenStream concat(std::initializer_list<TokenStream> parts) {
  TokenStream out;
  for (const TokenStream& part : parts) {
    for (const TokenTree& tree : part)
      out.push(tree);
  }
  return out;
}

TokenStream single(TokenTree tree) {
  return TokenStream({std::move(tree)});
}

}  // namespace zindle::testing
