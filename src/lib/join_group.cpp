/*
 * Replaces the content of a join group `[< ... >]` by one literal, one identifier, or an
 * apostrophe and an identifier. The pieces are read and their literal texts normalised,
 * segment::zindle joins them into one string, and the first character of that string decides which
 * tokens are made. Reading skips the first token untested, so is_join_group must have accepted the
 * content beforehand. The first error ends the work and goes to the caller.
 */
#include "src/lib/join_group.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "text/concat.h"
#include "text/quoted.h"
#include "text/unicode/utf8.h"

namespace zindle {
namespace {

// One leading `+` is accepted, so `+41` gives 0x41, while a second sign, an underscore or an empty
// text gives nothing. Leading zeros do no harm, as the value is limited and not the number of
// digits.
std::optional<std::uint32_t> parse_hex_u32(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so `value` is at most 32 bits wide before the next multiplication
    // and the 64-bit sum cannot wrap.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// UTF-8 has no encoding for surrogates or for values past 0x10FFFF: 0xD7FF and 0xE000 pass, 0xD800
// does not.
bool is_scalar_value(std::uint32_t value) {
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The length of `text` without its last character; literal texts are valid UTF-8, so this
// never cuts a character of a suffix in two.
std::size_t without_last_character(std::string_view text) {
  std::size_t end = text.size();
  if (end == 0) return 0;
  --end;
  // Bytes of the form 10xxxxxx continue a character, so the walk stops at its lead byte: for `aé`,
  // three bytes long, the result is 1.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool is_join_group(const TokenStream& content) {
  const std::size_t size = content.size();
  // The size test must come first, since `content[1]` is read here. `[<>]` has nothing to join and
  // is refused.
  if (size < 2 || !content[0].is_punct('<') || content[1].is_punct('>')) return false;
  for (std::size_t i = 2; i < size; ++i) {
    // The first `>` decides: `< a > b >` is no join group. read_join_group relies on this, because
    // parsing stops at the first `>` and nothing may follow it.
    if (content[i].is_punct('>')) return i == size - 1;
  }
  return false;
}

Status normalize_literal_text(SpannedText& piece) {
  std::string& text = piece.text;
  // Without these characters no rule below applies: identifiers and most numbers.
  if (std::none_of(text.begin(), text.end(), [](char c) {
        return c == '\'' || c == '"' || c == '#' || c == '\\' || c == '.' || c == '+' || c == '-';
      })) {
    return ok_status();
  }

  if (text.size() >= 6 && starts_with(text, "'\\u{")) {
    const std::optional<std::uint32_t> code =
        parse_hex_u32(std::string_view(text).substr(4, text.size() - 6));
    // Digits that give no character fall through, and the backslash still in the text then makes
    // the literal unsupported.
    if (code && is_scalar_value(*code)) {
      std::string character;
      utf8::append(static_cast<char32_t>(*code), character);
      text = std::move(character);
      return ok_status();
    }
  }

  // The whole literal is searched, so `1.5`, a string with an escape and a raw string with hashes
  // all fail here. Byte literals need the prefix tests because `b'a'` holds none of these
  // characters.
  if (text.find_first_of("#\\.+") != std::string::npos || starts_with(text, "b'") ||
      starts_with(text, "b\"") || starts_with(text, "br\"")) {
    return Error(piece.span, ErrorKind::UnsupportedLiteral, "unsupported literal", text);
  }

  std::size_t begin = 0;
  std::size_t end = text.size();
  if (starts_with(text, "r\"")) {
    begin = 2;
  } else if (starts_with(text, "\"") || starts_with(text, "'")) {
    begin = 1;
  }
  // Only quoted texts lose their last character. `r"a-b"` keeps offsets 2 to 5, `a-b`, and
  // contributes `a_b`; `""` leaves nothing.
  if (begin > 0) end = without_last_character(text);
  std::string kept = end > begin ? text.substr(begin, end - begin) : std::string();
  segment::hyphens_to_underscores(kept);
  text = std::move(kept);
  return ok_status();
}

Status read_join_group(const TokenStream& content, std::vector<Segment>& segments) {
  // Pieces left from an earlier group would otherwise be joined in front of this one's.
  segments.clear();
  segments.reserve(content.size());
  TokenCursor cursor(content);
  cursor.next();  // the opening `<`
  ZINDLE_TRY(segment::parse_into(cursor, segments));
  for (Segment& segment : segments) {
    // Environment names are left out: a `-` or `.` in one belongs to the name that is looked up.
    if (segment.kind == Segment::Kind::Text) ZINDLE_TRY(normalize_literal_text(segment.text));
  }
  return ok_status();
}

Result<TokenStream> expand_join_group(Host& host, const TokenStream& content, Span span) {
  std::vector<Segment> segments;
  std::vector<TokenTree> trees;
  ZINDLE_TRY(append_join_group(host, content, span, segments, trees));
  return TokenStream(std::move(trees));
}

Status append_join_group(Host& host, const TokenStream& content, Span span,
                         std::vector<Segment>& segments, std::vector<TokenTree>& out) {
  ZINDLE_TRY(read_join_group(content, segments));
  Result<std::string> text = segment::zindle(host, segments);
  ZINDLE_TRY(text);
  return append_zindled(host, std::move(text.value()), span, out);
}

Result<TokenStream> zindled_to_tokens(Host& host, std::string text, Span span) {
  std::vector<TokenTree> trees;
  ZINDLE_TRY(append_zindled(host, std::move(text), span, trees));
  return TokenStream(std::move(trees));
}

Status append_zindled(Host& host, std::string text, Span span, std::vector<TokenTree>& out) {
  // The emptiness tests here and below guard `front()`; an empty text is offered to the host as an
  // identifier.
  if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    std::optional<Literal> literal = host.make_literal(text);
    if (!literal) {
      return Error(span, ErrorKind::InvalidLiteral,
                   concat({"`", quoted(text), "` is not a valid literal"}), text);
    }
    out.emplace_back(std::move(*literal));
    return ok_status();
  }

  const bool is_lifetime = !text.empty() && text.front() == '\'';
  std::string_view name = text;
  if (is_lifetime) name.remove_prefix(1);
  std::optional<Ident> ident = host.make_ident(name, span);
  if (!ident) {
    return Error(span, is_lifetime ? ErrorKind::InvalidLifetime : ErrorKind::InvalidIdentifier,
                 concat({"`", quoted(name), "` is not a valid identifier"}), std::string(name));
  }
  // Joint spacing ties the apostrophe to the identifier as a lifetime. It is pushed only once the
  // identifier exists, so a refused name leaves no lone apostrophe in `out`.
  if (is_lifetime) out.emplace_back(Punct('\'', Spacing::Joint, span));
  out.emplace_back(std::move(*ident));
  return ok_status();
}

}  // namespace zindle
