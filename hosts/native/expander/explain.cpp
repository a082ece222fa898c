/*
 * Turns an error's kind and subject into the notes and helps that tell a user why a join group was
 * refused and what to write instead. Control enters through `explanation`, which picks fixed text
 * by kind or hands the subject to a helper: an edit-distance search for misspelled modifiers, a
 * prefix check for literals, a character scan for identifiers and lifetimes. The constants are the
 * only shared state and each result is built afresh, so calls may come in any order. An empty
 * result means there is nothing to add to the error.
 */
#include "hosts/native/expander/explain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/quoted.h"
#include "text/unicode/unicode.h"
#include "text/unicode/utf8.h"

namespace zindle::native {
namespace {

// On equal distances `nearest_modifier` keeps the earlier entry, so the order matters. The
// messages in `explanation` spell these names out themselves and have to change along with this
// list.
constexpr std::array<std::string_view, 4> kModifiers = {"lower", "upper", "snake", "camel"};

// Ends without punctuation because two messages continue the sentence in their own way.
constexpr std::string_view kPieces =
    "a join group holds identifiers, literals, `'`, `_`, modifiers such as `:upper` and "
    "`env!(\"NAME\")` pieces";

Diagnostic note(std::string message) {
  return Diagnostic{.level = Level::Note, .message = std::move(message)};
}
Diagnostic help(std::string message) {
  return Diagnostic{.level = Level::Help, .message = std::move(message)};
}

// `text` as Rust's `{:?}` writes it, less the quotes around it.
std::string escaped(std::string_view text) {
  // Relies on `quoted` putting exactly one quote at each end.
  const std::string out = quoted(text);
  return out.substr(1, out.size() - 2);
}

// Bytes outside `A` to `Z` pass through unchanged, so the parts of a multi-byte character are
// never altered.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Levenshtein distance over bytes, ASCII letters compared without case.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row stands in for the whole table: after round `i`, `row[j]` is the cost of turning the
  // first `i` bytes of `a` into the first `j` of `b`. `uper` against `upper` gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its `diagonal`. At this
      // point `row[j]` is still from the previous round while `row[j - 1]` is already from this
      // one.
      const std::size_t above = row[j];
      const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// `c` as a message shows it: `-`, or `\u{200b}` for what would not show.
std::string shown(char32_t c) {
  std::string text;
  utf8::append(c, text);
  std::string out = "`" + escaped(text) + "`";
  // Beyond ASCII the code point is added, as such a character may be invisible or look like
  // another: U+00E9 gets ` (U+00E9)`.
  if (c >= 0x80) {
    // Large enough for eight hex digits, the most a 32-bit value can print.
    char code[16];
    std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(c));
    out += code;
  }
  return out;
}

// Why `text` is no identifier (or, for `lifetime`, no lifetime's name): the first character
// that cannot stand where it stands, and where it is.
std::vector<Diagnostic> why_not_identifier(const std::string& text, bool lifetime) {
  const std::string_view what = lifetime ? "a lifetime's name" : "an identifier";
  if (text.empty()) {
    return {note(lifetime ? "a lifetime needs a name after its `'`"
                          : "the pieces join to an empty text")};
  }
  // Counts characters while `pos` counts bytes, so in `é-b` the `-` is reported as character 2
  // although two bytes precede it.
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    const char32_t c = utf8::decode(text, pos);
    // `_` is tested apart because XID_Start leaves it out; XID_Continue includes it, so the later
    // test needs no exception.
    if (index == 0 && c != '_' && !unicode::is_xid_start(c)) {
      return {note(std::string(what) + " starts with a letter or `_`, and `" + escaped(text) +
                   "` starts with " + shown(c))};
    }
    if (index > 0 && !unicode::is_xid_continue(c)) {
      std::vector<Diagnostic> out{note(shown(c) + ", character " + std::to_string(index + 1) +
                                       " of `" + escaped(text) + "`, cannot be in " +
                                       std::string(what))};
      if (c == '-') {
        // Every `-` is replaced, not just the one found, so `a-b-c` suggests `a_b_c`. For a
        // lifetime the help puts the `'` back, as `text` holds the name alone.
        std::string underscored = text;
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        out.push_back(help("`-` cannot join " + std::string(what) + " and `_` can: `" +
                           (lifetime ? "'" : "") + escaped(underscored) + "`"));
      }
      return out;
    }
  }
  // Each character is allowed where it stands, so there is nothing to point at.
  return {};
}

