#include "src/segment/segment.h"
#include "text/quoted.h"
#include "text/unicode/unicode.h"
#include "text/unicode/utf8.h"

namespace zindle::segment {
namespace {

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return unicode::is_uppercase(c);
}

// Names that no environment can hold; some platforms' look-ups would fail on them in ways
// of their own.
bool is_env_var_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos &&
         name.find('=') == std::string_view::npos;
}

Result<std::string> apply_modifier(const Segment& modifier, std::string piece) {
  const std::string& name = modifier.text.text;
  if (name == "lower") return unicode::to_lower(piece);
  if (name == "upper") return unicode::to_upper(piece);
  if (name == "snake") return to_snake(piece);
  if (name == "camel") return to_camel(piece);
  return Error::new2(modifier.span, modifier.text.span, ErrorKind::UnsupportedModifier,
                     "unsupported modifier", name);
}

}  // namespace

void hyphens_to_underscores(std::string& piece) {
  for (char& c : piece) {
    if (c == '-') c = '_';
  }
}

std::string to_snake(std::string_view piece) {
  std::string marked;
  marked.reserve(piece.size() + piece.size() / 4);
  char32_t previous = '_';
  for (std::size_t pos = 0; pos < piece.size();) {
    const char32_t c = utf8::decode(piece, pos);
    if (is_upper(c) && previous != '_') marked.push_back('_');
    utf8::append(c, marked);
    previous = c;
  }
  return unicode::to_lower(marked);
}

std::string to_camel(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  char32_t previous = '_';
  for (std::size_t pos = 0; pos < piece.size();) {
    const char32_t c = utf8::decode(piece, pos);
    if (c == '_') {
      // dropped
    } else if (previous == '_') {
      unicode::append_upper(c, out);
    } else if (is_upper(previous)) {
      unicode::append_lower(c, out);
    } else {
      utf8::append(c, out);
    }
    previous = c;
  }
  return out;
}

Result<std::string> zindle(Host& host, std::span<const Segment> segments) {
  std::vector<std::string> pieces;
  pieces.reserve(segments.size());
  bool is_lifetime = false;
  for (const Segment& segment : segments) {
    switch (segment.kind) {
      case Segment::Kind::Text:
        pieces.push_back(segment.text.text);
        break;
      case Segment::Kind::Quote:
        if (is_lifetime) return Error(segment.span, ErrorKind::SecondQuote, "unexpected lifetime");
        is_lifetime = true;
        break;
      case Segment::Kind::EnvVar: {
        const SpannedText& name = segment.text;
        std::optional<std::string> value;
        if (is_env_var_name(name.text)) value = host.env_var(name.text);
        if (!value) {
          return Error(name.span, ErrorKind::UnsetEnvVar, "no such env var: " + quoted(name.text),
                       name.text);
        }
        hyphens_to_underscores(*value);
        pieces.push_back(std::move(*value));
        break;
      }
      case Segment::Kind::Modifier: {
        if (pieces.empty()) {
          return Error::new2(segment.span, segment.text.span, ErrorKind::ModifierWithoutPiece,
                             "unexpected modifier");
        }
        Result<std::string> converted = apply_modifier(segment, std::move(pieces.back()));
        ZINDLE_TRY(converted);
        pieces.back() = std::move(converted.value());
        break;
      }
    }
  }

  std::size_t length = is_lifetime ? 1 : 0;
  for (const std::string& piece : pieces)
    length += piece.size();
  std::string joined;
  joined.reserve(length);
  if (is_lifetime) joined.push_back('\'');
  for (const std::string& piece : pieces)
    joined += piece;
  return joined;
}

}  // namespace zindle::segment
