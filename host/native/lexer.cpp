/*
 * Turns Rust source text into nested token trees, or into the first error found and its byte
 * range. `Scanner` moves one position through the text, skips plain comments and whitespace, and
 * validates each literal as it cuts out flat tokens. `TreeBuilder` pulls those tokens, keeps a
 * stack of open groups, and attaches spans and layout bits as it goes. The text has to be valid
 * UTF-8 before the scanner touches it, since character widths are read from lead bytes alone. One
 * flag separates source files from texts lexed for a macro, which differ in a few checks.
 */
#include "host/native/lexer.h"

#include <utility>
#include <vector>

#include "src/support/escape.h"
#include "src/unicode/unicode.h"
#include "src/unicode/utf8.h"

namespace zindle::native {

namespace {

constexpr char32_t kEnd = 0x110000;  // past the end of the text

// Other Unicode spaces do not separate tokens here: U+00A0, for example, reaches `scan` and is
// refused as an unknown start of token.
bool is_whitespace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u200E':
    case U'\u200F':
    case U'\u2028':
    case U'\u2029':
      return true;
    default:
      return false;
  }
}

// For ASCII, `c | 0x20` folds upper case onto lower: 'Q' (0x51) becomes 'q' (0x71). `kEnd` is no
// character, so it is excluded before the Unicode tables are asked.
bool is_id_start(char32_t c) {
  if (c < 0x80) return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return c != kEnd && unicode::is_xid_start(c);
}

bool is_id_continue(char32_t c) {
  if (c < 0x80) {
    return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  }
  return c != kEnd && unicode::is_xid_continue(c);
}

