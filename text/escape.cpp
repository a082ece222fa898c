#include "text/escape.h"

#include <cstdint>

#include "text/unicode/unicode.h"
#include "text/unicode/utf8.h"

namespace zindle {
namespace {

void append_hex_escape(char32_t c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_whitespace_after_continuation(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool is_printable(char32_t c) {
  if (c < 0x20) return false;
  // The space passes here, although its category, Zs, is refused below for other characters.
  if (c < 0x7F) return true;
  using unicode::GeneralCategory;
  switch (unicode::general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

void append_escaped(char32_t c, EscapeOptions options, std::string& out) {
  if (options.ascii_only && c != U'\t' && c != U'\n' && c != U'\r' && (c < 0x20 || c > 0x7E)) {
    append_hex_escape(c, out);
    return;
  }
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += options.double_quote ? "\\\"" : "\"";
      return;
    case U'\'':
      out += options.single_quote ? "\\'" : "'";
      return;
    default:
      break;
  }
  // Nonspacing marks (Mn) count as printable, so it takes the grapheme_extend option to write them
  // in hex.
  if ((options.grapheme_extend && unicode::is_grapheme_extend(c)) || !is_printable(c)) {
    append_hex_escape(c, out);
  } else {
    utf8::append(c, out);
  }
}

bool unescape_string_body(std::string_view body, std::string& out) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out.push_back(body[i]);
      continue;
    }
    // A body ending in a lone backslash is malformed. On any failure `out` keeps what was appended
    // before it.
    if (++i == body.size()) return false;
    switch (body[i]) {
      case '0':
        out.push_back('\0');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '\\':
      case '"':
      case '\'':
        out.push_back(body[i]);
        break;
      case 'x': {
        const int high = i + 1 < body.size() ? hex_digit(body[i + 1]) : -1;
        const int low = i + 2 < body.size() ? hex_digit(body[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        // One raw byte, not a character: `\xe9` appends 0xE9 alone.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= body.size() || body[i + 1] != '{') return false;
        std::uint32_t value = 0;
        int digits = 0;
        std::size_t j = i + 2;
        for (; j < body.size() && body[j] != '}'; ++j) {
          if (body[j] == '_') continue;
          const int digit = hex_digit(body[j]);
          // Underscores don't count as digits. The cap of six keeps `value` below 2^24, so it
          // cannot overflow before the range check.
          if (digit < 0 || ++digits > 6) return false;
          value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        if (j == body.size() || digits == 0 || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
          return false;
        }
        utf8::append(static_cast<char32_t>(value), out);
        // Leaves `i` on the closing brace, which the loop's own step then passes.
        i = j;
        break;
      }
      case '\n':
        while (i + 1 < body.size() && is_whitespace_after_continuation(body[i + 1]))
          ++i;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace zindle
