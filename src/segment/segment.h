// The pieces of a join group or of a joined attribute value, their parser and their joiner.
#pragma once

#include <cstdint>
#include <span>
#include <string>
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

// One piece: its kind and the fields that kind uses (a sum type as this codebase writes
// them; see `Result` in src/error/error.h for why).
struct Segment {
  enum class Kind : std::uint8_t {
    // An identifier (without "r#"), a literal as written, or `_`: `text`, never empty.
    Text,
    // The apostrophe of a lifetime, at `span`.
    Quote,
    // `env!("NAME")`: `text` is the name as written between the quotes, with the string
    // literal's span.
    EnvVar,
    // `:name`, judged only when the segments are joined: `text` is the name as displayed
    // (`r#` kept) with its span, `span` the colon's.
    Modifier,
  };

  Kind kind;
  SpannedText text;
  Span span = {};
};

namespace segment {

// Reads pieces from `cursor` until its end or a top-level `>`, which is left unconsumed.
Result<std::vector<Segment>> parse(TokenCursor& cursor);

// The same, appending the pieces to `segments`.
Status parse_into(TokenCursor& cursor, std::vector<Segment>& segments);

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