// Characters that change the direction of text; the compiler refuses them in the literals
// and comments of a source file.
bool is_bidi_control(char32_t c) {
  // Two ranges: the embeddings and overrides, then the isolates. The marks U+200E and U+200F are
  // not among them; they count as whitespace above.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The single quote is absent because `scan` handles it before asking here. Backslash and backtick
// are absent too, so outside literals and comments they are errors.
bool is_punct_char(char c) {
  switch (c) {
    case '=':
    case '<':
    case '>':
    case '!':
    case '~':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '^':
    case '&':
    case '|':
    case '@':
    case '.':
    case ',':
    case ';':
    case ':':
    case '#':
    case '$':
    case '?':
      return true;
    default:
      return false;
  }
}

// Takes both cases of letter and gives -1 for anything else, `kEnd` included, so callers can test
// the sign without checking for the end first.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The kind of quoted literal being read. It decides how the closing quote is found, which
// characters and escapes the body may hold, and the wording of errors.
enum class Mode { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

bool is_byte_mode(Mode m) {
  return m == Mode::Byte || m == Mode::ByteStr || m == Mode::RawByteStr;
}
bool is_c_mode(Mode m) {
  return m == Mode::CStr || m == Mode::RawCStr;
}

// `Doc` comes out of `skip_trivia`, not the main switch of `scan`. `End` doubles as the default,
// which is how `scan` tells that no doc comment was found.
enum class Kind : std::uint8_t {
  Ident,
  RawIdent,
  Lifetime,
  RawLifetime,
  Literal,
  Punct,
  Open,
  Close,
  Doc,
  End
};

struct Token {
  Kind kind = Kind::End;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool space_before = false;
  char ch = 0;         // punct and delimiters
  bool inner = false;  // doc comments
  bool block = false;
  std::string text;  // identifier or lifetime name (normalised), doc comment content
};

// The byte range to report, which need not be the whole token: an unterminated string, for
// instance, is reported at its opening quote.
struct Failure {
  std::string message;
  std::uint32_t start;
  std::uint32_t end;
};

// With both quote options off, a quote appears as itself in a message, while a line break becomes
// `\n` and a backslash is still doubled.
std::string quoted_char(char32_t c) {
  std::string out;
  append_escaped(c, EscapeOptions{false, false, true}, out);
  return out;
}

// The path-segment keywords and `_`, which cannot be raw.
bool can_be_raw(std::string_view name) {
  return !(name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self");
}

// Holds one forward-moving position and the first failure. `text_` is a view, so the text must
// outlive the scanner, and it must be valid UTF-8 because `at` and `width` do no checking of their
// own.
class Scanner {
 public:
  Scanner(std::string_view text, bool for_macro) : text_(text), for_macro_(for_macro) {}

  const std::optional<Failure>& failure() const { return failure_; }

  // The next token, or a token of kind End at the end or after a failure.
  Token next();

  // Scans one literal at the current position (for `is_single_literal`); false if there
  // is none or it is malformed.
  bool literal_only();

  // Skips a first line that starts with `#!` unless it is the start of an inner attribute
  // (`#!` followed by `[`, comments and whitespace aside), as the compiler does for every
  // text it lexes.
  void skip_shebang();

 private:
  // The character that starts at byte `p`, or `kEnd` past the end, so lookahead needs no bounds
  // check. `p` must be on a character boundary; `q` is a copy because `decode` advances the offset
  // it is given.
  char32_t at(std::size_t p) const {
    if (p >= text_.size()) return kEnd;
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    if (b < 0x80) return b;
    std::size_t q = p;
    return utf8::decode(text_, q);
  }
  // Length in bytes, taken from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. `p` must
  // lie inside the text, which is why `second` and `third` test the bounds first.
  std::size_t width(std::size_t p) const {
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  char32_t first() const { return at(pos_); }
  char32_t second() const { return pos_ < text_.size() ? at(pos_ + width(pos_)) : kEnd; }
  char32_t third() const {
    if (pos_ >= text_.size()) return kEnd;
    const std::size_t p = pos_ + width(pos_);
    return p < text_.size() ? at(p + width(p)) : kEnd;
  }
  // Does nothing at the end of the text, so callers may step without checking.
  void bump() {
    if (pos_ < text_.size()) pos_ += width(pos_);
  }
  void eat_id_continue() {
    while (pos_ < text_.size() && is_id_continue(first()))
      bump();
  }

  // Keeps the first failure and drops later ones, so the report names the earliest problem met. It
  // does not stop the scan; the caller has to return or test `failure_`.
  void fail(std::string message, std::size_t start, std::size_t end) {
    if (!failure_) {
      failure_ = Failure{std::move(message), static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(end)};
    }
  }

  bool skip_trivia(Token& doc);
  Token scan();
  void ident(Token& token);
  void raw_ident(Token& token);
  void lifetime_or_char(Token& token);
  void number(Token& token);
  void quoted(Token& token, Mode mode, std::size_t body_start);
  void raw_quoted(Token& token, Mode mode, std::size_t prefix_end);
  void suffix();
  bool check_body(std::size_t body_start, std::size_t body_end, Mode mode);
  bool check_escape(std::size_t& p, std::size_t end, Mode mode, std::uint32_t& value);
  void check_no_bidi(std::size_t start, std::size_t end, const char* what);

  std::string_view text_;
  std::size_t pos_ = 0;
  // A text lexed for a macro (`TokenStream::from_str`): the lexer's warnings count as
  // errors there, and the lints on source files do not apply.
  bool for_macro_;
  std::optional<Failure> failure_;
};

// The second test matters because a token may be half filled when its scan fails; the caller gets
// a plain `End` instead. Since `End` also means the text ran out, `failure()` has to be asked
// first.
Token Scanner::next() {
  if (failure_) return Token{};
  Token token = scan();
  if (failure_) return Token{};
  return token;
}

// Skips whitespace and comments; a doc comment is a token, so it stops there and fills
// `doc`. Returns whether anything was skipped.
bool Scanner::skip_trivia(Token& doc) {
  bool skipped = false;
  while (pos_ < text_.size()) {
    const std::size_t start = pos_;
    const char32_t c = first();
    if (c == '/' && second() == '/') {
      // Both slashes are one byte each, so byte offsets 2 and 3 reach the next characters.
      const char32_t style = at(pos_ + 2);
      const bool inner = style == '!';
      // Exactly three slashes make an outer doc comment; `////` is a plain one.
      const bool outer = style == '/' && at(pos_ + 3) != '/';
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      // The line break is left unread. The next round takes it as whitespace, so a token after a
      // line comment counts as having space before it.
      pos_ = end;
      check_no_bidi(start, end, "comment");
      if (inner || outer) {
        const std::string_view content = text_.substr(start + 3, end - start - 3);
        // Even a CR just before the line break is refused here, so CR LF line ends must already be
        // LF in any text with doc comments.
        if (const std::size_t cr = content.find('\r'); cr != std::string_view::npos) {
          fail("bare CR not allowed in doc-comment", start + 3 + cr, start + 4 + cr);
        }
        doc.kind = Kind::Doc;
        doc.start = static_cast<std::uint32_t>(start);
        doc.end = static_cast<std::uint32_t>(end);
        doc.inner = inner;
        doc.block = false;
        doc.text = std::string(content);
        return skipped;
      }
      skipped = true;
      continue;
    }
    if (c == '/' && second() == '*') {
      const char32_t style = at(pos_ + 2);
      const bool inner = style == '!';
      const bool outer = style == '*' && at(pos_ + 3) != '*' && at(pos_ + 3) != '/';
      std::size_t p = pos_ + 2;
      std::size_t depth = 1;
      while (p < text_.size()) {
        if (text_[p] == '/' && p + 1 < text_.size() && text_[p + 1] == '*') {
          ++depth;
          p += 2;
        } else if (text_[p] == '*' && p + 1 < text_.size() && text_[p + 1] == '/') {
          p += 2;
          if (--depth == 0) break;
        } else {
          ++p;
        }
      }
      pos_ = p;
      // Reports the two opening characters, since the comment has swallowed everything up to the
      // end of the text.
      if (depth != 0) {
        fail(inner || outer ? "unterminated block doc-comment" : "unterminated block comment",
             start, start + 2);
        return skipped;
      }
      check_no_bidi(start, p, "comment");
      if (inner || outer) {
        const std::string_view content = text_.substr(start + 3, p - start - 5);
        if (const std::size_t cr = content.find('\r'); cr != std::string_view::npos) {
          fail("bare CR not allowed in block doc-comment", start + 3 + cr, start + 4 + cr);
        }
        doc.kind = Kind::Doc;
        doc.start = static_cast<std::uint32_t>(start);
        doc.end = static_cast<std::uint32_t>(p);
        doc.inner = inner;
        doc.block = true;
        doc.text = std::string(content);
        return skipped;
      }
      skipped = true;
      continue;
    }
    if (!is_whitespace(c)) break;
    bump();
    skipped = true;
  }
  return skipped;
}

void Scanner::check_no_bidi(std::size_t start, std::size_t end, const char* what) {
  // A lint of the compiler, denied by default; it is not raised for texts lexed for a macro.
  if (for_macro_) return;
  // Steps by whole characters and decodes just the non-ASCII ones. The range reported is the whole
  // comment or literal body, not the one character.
  for (std::size_t p = start; p < end; p += width(p)) {
    if (static_cast<unsigned char>(text_[p]) < 0x80) continue;
    if (is_bidi_control(at(p))) {
      fail(std::string("unicode codepoint changing visible direction of text present in ") + what,
           start, end);
      return;
    }
  }
}

// Cuts one token out of the text. Whitespace and comments go first; the first character then picks
// a routine, with up to two more characters of lookahead. Those routines move `pos_`, and
// `token.end` is read from it afterwards, so a literal's suffix is part of its range.
Token Scanner::scan() {
  Token token;
  token.space_before = skip_trivia(token);
  // A doc comment has already filled `token` with its own range, so it goes back as it is.
  if (failure_ || token.kind == Kind::Doc) return token;
  token.start = static_cast<std::uint32_t>(pos_);
  if (pos_ >= text_.size()) {
    token.kind = Kind::End;
    token.end = token.start;
    return token;
  }
  const char32_t c = first();
  const std::size_t start = pos_;
  // Set for the quoted and numeric branches; the other branches replace it.
  token.kind = Kind::Literal;
  switch (c) {
    case 'r':
      // The third character tells `r#name`, a raw identifier, from `r#"text"#` and `r##"text"##`,
      // which are raw strings. This test has to come before the one for a bare `#`.
      if (second() == '#' && is_id_start(third())) {
        raw_ident(token);
      } else if (second() == '#' || second() == '"') {
        raw_quoted(token, Mode::RawStr, pos_ + 1);
      } else {
        ident(token);
      }
      break;
    case 'b':
      if (second() == '\'') {
        quoted(token, Mode::Byte, pos_ + 2);
      } else if (second() == '"') {
        // The body offset skips the prefix letter and the quote, both one byte.
        quoted(token, Mode::ByteStr, pos_ + 2);
      } else if (second() == 'r' && (third() == '"' || third() == '#')) {
        raw_quoted(token, Mode::RawByteStr, pos_ + 2);
      } else {
        ident(token);
      }
      break;
    case 'c':
      if (second() == '"') {
        quoted(token, Mode::CStr, pos_ + 2);
      } else if (second() == 'r' && (third() == '"' || third() == '#')) {
        raw_quoted(token, Mode::RawCStr, pos_ + 2);
      } else {
        ident(token);
      }
      break;
    case '\'':
      lifetime_or_char(token);
      break;
    case '"':
      quoted(token, Mode::Str, pos_ + 1);
      break;
    case '(':
    case '[':
    case '{':
      token.kind = Kind::Open;
      token.ch = static_cast<char>(c);
      bump();
      break;
    case ')':
    case ']':
    case '}':
      token.kind = Kind::Close;
      token.ch = static_cast<char>(c);
      bump();
      break;
    default:
      if (c >= '0' && c <= '9') {
        number(token);
      } else if (is_id_start(c)) {
        ident(token);
      } else if (c < 0x80 && is_punct_char(static_cast<char>(c))) {
        token.kind = Kind::Punct;
        token.ch = static_cast<char>(c);
        bump();
      } else {
        // Steps first, so that the reported range covers the whole character, even one of several
        // bytes.
        bump();
        fail("unknown start of token: " + quoted_char(c), start, pos_);
      }
      break;
  }
  token.end = static_cast<std::uint32_t>(pos_);
  return token;
}

void Scanner::ident(Token& token) {
  const std::size_t start = pos_;
  bump();
  eat_id_continue();
  const char32_t next = first();
  // `scan` has already taken out valid prefixes such as `b"` and `r#`, so a name touching a quote
  // or `#` here, as in `foo"x"` or `k#abc`, is an error, not two tokens.
  if (next == '#' || next == '"' || next == '\'') {
    fail("prefix `" + std::string(text_.substr(start, pos_ - start)) + "` is unknown", start, pos_);
    return;
  }
  token.kind = Kind::Ident;
  // Normalised so that two spellings of one accented name compare equal. The token's offsets still
  // cover the bytes as written, so the text's length can differ from the range.
  token.text = unicode::to_nfc(text_.substr(start, pos_ - start));
}

void Scanner::raw_ident(Token& token) {
  const std::size_t start = pos_;
  // Skips `r#`; `scan` has already checked that a name starts after it. The name is stored without
  // the prefix, while the token's range includes it.
  pos_ += 2;
  bump();
  eat_id_continue();
  token.kind = Kind::RawIdent;
  token.text = unicode::to_nfc(text_.substr(start + 2, pos_ - start - 2));
  if (!can_be_raw(token.text)) {
    fail("`" + token.text + "` cannot be a raw identifier", start, pos_);
  }
}

// Decides between a lifetime and a character literal after a single quote. The character after
// next settles most cases: `'a'` has a quote there and is a literal, `'ab` has none and is read as
// a lifetime. An escape such as `'\n'` cannot start a name, so it goes to `quoted`.
void Scanner::lifetime_or_char(Token& token) {
  const std::size_t start = pos_;
  bump();  // the quote
  const bool can_be_lifetime =
      second() != '\'' && (is_id_start(first()) || (first() >= '0' && first() <= '9'));
  if (!can_be_lifetime) {
    quoted(token, Mode::Char, pos_);
    return;
  }
  // A raw lifetime such as `'r#abc`; the stored name is `abc`. If a quote follows, as in `'r#a'`,
  // the text is an overlong character literal instead.
  if (first() == 'r' && second() == '#' && is_id_start(third())) {
    pos_ += 2;
    bump();
    eat_id_continue();
    if (first() == '\'') {
      bump();
      fail("character literal may only contain one codepoint", start, pos_);
      return;
    }
    token.kind = Kind::RawLifetime;
    token.text = unicode::to_nfc(text_.substr(start + 3, pos_ - start - 3));
    if (!can_be_raw(token.text)) {
      fail("`" + token.text + "` cannot be a raw lifetime", start, pos_);
    }
    return;
  }
  const bool starts_with_number = first() >= '0' && first() <= '9';
  bump();
  eat_id_continue();
  if (first() == '\'') {
    // `'ab'`: a character literal with too much in it.
    bump();
    token.kind = Kind::Literal;
    // This call fails every time: the second character was not a quote, so at least two lie
    // between the quotes. It is made for the message and range it records.
    check_body(start + 1, pos_ - 1, Mode::Char);
    return;
  }
  // `'a#` is an unknown prefix. With a leading digit the number message below is used instead.
  if (first() == '#' && !starts_with_number) {
    fail("prefix `" + std::string(text_.substr(start, pos_ - start)) + "` is unknown", start, pos_);
    return;
  }
  if (starts_with_number) {
    fail("lifetimes cannot start with a number", start, pos_);
    return;
  }
  token.kind = Kind::Lifetime;
  token.text = unicode::to_nfc(text_.substr(start + 1, pos_ - start - 1));
}

// Reads an integer or float and its suffix. The extent is found first and the errors are judged
// afterwards, so that a malformed number is reported as one piece instead of falling apart into
// several tokens.
void Scanner::number(Token& token) {
  const std::size_t start = pos_;
  // Underscores are consumed but do not count as digits: for `0x_` this returns false, and the
  // number is refused as empty.
  auto eat_digits = [this](bool hex) {
    bool any = false;
    for (;;) {
      const char32_t c = first();
      if (c == '_') {
        bump();
      } else if ((c >= '0' && c <= '9') || (hex && hex_value(c) >= 0)) {
        any = true;
        bump();
      } else {
        return any;
      }
    }
  };
  int base = 10;
  const char32_t lead = first();
  // The first digit is taken here, so a decimal number is never empty and the results of the later
  // `eat_digits(false)` calls can be ignored.
  bump();
  bool empty_int = false;
  if (lead == '0') {
    const char32_t c = first();
    if (c == 'b' || c == 'o' || c == 'x') {
      base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
      bump();
      // Binary and octal accept every decimal digit for now. In `0b12` the `2` is kept in the
      // literal and refused below, not split off as a second number.
      empty_int = !eat_digits(base == 16);
    } else if ((c >= '0' && c <= '9') || c == '_') {
      eat_digits(false);
    }
  } else {
    eat_digits(false);
  }
  bool is_float = false;
  bool empty_exponent = false;
  // Starts on the `e`. A sign is optional but a digit is not: `1e+` and `1e_` both leave
  // `empty_exponent` set.
  auto exponent = [&] {
    bump();
    if (first() == '-' || first() == '+') bump();
    empty_exponent = !eat_digits(false);
  };
  if (!empty_int) {
    // A dot belongs to the number unless another dot or a name follows: `1..2` stays an integer
    // before a range, `1.foo` an integer before a field, while `1.` and `1.5` are floats.
    if (first() == '.' && second() != '.' && !is_id_start(second())) {
      bump();
      is_float = true;
      if (first() >= '0' && first() <= '9') {
        eat_digits(false);
        if (first() == 'e' || first() == 'E') exponent();
      }
    } else if ((first() == 'e' || first() == 'E') && base != 16) {
      is_float = true;
      exponent();
    }
  }
  const std::size_t end = pos_;
  if (empty_int) {
    fail("no valid digits found for number", start, end);
    return;
  }
  if (is_float) {
    if (empty_exponent) {
      fail("expected at least one digit in exponent", start, end);
      return;
    }
    // Reached by texts such as `0x1.5` and `0b1e3`, whose prefix and float part are each well
    // formed.
    if (base != 10) {
      const char* name = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
      fail(std::string(name) + " float literal is not supported", start, end);
      return;
    }
  } else if (base == 2 || base == 8) {
    // Skips the two-byte prefix and points at the first digit that is too large: in `0b12` the `2`
    // at offset 3 gives the range 3 to 4. Only digits and underscores can be here.
    for (std::size_t p = start + 2; p < end; ++p) {
      const char d = text_[p];
      if (d != '_' && d - '0' >= base) {
        fail("invalid digit for a base " + std::to_string(base) + " literal", p, p + 1);
        return;
      }
    }
  }
  token.kind = Kind::Literal;
  suffix();
}

// Takes a name that touches the end of a literal, such as the `u8` in `1u8`. Any name passes
// except a lone `_`. It is stored nowhere separately; moving `pos_` makes it part of the literal's
// text.
void Scanner::suffix() {
  if (!is_id_start(first())) return;
  const std::size_t start = pos_;
  bump();
  eat_id_continue();
  if (pos_ - start == 1 && text_[start] == '_') {
    fail("underscore literal suffix is not allowed", start, pos_);
  }
}

// A quoted literal whose body starts at `body_start` (just past the opening quote).
void Scanner::quoted(Token& token, Mode mode, std::size_t body_start) {
  pos_ = body_start;
  token.kind = Kind::Literal;
  if (mode == Mode::Char || mode == Mode::Byte) {
    const char* what =
        mode == Mode::Char ? "unterminated character literal" : "unterminated byte constant";
    bool terminated = false;
    // One character and then a quote. This also takes `'''`, whose body is a quote that
    // `check_body` then refuses as unescaped. A backslash is left to the loop, because the quote
    // after it may be escaped.
    if (second() == '\'' && first() != '\\') {
      bump();
      bump();
      terminated = true;
    } else {
      for (;;) {
        const char32_t c = first();
        if (c == '\'') {
          bump();
          terminated = true;
          break;
        }
        // Gives up at a slash, the end, or a line break not directly followed by a quote, so a
        // stray quote does not consume the rest of the file.
        if (c == '/' || c == kEnd || (c == '\n' && second() != '\'')) break;
        // Steps over the backslash, and the next line over what it escapes, so that in `'\''` the
        // middle quote does not end the literal.
        if (c == '\\') bump();
        bump();
      }
    }
    if (!terminated) {
      fail(what, body_start - 1, pos_);
      return;
    }
  } else {
    bool terminated = false;
    // Works on bytes, which is sound because `"` and `\` never occur inside a multi-byte UTF-8
    // character.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        terminated = true;
        ++pos_;
        break;
      }
      // Only `\\` and `\"` need to be stepped over as pairs. In `"a\\"` the first backslash takes
      // the second with it, so the last quote closes the string.
      if (c == '\\' && pos_ + 1 < text_.size() &&
          (text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '"')) {
        ++pos_;
      }
      ++pos_;
    }
    if (!terminated) {
      const char* what = mode == Mode::Str       ? "unterminated double quote string"
                         : mode == Mode::ByteStr ? "unterminated double quote byte string"
                                                 : "unterminated C string";
      // Reports the opening quote, as the place where it should have closed is unknown.
      fail(what, body_start - 1, body_start);
      return;
    }
  }
  // `pos_` is just past the closing quote in both branches, so `pos_ - 1` is where the body ends.
  // The suffix is read only if the body is valid.
  if (!check_body(body_start, pos_ - 1, mode)) return;
  suffix();
}

// Reads a raw literal, in which a quote closes only if as many `#` follow as stood before the
// opening one. `prefix_end` is just past the letters, where the hashes begin.
void Scanner::raw_quoted(Token& token, Mode mode, std::size_t prefix_end) {
  const std::size_t start = pos_;
  pos_ = prefix_end;
  token.kind = Kind::Literal;
  std::size_t hashes = 0;
  while (first() == '#') {
    ++hashes;
    bump();
  }
  if (first() != '"') {
    const char32_t bad = first();
    if (bad == kEnd) {
      fail("unterminated raw string", start, pos_);
    } else {
      fail("found invalid character; only `#` is allowed in raw string delimitation: " +
               quoted_char(bad),
           start, pos_);
    }
    return;
  }
  bump();
  const std::size_t body_start = pos_;
  std::size_t body_end = std::string_view::npos;
  while (pos_ < text_.size()) {
    // In `r##"a"#b"##` the quote after `a` is followed by one `#`, short of two, so the search
    // goes on to the last quote. Counting stops at `hashes`; a surplus `#` is left for the next
    // token.
    if (text_[pos_++] != '"') continue;
    std::size_t closing = 0;
    while (closing < hashes && pos_ + closing < text_.size() && text_[pos_ + closing] == '#') {
      ++closing;
    }
    if (closing == hashes) {
      body_end = pos_ - 1;
      pos_ += closing;
      break;
    }
  }
  if (body_end == std::string_view::npos) {
    fail("unterminated raw string", start, prefix_end);
    return;
  }
  // Checked once the end is known, so the error covers the whole literal.
  if (hashes > 255) {
    fail("too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, but found " +
             std::to_string(hashes),
         start, pos_);
    return;
  }
  if (!check_body(body_start, body_end, mode)) return;
  suffix();
}

// Validates the body of a quoted literal as the compiler's unescaping does.
bool Scanner::check_body(std::size_t body_start, std::size_t body_end, Mode mode) {
  // Character literals are checked first and must hold exactly one character or escape. Strings
  // are then walked character by character, with backslashes left as plain text in the raw modes.
  // Each branch advances `p`, and the first violation ends the check.
  const bool raw = mode == Mode::RawStr || mode == Mode::RawByteStr || mode == Mode::RawCStr;
  const bool bytes = is_byte_mode(mode);
  const char* noun = mode == Mode::Byte         ? "byte literal"
                     : mode == Mode::ByteStr    ? "byte string literal"
                     : mode == Mode::RawByteStr ? "raw byte string literal"
                                                : "literal";
  check_no_bidi(body_start, body_end, "literal");
  if (failure_) return false;
  if (mode == Mode::Char || mode == Mode::Byte) {
    std::size_t p = body_start;
    if (p == body_end) {
      fail("empty character literal", body_start, body_end + 1);
      return false;
    }
    const char32_t c = at(p);
    const std::size_t w = width(p);
    std::uint32_t value = c;
    if (c == '\\') {
      if (!check_escape(p, body_end, mode, value)) return false;
    } else if (c == '\n' || c == '\t' || c == '\'') {
      fail(std::string(mode == Mode::Char ? "character" : "byte") + " constant must be escaped: `" +
               quoted_char(c) + "`",
           p, p + w);
      return false;
    } else if (c == '\r') {
      fail(std::string("bare CR not allowed in ") +
               (mode == Mode::Char ? "character literal" : "byte literal") + ", use `\\r` instead",
           p, p + w);
      return false;
    } else if (bytes && c >= 0x80) {
      fail("non-ASCII character in byte literal", p, p + w);
      return false;
    } else {
      p += w;
    }
    // Whatever remains after one character or escape is too much: with `'\nx'` the escape has
    // moved `p` to the `x`, which is not the end of the body.
    if (p != body_end) {
      // The compiler says "character" for bytes too, and points from the prefix on.
      fail("character literal may only contain one codepoint",
           mode == Mode::Char ? body_start - 1 : body_start - 2, body_end + 1);
      return false;
    }
    return true;
  }
  for (std::size_t p = body_start; p < body_end;) {
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    if (raw) {
      if (b == '\r') {
        fail("bare CR not allowed in raw string", p, p + 1);
        return false;
      }
      if (bytes && b >= 0x80) {
        fail(std::string("non-ASCII character in ") + noun, p, p + width(p));
        return false;
      }
      // A C string ends at its first NUL, so none may occur inside, either as a raw byte here or
      // through an escape further down.
      if (is_c_mode(mode) && b == 0) {
        fail("null characters in C string literals are not supported", p, p + 1);
        return false;
      }
      p += width(p);
      continue;
    }
    if (b == '\\') {
      if (p + 1 < body_end && text_[p + 1] == '\n') {
        // An escaped line break skips the whitespace that follows.
        const std::size_t escape_start = p;
        // Starts at the line break and runs over the indentation and any further line breaks, so
        // the whole gap is one escape.
        std::size_t q = p + 1;
        while (q < body_end &&
               (text_[q] == ' ' || text_[q] == '\t' || text_[q] == '\n' || text_[q] == '\r')) {
          ++q;
        }
        if (for_macro_) {
          // The search starts after the first line break, so finding another means that the gap
          // covers more than one line. A source file gets past this; a macro's text does not.
          if (text_.substr(p + 2, q - p - 2).find('\n') != std::string_view::npos) {
            fail("multiple lines skipped by escaped newline", escape_start, q);
            return false;
          }
          if (q < body_end) {
            const char32_t next = at(q);
            // These spaces are not removed by the escape and would stay in the string, although
            // they look like indentation.
            if (next == U'\u000B' || next == U'\u000C' || next == U'\u0085' || next == U'\u00A0' ||
                next == U'\u1680' || (next >= U'\u2000' && next <= U'\u200A') ||
                next == U'\u2028' || next == U'\u2029' || next == U'\u202F' || next == U'\u205F' ||
                next == U'\u3000') {
              fail("whitespace symbol is not skipped", escape_start, q + width(q));
              return false;
            }
          }
        }
        p = q;
        continue;
      }
      std::uint32_t value = 0;
      const std::size_t escape_start = p;
      if (!check_escape(p, body_end, mode, value)) return false;
      if (is_c_mode(mode) && value == 0) {
        fail("null characters in C string literals are not supported", escape_start, p);
        return false;
      }
      continue;
    }
    if (b == '\r') {
      fail(std::string("bare CR not allowed in ") + (bytes ? "byte string" : "string") +
               ", use `\\r` instead",
           p, p + 1);
      return false;
    }
    if (bytes && b >= 0x80) {
      fail(std::string("non-ASCII character in ") + noun, p, p + width(p));
      return false;
    }
    if (is_c_mode(mode) && b == 0) {
      fail("null characters in C string literals are not supported", p, p + 1);
      return false;
    }
    p += width(p);
  }
  return true;
}

// One escape starting at the backslash at `p`; advances `p` past it.
bool Scanner::check_escape(std::size_t& p, std::size_t end, Mode mode, std::uint32_t& value) {
  // `end` is the end of the body, so an escape cannot reach into the closing quote. `value` is
  // meaningful only when this returns true.
  const std::size_t start = p;
  const bool bytes = is_byte_mode(mode);
  ++p;  // the backslash
  if (p >= end) {
    fail("invalid trailing slash in literal", start, p);
    return false;
  }
  const char32_t c = at(p);
  p += width(p);
  switch (c) {
    case '"':
    case '\\':
    case '\'':
      value = c;
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    case '0':
      value = 0;
      return true;
    case 'x': {
      // Exactly two digits are read, of either case: `\x7F` gives 7 * 16 + 15 = 127, the largest
      // allowed in a character or string. Byte and C literals go up to `\xFF`, 255.
      int digits[2];
      for (int& d : digits) {
        if (p >= end) {
          fail("numeric character escape is too short", start, p);
          return false;
        }
        const char32_t h = at(p);
        d = hex_value(h);
        if (d < 0) {
          fail("invalid character in numeric character escape: `" + quoted_char(h) + "`", p,
               p + width(p));
          return false;
        }
        p += width(p);
      }
      value = static_cast<std::uint32_t>(digits[0] * 16 + digits[1]);
      if (value > 0x7F && !bytes && !is_c_mode(mode)) {
        fail("out of range hex escape", start, p);
        return false;
      }
      return true;
    }
    case 'u': {
      if (p >= end || text_[p] != '{') {
        fail("incorrect unicode escape sequence", start, p);
        return false;
      }
      ++p;
      if (p >= end) {
        fail("unterminated unicode escape", start, p);
        return false;
      }
      const char32_t lead = at(p);
      // Underscores may stand between or after the digits, but not first, hence the separate test
      // before the loop.
      if (lead == '_') {
        fail("invalid start of unicode escape: `_`", p, p + 1);
        return false;
      }
      if (lead == '}') {
        fail("empty unicode escape", start, p + 1);
        return false;
      }
      if (hex_value(lead) < 0) {
        fail("invalid character in unicode escape: `" + quoted_char(lead) + "`", p, p + width(p));
        return false;
      }
      std::uint32_t v = static_cast<std::uint32_t>(hex_value(lead));
      int digits = 1;
      p += 1;
      for (;;) {
        if (p >= end) {
          fail("unterminated unicode escape", start, p);
          return false;
        }
        const char32_t d = at(p);
        if (d == '_') {
          ++p;
          continue;
        }
        if (d == '}') {
          ++p;
          break;
        }
        const int h = hex_value(d);
        if (h < 0) {
          fail("invalid character in unicode escape: `" + quoted_char(d) + "`", p, p + width(p));
          return false;
        }
        ++p;
        if (++digits <= 6) v = v * 16 + static_cast<std::uint32_t>(h);
      }
      if (digits > 6) {
        fail("overlong unicode escape", start, p);
        return false;
      }
      // Refused after the closing brace has been read, so that the range covers the whole escape.
      if (bytes) {
        fail("unicode escape in byte string", start, p);
        return false;
      }
      // Six digits can exceed the last code point, and surrogates are not characters.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        fail("invalid unicode character escape", start, p);
        return false;
      }
      value = v;
      return true;
    }
    default:
      // Points at the character after the backslash, not the backslash itself.
      fail(std::string(bytes ? "unknown byte escape: `" : "unknown character escape: `") +
               quoted_char(c) + "`",
           start + 1, p);
      return false;
  }
}

// Must run before the first token is taken, as it works from the start of the text. It looks past
// `#!` with the ordinary comment skipping: `#![allow(x)]` and `#! [allow(x)]` find a bracket and
// are kept, while `#!/bin/sh` does not and loses its line.
void Scanner::skip_shebang() {
  if (text_.substr(0, 2) != "#!") return;
  pos_ = 2;
  Token doc;
  skip_trivia(doc);
  const bool attribute = !failure_ && doc.kind != Kind::Doc && first() == '[';
  // A failure met while looking ahead, such as an unterminated comment, may lie in a line about to
  // be skipped. If the text is kept, the real scan meets it again.
  failure_.reset();
  if (attribute) {
    pos_ = 0;
    return;
  }
  const std::size_t end = text_.find('\n');
  // The line break stays and is later skipped as whitespace.
  pos_ = end == std::string_view::npos ? text_.size() : end;
}

bool Scanner::literal_only() {
  if (text_.empty()) return false;
  Token doc;
  // Leading whitespace or comments already disqualify the text.
  if (skip_trivia(doc) || doc.kind == Kind::Doc || failure_) return false;
  Token token = scan();
  // The position test refuses anything after the literal: `1 ` stops at 1 of 2 bytes. `-1` fails
  // earlier, since its first token is punctuation.
  return !failure_ && token.kind == Kind::Literal && pos_ == text_.size();
}

// The last case stands for `{`; `scan` marks just three characters as opening.
Delimiter delimiter_of(char open) {
  return open == '(' ? Delimiter::Parenthesis : open == '[' ? Delimiter::Bracket : Delimiter::Brace;
}

char closing_of(char open) {
  return open == '(' ? ')' : open == '[' ? ']' : '}';
}

// A list of one tree gets both bits. Call it before the trees are moved into a stream.
void mark_ends(std::vector<TokenTree>& trees) {
  if (trees.empty()) return;
  trees.front().host().layout |= layout::kFirst;
  trees.back().host().layout |= layout::kLast;
}

// Builds token trees from the scanner's tokens, with an explicit stack of open groups.
class TreeBuilder {
 public:
  // Without a map, trees and errors carry default spans and `file` goes unused.
  TreeBuilder(std::string_view text, SourceMap* map, FileId file, bool for_macro)
      : scanner_(text, for_macro), text_(text), map_(map), file_(file) {}

  std::variant<TokenStream, LexError> run();

 private:
  // A group still being filled. The bottom frame holds the top-level trees and has no opening
  // character. `open_tight` records that nothing separated the opener from what follows it.
  struct Frame {
    std::vector<TokenTree> trees;
    char open = 0;
    std::uint32_t open_start = 0;
    bool open_tight = false;
  };

  Span span(std::uint32_t start, std::uint32_t end) {
    return map_ != nullptr ? map_->make_span(file_, start, end) : Span{};
  }
  LexError error(std::string message, std::uint32_t start, std::uint32_t end) {
    return LexError{std::move(message), span(start, end)};
  }
  // Assigns the layout outright, so bits that depend on later tokens have to be added after this
  // call. The stack must not be empty.
  void push(TokenTree tree, std::uint8_t layout) {
    tree.host().layout = layout;
    stack_.back().trees.push_back(std::move(tree));
  }
  void push_doc(const Token& token);

  Scanner scanner_;
  std::string_view text_;
  SourceMap* map_;
  FileId file_;
  std::vector<Frame> stack_;
};

// Rewrites a doc comment as the attribute it stands for: `/// hi` becomes `#[doc = " hi"]`, and an
// inner one gets a `!` after the `#`. Every piece carries the span of the whole comment.
void TreeBuilder::push_doc(const Token& token) {
  const Span s = span(token.start, token.end);
  const std::uint8_t bits = layout::kLexed | layout::kDoc | (token.block ? layout::kDocBlock : 0);
  push(Punct('#', Spacing::Alone, s), bits);
  if (token.inner) push(Punct('!', Spacing::Alone, s), bits);
  std::string value = "\"";
  for (std::size_t p = 0; p < token.text.size();) {
    // `decode` advances `p`, which is what moves this loop on. The default options escape both
    // kinds of quote, so `it's` is written as `it\'s`.
    append_escaped(utf8::decode(token.text, p), EscapeOptions{}, value);
  }
  value += '"';
  std::vector<TokenTree> content;
  // These trees do not go through `push`, so the layout bits are set on the outer pieces alone.
  content.emplace_back(Ident("doc", false, s));
  content.emplace_back(Punct('=', Spacing::Alone, s));
  content.emplace_back(Literal(std::move(value), s));
  Group group(Delimiter::Bracket, TokenStream(std::move(content)));
  group.set_spans(s, s, s);
  push(std::move(group), bits);
}

std::variant<TokenStream, LexError> TreeBuilder::run() {
  // Has to come first: the scanner trusts lead bytes for widths and could otherwise step past the
  // end of the text.
  if (!utf8::is_valid(text_)) return error("stream did not contain valid UTF-8", 0, 0);
  scanner_.skip_shebang();
  stack_.emplace_back();
  enum class Prev { None, Open, Tree } prev = Prev::None;
  bool prev_punct = false;
  for (;;) {
    Token token = scanner_.next();
    if (const auto& failure = scanner_.failure()) {
      return error(failure->message, failure->start, failure->end);
    }
    if (token.kind == Kind::End) break;
    // Whether a token touches its successor is known only once the successor arrives, so the mark
    // is written back onto the previous tree or open frame. The end of the text has already left
    // the loop and marks nothing.
    if (!token.space_before) {
      if (prev == Prev::Open) {
        stack_.back().open_tight = true;
      } else if (prev == Prev::Tree) {
        TokenTree& last = stack_.back().trees.back();
        last.host().layout |= layout::kTight;
        // In `+=` the `+` is rebuilt as `Joint` when the `=` arrives, and the `=` stays `Alone`
        // unless more punctuation touches it. A lifetime is not of kind `Punct`, so the `&` in
        // `&'a` stays `Alone`. The layout bits are carried over to the new tree by hand.
        if (prev_punct && token.kind == Kind::Punct) {
          const Punct& p = *last.punct();
          const std::uint8_t bits = last.host().layout;
          last = TokenTree(Punct(p.ch(), Spacing::Joint, p.span()));
          last.host().layout = bits;
        }
      }
    }
    prev = Prev::Tree;
    prev_punct = false;
    const std::uint8_t lexed = layout::kLexed;
    switch (token.kind) {
      case Kind::Ident:
        push(Ident(std::move(token.text), false, span(token.start, token.end)), lexed);
        break;
      case Kind::RawIdent:
        push(Ident(std::move(token.text), true, span(token.start, token.end)), lexed);
        break;
      case Kind::Lifetime:
      case Kind::RawLifetime: {
        // As in the compiler, the quote and the name both carry the whole lifetime's span.
        const Span whole = span(token.start, token.end);
        push(Punct('\'', Spacing::Joint, whole), lexed | layout::kTight);
        push(Ident(std::move(token.text), token.kind == Kind::RawLifetime, whole), lexed);
        break;
      }
      case Kind::Literal: {
        // Literals keep their source text, quotes, prefix and suffix included, without
        // normalising.
        std::string text(text_.substr(token.start, token.end - token.start));
        push(Literal(std::move(text), span(token.start, token.end)), lexed);
        break;
      }
      case Kind::Punct:
        push(Punct(token.ch, Spacing::Alone, span(token.start, token.end)), lexed);
        prev_punct = true;
        break;
      case Kind::Doc:
        push_doc(token);
        break;
      case Kind::Open: {
        // The group becomes a tree only when it closes; until then its contents collect in this
        // frame.
        Frame frame;
        frame.open = token.ch;
        frame.open_start = token.start;
        stack_.push_back(std::move(frame));
        prev = Prev::Open;
        break;
      }
      case Kind::Close: {
        // Only the bottom frame is left, so there is no group to close.
        if (stack_.size() == 1) {
          return error(std::string("unexpected closing delimiter: `") + token.ch + "`", token.start,
                       token.end);
        }
        Frame& frame = stack_.back();
        if (closing_of(frame.open) != token.ch) {
          // Where the compiler's report starts: the delimiter left open.
          return error(std::string("mismatched closing delimiter: `") + token.ch + "`",
                       frame.open_start, frame.open_start + 1);
        }
        mark_ends(frame.trees);
        Group group(delimiter_of(frame.open), TokenStream(std::move(frame.trees)));
        if (map_ != nullptr) {
          group.set_spans(span(frame.open_start, token.end),
                          span(frame.open_start, frame.open_start + 1),
                          span(token.start, token.end));
        }
        // Read before the pop, because `frame` refers into the stack. The push after the pop puts
        // the group into its parent.
        const std::uint8_t bits = lexed | (frame.open_tight ? layout::kOpenTight : 0);
        stack_.pop_back();
        push(std::move(group), bits);
        break;
      }
      case Kind::End:
        break;
    }
  }
  if (stack_.size() > 1) {
    const auto end = static_cast<std::uint32_t>(text_.size());
    return error("this file contains an unclosed delimiter", end, end);
  }
  mark_ends(stack_.back().trees);
  return TokenStream(std::move(stack_.back().trees));
}

// The compiler drops a leading byte order mark and sees CR LF line ends as LF.
std::string_view normalized(std::string_view text, std::string& storage) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find("\r\n") == std::string_view::npos) return text;
  storage.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only in front of an LF; a lone CR stays, and the scanner refuses it inside
    // literals and doc comments.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    storage.push_back(text[i]);
  }
  // The result points into `storage`, or into `text` when nothing had to change, so both must
  // outlive it.
  return storage;
}

}  // namespace

std::variant<TokenStream, LexError> lex(SourceMap& map, FileId file) {
  // Uses the map's text unchanged, so that offsets and spans agree with it. The lint on text
  // direction applies here.
  return TreeBuilder(map.file_text(file), &map, file, false).run();
}

std::variant<TokenStream, LexError> lex_text_or_error(std::string_view text) {
  // Declared outside the call so that the view handed to the builder stays valid during the run.
  // With no map, an error has its message but a default span.
  std::string storage;
  return TreeBuilder(normalized(text, storage), nullptr, FileId{}, true).run();
}

// For callers that need to know only whether the text lexes; the message is dropped.
std::optional<TokenStream> lex_text(std::string_view text) {
  auto result = lex_text_or_error(text);
  if (auto* stream = std::get_if<TokenStream>(&result)) return std::move(*stream);
  return std::nullopt;
}

bool is_single_literal(std::string_view text) {
  // No normalising here: the compiler compares the literal's length with the text's, so a
  // byte order mark or a CR LF makes the text no single literal.
  if (!utf8::is_valid(text)) return false;
  // No shebang is skipped and no trees are built.
  Scanner scanner(text, true);
  return scanner.literal_only();
}

}  // namespace zindle::native
