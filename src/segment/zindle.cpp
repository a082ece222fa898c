/*
 * Joins segments from left to right into one string. Each text or environment value is appended
 * and its start remembered, so that a modifier can rewrite just that tail. A lifetime's apostrophe
 * is only noted on the way and put in front at the end. The case conversions work on decoded
 * characters, not bytes.
 */
#include "src/segment/segment.h"

#include <optional>
#include <string_view>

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
  // Names refused here never reach the host and end in the same error as a variable that is not
  // set.
  return !name.empty() && name.find('\0') == std::string_view::npos &&
         name.find('=') == std::string_view::npos;
}

// Names must match exactly, so `Lower` or `r#lower` is unsupported. The result is a new string,
// which lets the caller cut the text that `piece` points into.
Result<std::string> apply_modifier(const Segment& modifier, std::string_view piece) {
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
  // Going byte by byte is enough, because in UTF-8 no byte of a multi-byte character equals `-`.
  for (char& c : piece) {
    if (c == '-') c = '_';
  }
}

std::string to_snake(std::string_view piece) {
  std::string marked;
  marked.reserve(piece.size() + piece.size() / 4);
  // Starting from `_` keeps an underscore from being put before a leading capital.
  char32_t previous = '_';
  for (std::size_t pos = 0; pos < piece.size();) {
    const char32_t c = utf8::decode(piece, pos);
    // Each capital gets its own mark unless one is there: `FooBar` gives `foo_bar`, `Foo_Bar` the
    // same, and `HTTP` gives `h_t_t_p`. Lower-casing has to wait until the end, as it would erase
    // the capitals looked for here.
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
      // A capital after a capital is lowered, so `FOO_BAR` gives `FooBar`, while the inner capital
      // of `fooBar` survives and gives `FooBar` too.
      unicode::append_lower(c, out);
    } else {
      utf8::append(c, out);
    }
    // Keeps the input character, not the converted one; the tests above depend on the case as
    // written.
    previous = c;
  }
  return out;
}

Result<std::string> zindle(Host& host, std::span<const Segment> segments) {
  std::size_t length = 1;  // room for the apostrophe of a lifetime
  for (const Segment& segment : segments)
    length += segment.text.text.size();
  // The pieces are joined as they come; a modifier rewrites the last one, from
  // `last_piece` to the end.
  std::string joined;
  joined.reserve(length);
  // Empty until a piece has come, since 0 is a valid start: that of the first piece.
  std::optional<std::size_t> last_piece;
  bool is_lifetime = false;
  for (const Segment& segment : segments) {
    switch (segment.kind) {
      case Segment::Kind::Text:
        last_piece = joined.size();
        joined += segment.text.text;
        break;
      case Segment::Kind::Quote:
        // The apostrophe may stand between any pieces, but only once.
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
        // Done before any modifier runs, so a value `my-app` followed by `:camel` sees `my_app`
        // and gives `MyApp`.
        hyphens_to_underscores(*value);
        last_piece = joined.size();
        joined += *value;
        break;
      }
      case Segment::Kind::Modifier: {
        if (!last_piece) {
          return Error::new2(segment.span, segment.text.span, ErrorKind::ModifierWithoutPiece,
                             "unexpected modifier");
        }
        Result<std::string> converted =
            apply_modifier(segment, std::string_view(joined).substr(*last_piece));
        ZINDLE_TRY(converted);
        // `last_piece` stays where it is, so modifiers chain: `FooBar:snake:upper` goes through
        // `foo_bar` to `FOO_BAR`. Earlier pieces are untouched, and `a b:upper` gives `aB`.
        joined.resize(*last_piece);
        joined += converted.value();
        break;
      }
    }
  }
  // Inserted last, because an earlier insertion would shift the text under `last_piece`.
  if (is_lifetime) joined.insert(joined.begin(), '\'');
  return joined;
}

}  // namespace zindle::segment
