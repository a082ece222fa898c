#include "host/native/escape.h"

#include "src/unicode/unicode.h"
#include "src/unicode/utf8.h"

namespace zindle::native {

// Space passes through the ASCII range before the categories are asked, so U+0020 prints as it is
// while other Zs characters, such as U+00A0, are escaped.
bool is_printable(char32_t c) {
  if (c < 0x20) return false;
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
  const bool escape =
      (options.grapheme_extend && unicode::is_grapheme_extend(c)) || !is_printable(c);
  if (!escape) {
    utf8::append(c, out);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

// On false, `out` keeps whatever was decoded before the bad escape.
bool unescape_debug(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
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
        out.push_back(text[i]);
        break;
      case 'u': {
        if (i + 1 >= text.size() || text[i + 1] != '{') return false;
        char32_t value = 0;
        std::size_t j = i + 2;
        for (; j < text.size() && text[j] != '}'; ++j) {
          const char h = text[j];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                   : -1;
          // Testing before the multiplication keeps `value` within 32 bits however many digits
          // follow.
          if (digit < 0 || value > 0x10FFFF) return false;
          value = value * 16 + static_cast<char32_t>(digit);
        }
        if (j == text.size() || value > 0x10FFFF) return false;
        utf8::append(value, out);
        // Leaves `i` on the `}`; the loop's own step moves past it.
        i = j;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace zindle::native
