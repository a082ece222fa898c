/*
 * Joins the pieces after an attribute's `=` into one string literal. The path and `=` are copied
 * first, the rest is parsed into segments, and `prepare_piece` strips the quotes of each text
 * segment before `segment::zindle` joins them. The result is quoted again and made into a literal
 * by the host, directly where the text is simple and by lexing it otherwise.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/token_cursor.h"
#include "src/attr/attr.h"
#include "src/segment/segment.h"
#include "text/escape.h"
#include "text/unicode/utf8.h"

namespace zindle::attr {
namespace {

// Makes the text of one piece fit between the quotes of one plain string literal.
Status prepare_piece(SpannedText& piece) {
  std::string& text = piece.text;
  const std::size_t first_quote = text.find('"');
  if (first_quote == std::string::npos) return ok_status();
  const std::size_t last_quote = text.rfind('"');
  const std::string_view prefix = std::string_view(text).substr(0, first_quote);
  const std::size_t first_hash = prefix.find('#');
  // For `r#"a"#` the prefix is `r#`, so `hashes` is 2 - 1 = 1 and exactly one `#` must follow the
  // last quote. In `"a"x` the `x` is found where no character is allowed, and the piece is refused
  // as having a suffix.
  const std::size_t hashes = first_hash == std::string_view::npos ? 0 : prefix.size() - first_hash;
  const std::string_view closing = std::string_view(text).substr(last_quote + 1);
  if (last_quote == first_quote || closing.size() != hashes ||
      closing.find_first_not_of('#') != std::string_view::npos) {
    return Error(piece.span, ErrorKind::StringSuffix, "suffixes on string literals are invalid",
                 text);
  }
  const std::string_view body =
      std::string_view(text).substr(first_quote + 1, last_quote - first_quote - 1);
  if (first_quote == 0) {
    // Escapes stay as written and take effect in the new literal.
    text.resize(last_quote);
    // The tail is cut before the front, since `last_quote` counts from the old start of the text.
    text.erase(0, 1);
    return ok_status();
  }
  // Raw bodies are taken literally, so a backslash in one must be escaped to survive in a plain
  // literal. Bodies of C strings that are not raw are unescaped first, and may then hold bytes
  // that are not UTF-8.
  const bool is_raw = prefix.find('r') != std::string_view::npos;
  std::string characters;
  if (is_raw) {
    characters = body;
  } else if (!unescape_string_body(body, characters) || !utf8::is_valid(characters)) {
    return Error(piece.span, ErrorKind::StringNotUtf8, "C string literal is not valid UTF-8", text);
  }
  std::string escaped;
  escaped.reserve(characters.size());
  for (std::size_t pos = 0; pos < characters.size();) {
    append_escaped(utf8::decode(characters, pos), EscapeOptions{.ascii_only = true}, escaped);
  }
  // `body` is a view into `text`, so `text` may be replaced only once the body has been read.
  text = std::move(escaped);
  return ok_status();
}

}  // namespace

Result<TokenStream> do_zindle_name_value_attr(Host& host, const TokenStream& attribute, Span span,
                                              std::size_t path_len) {
  TokenCursor cursor(attribute);
  std::vector<TokenTree> output;
  output.reserve(path_len + 2);
  // Copies through index `path_len`, the `=` itself, which leaves the cursor at the first piece.
  for (std::size_t i = 0; i <= path_len; ++i)
    output.push_back(*cursor.next());

  Result<std::vector<Segment>> segments = segment::parse(cursor);
  ZINDLE_TRY(segments);
  for (Segment& segment : segments.value()) {
    if (segment.kind == Segment::Kind::Text) ZINDLE_TRY(prepare_piece(segment.text));
  }
  Result<std::string> joined = segment::zindle(host, segments.value());
  ZINDLE_TRY(joined);

  std::string source;
  source.reserve(joined.value().size() + 2);
  source += '"';
  source += joined.value();
  source += '"';
  // Without quotes, backslashes and carriage returns the text is one string literal as it
  // stands, which the host makes without lexing a stream.
  if (std::none_of(joined.value().begin(), joined.value().end(),
                   [](char c) { return c == '"' || c == '\\' || c == '\r'; })) {
    if (std::optional<Literal> literal = host.make_literal(source)) {
      literal->set_span(span);
      output.emplace_back(std::move(*literal));
      return TokenStream(std::move(output));
    }
  }
  std::optional<TokenStream> parsed = host.parse_stream(source);
  // Joined text can end the literal early or fail to lex, so exactly one literal token is
  // accepted.
  if (!parsed || parsed->size() != 1 || (*parsed)[0].literal() == nullptr) {
    return Error(span, ErrorKind::InvalidJoinedValue,
                 "joined value is not a valid string literal: `" + source + "`", source);
  }
  TokenTree literal = (*parsed)[0];
  literal.set_span(span);
  output.push_back(std::move(literal));
  return TokenStream(std::move(output));
}

}  // namespace zindle::attr