// Sorts the literal by its opening characters alone; what matches no prefix is described as a
// floating-point number.
std::string unsupported_literal(std::string_view text) {
  if (text.starts_with("b'") || text.starts_with("b\"") || text.starts_with("br")) {
    return "byte literals cannot be joined";
  }
  if (text.starts_with("r#")) return "raw strings with `#` cannot be joined";
  if (text.starts_with("\"") || text.starts_with("r\"") || text.starts_with("'")) {
    // Tested before the search for `#`, `.` and `+`, so a piece holding both an escape and a `.`
    // is told about the escape.
    if (text.find('\\') != std::string_view::npos) {
      return "escapes cannot be joined, except in a character written `'\\u{...}'`";
    }
    const std::size_t at = text.find_first_of("#.+");
    if (at == std::string_view::npos) return "this literal cannot be joined";
    return "`" + std::string(1, text[at]) +
           "` in a string or character piece cannot be part of a joined name";
  }
  return "floating-point numbers cannot be joined";
}

}  // namespace

// Returns an empty view when no modifier is close enough. Otherwise the view points into a string
// literal, so it stays valid after `name` is gone.
std::string_view nearest_modifier(std::string_view name) {
  std::string_view best;
  // With a strict comparison below, this admits at most two edits: `uper` finds `upper`, and
  // `LOWER` finds `lower` at distance 0.
  std::size_t best_distance = 3;
  for (const std::string_view modifier : kModifiers) {
    const std::size_t d = distance(name, modifier);
    if (d < best_distance) {
      best = modifier;
      best_distance = d;
    }
  }
  return best;
}

// What `subject` holds depends on the kind: a modifier's name, a variable's name, a punctuation
// character, a literal's text or the joined text.
std::vector<Diagnostic> explanation(const Error& error) {
  const std::string& subject = error.subject();
  switch (error.kind()) {
    case ErrorKind::Other:
      return {};
    case ErrorKind::UnsupportedModifier: {
      std::vector<Diagnostic> out{note("the modifiers are `lower`, `upper`, `snake` and `camel`")};
      const std::string_view nearest = nearest_modifier(subject);
      if (!nearest.empty()) out.push_back(help("did you mean `" + std::string(nearest) + "`?"));
      return out;
    }
    case ErrorKind::ModifierWithoutPiece:
      return {
          note("a modifier converts the piece right before it, and none comes before this "
               "one")};
    case ErrorKind::ModifierName:
      return {help("a modifier is `:` and its name: `:lower`, `:upper`, `:snake` or `:camel`")};
    case ErrorKind::UnsetEnvVar:
      return {help("set `" + escaped(subject) + "` with `--env " + escaped(subject) +
                   "=VALUE` on zindle-expand's command line, or for cargo in the `[env]` table "
                   "of `.cargo/config.toml`")};
    case ErrorKind::EnvSyntax:
      return {help("an environment variable piece is written `env!(\"NAME\")`")};
    case ErrorKind::SecondQuote:
      return {note("a lifetime takes one `'`, and the join group has one before this")};
    case ErrorKind::UnexpectedPunct:
      // `-` gets its own answer with a replacement to use, ahead of the general list of allowed
      // pieces.
      if (subject == "-") {
        return {note("`-` cannot join an identifier"), help("`_` can: `[< a _ b >]` is `a_b`")};
      }
      return {note(std::string(kPieces) + "; `" + subject + "` is none of them")};
    case ErrorKind::UnexpectedToken:
      return {note(std::string(kPieces) + ", and no delimited groups")};
    case ErrorKind::UnsupportedLiteral:
      return {note(unsupported_literal(subject))};
    case ErrorKind::InvalidIdentifier:
      return why_not_identifier(subject, false);
    case ErrorKind::InvalidLifetime:
      return why_not_identifier(subject, true);
    case ErrorKind::InvalidLiteral:
      return {
          note("a joined text that starts with a digit is a literal, and has to be one "
               "number with an optional suffix, such as `1u8` or `0xff`")};
    case ErrorKind::StringSuffix:
      return {
          note("a string piece of a joined value ends at its closing quote: no suffix can "
               "follow it")};
    case ErrorKind::StringNotUtf8:
      return {
          note("the escapes of a string piece make text of the joined value, which has to "
               "be UTF-8")};
    case ErrorKind::InvalidJoinedValue:
      return {note("the joined pieces have to read as one string literal")};
    case ErrorKind::TooDeep:
      return {help("nest fewer groups, or split the input into several invocations")};
    case ErrorKind::Internal:
      return {note("this is a bug in zindle: please report it with the input that shows it")};
  }
  // Reached only by a value that no case names. The switch has no `default`, which lets compilers
  // warn when a new kind is not handled.
  return {};
}

}  // namespace zindle::native
