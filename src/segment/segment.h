// The pieces of a join group or of a joined attribute value, their parser and their joiner.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host/host.h"
#include "host/token_cursor.h"
#include "host/tokens.h"
#include "src/error/error.h"

namespace zindle {

// A text with the span of the token it came from.
struct SpannedText {
  std::string text;
  Span span;
};

struct Segment {
  // An identifier (without "r#"), a literal as written, or `_`. Never empty.
  struct Text {
    SpannedText text;
  };
  // The apostrophe of a lifetime.
  struct Quote {
    Span span;
  };
  // `env!("NAME")`: the name as written between the quotes, and the string literal's span.
  struct EnvVar {
    SpannedText name;
  };
  // `:name`, judged only when the segments are joined.
  struct Modifier {
    Span colon_span;
    Ident ident;
  };

  std::variant<Text, Quote, EnvVar, Modifier> value;
};

namespace segment {

// Reads pieces from `cursor` until its end or a top-level `>`, which is left unconsumed.
Result<std::vector<Segment>> parse(TokenCursor& cursor);

// Joins the pieces into one text, applying case modifiers, environment look-ups and the
// apostrophe of a lifetime.
Result<std::string> zindle(Host& host, std::span<const Segment> segments);

// Turns every `-` of a piece into `_`: a string literal's or an environment value's text may
// hold them, an identifier cannot.
void hyphens_to_underscores(std::string& piece);

// The case conversions of the `:snake` and `:camel` modifiers.
std::string to_snake(std::string_view piece);
std::string to_camel(std::string_view piece);

}  // namespace segment
}  // namespace zindle
