#include "src/error/quoted.h"

#include "src/unicode/unicode.h"
#include "src/unicode/utf8.h"

namespace zindle {

namespace {

bool is_printable(char32_t c) {
  using unicode::GeneralCategory;
  switch (unicode::general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
      return false;
    case GeneralCategory::Zs:
      return c == U' ';
    default:
      return true;
  }
}

void append_hex_escape(char32_t c, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && (c >> shift) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    out.push_back(kDigits[(c >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode(text, pos);
    switch (c) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        // A combining mark such as U+0301 would attach to the character before it, even the
        // opening quote, so it is escaped.
        if (unicode::is_grapheme_extend(c) || !is_printable(c)) {
          append_hex_escape(c, out);
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zindle
