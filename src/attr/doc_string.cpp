#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/attr/attr.h"
#include "src/lib/token_cursor.h"
#include "src/segment/segment.h"
#include "src/unicode/utf8.h"

namespace zindle::attr {
namespace {

// A character written for the inside of a plain string literal.
void append_escaped(char32_t c, std::string& out) {
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\'':
      out += "\\'";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (std::uint32_t value = c; value != 0 || digits.empty(); value >>= 4) {
    digits.insert(digits.begin(), kHex[value & 0xF]);
  }
  out += "\\u{" + digits + "}";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes a C string literal's body stands for. The compiler's lexer has already checked
// every escape, so only well-formed ones occur.
std::string unescape_c_string(std::string_view body) {
  std::string bytes;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      bytes.push_back(body[i++]);
      continue;
    }
    const char kind = body[i + 1];
    i += 2;
    switch (kind) {
      case 'n':
        bytes.push_back('\n');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case '0':
        bytes.push_back('\0');
        break;
      case 'x':
        if (i + 1 < body.size() && hex_value(body[i]) >= 0 && hex_value(body[i + 1]) >= 0) {
          bytes.push_back(static_cast<char>(hex_value(body[i]) * 16 + hex_value(body[i + 1])));
          i += 2;
        }
        break;
      case 'u': {
        std::uint32_t value = 0;
        std::size_t j = i + 1;  // past `{`
        for (; j < body.size() && body[j] != '}'; ++j) {
          if (body[j] != '_' && hex_value(body[j]) >= 0) value = value * 16 + hex_value(body[j]);
        }
        i = j + 1;
        if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
          utf8::append(static_cast<char32_t>(value), bytes);
        }
        break;
      }
      case '\n':
        // A line continuation skips the line break and the whitespace after it.
        while (i < body.size() &&
               (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) {
          ++i;
        }
        break;
      default:
        bytes.push_back(kind);
        break;  // `\\`, `\'`, `\"`
    }
  }
  return bytes;
}

// Makes the text of one piece fit between the quotes of one plain string literal.
Status prepare_piece(SpannedText& piece) {
  std::string& text = piece.text;
  const std::size_t first_quote = text.find('"');
  if (first_quote == std::string::npos) return ok_status();
  const std::size_t last_quote = text.rfind('"');
  const std::string_view prefix = std::string_view(text).substr(0, first_quote);
  const std::size_t hashes = prefix.size() - std::min(prefix.size(), prefix.find('#'));
  const std::string_view closing = std::string_view(text).substr(last_quote + 1);
  if (last_quote == first_quote || closing.size() != hashes ||
      closing.find_first_not_of('#') != std::string_view::npos) {
    return Error(piece.span, "suffixes on string literals are invalid");
  }
  const std::string_view body =
      std::string_view(text).substr(first_quote + 1, last_quote - first_quote - 1);
  if (first_quote == 0) {
    text = std::string(body);  // escapes stay as written and take effect in the new literal
    return ok_status();
  }
  const bool is_raw = prefix.find('r') != std::string_view::npos;
  const std::string characters = is_raw ? std::string(body) : unescape_c_string(body);
  if (!utf8::is_valid(characters)) {
    return Error(piece.span, "C string literal is not valid UTF-8");
  }
  std::string escaped;
  escaped.reserve(characters.size());
  for (std::size_t pos = 0; pos < characters.size();) {
    append_escaped(utf8::decode(characters, pos), escaped);
  }
  text = std::move(escaped);
  return ok_status();
}

}  // namespace

Result<TokenStream> do_zindle_name_value_attr(Host& host, const TokenStream& attribute, Span span,
                                              std::size_t path_len) {
  TokenCursor cursor(attribute);
  std::vector<TokenTree> output;
  for (std::size_t i = 0; i <= path_len; ++i)
    output.push_back(*cursor.next());

  Result<std::vector<Segment>> segments = segment::parse(cursor);
  ZINDLE_TRY(segments);
  for (Segment& segment : segments.value()) {
    if (auto* text = std::get_if<Segment::Text>(&segment.value)) {
      ZINDLE_TRY(prepare_piece(text->text));
    }
  }
  Result<std::string> joined = segment::zindle(host, segments.value());
  ZINDLE_TRY(joined);

  const std::string source = "\"" + joined.value() + "\"";
  std::optional<TokenStream> parsed = host.parse_stream(source);
  if (!parsed || parsed->size() != 1 || (*parsed)[0].literal() == nullptr) {
    return Error(span, "joined value is not a valid string literal: `" + source + "`");
  }
  TokenTree literal = (*parsed)[0];
  literal.set_span(span);
  output.push_back(std::move(literal));
  return TokenStream(std::move(output));
}

}  // namespace zindle::attr
