// The scanner, and the checks of standalone texts that need no token trees (declared in
// text_checks.h), so that the compiler plug-in, which only checks texts, does without the tree
// builder and the source map.
#include "hosts/native/lexer/scanner.h"

#include <array>

#include "hosts/native/lexer/text_checks.h"
#include "text/escape.h"
#include "text/unicode/unicode.h"

namespace zindle::native::lexing {

namespace {

// The eleven characters of Unicode's Pattern_White_Space. A no-break space (U+00A0) is not one of
// them, so `scan_other` refuses it.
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

constexpr bool is_ascii_whitespace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `c | 0x20` folds `A` to `Z` onto `a` to `z`, so one range test does for both cases. `kEnd` is no
// code point and is turned away before the table lookup.
bool is_id_start(char32_t c) {
  if (c < 0x80) return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return c != kEnd && unicode::is_xid_start(c);
}

constexpr bool is_ascii_id_continue(char c) {
  return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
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
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr bool is_punct_char(char c) {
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

// What each byte is, so that the loops over names and whitespace test a byte with one load.
enum ByteClass : std::uint8_t {
  kWhitespaceByte = 1,  // ASCII whitespace
  kNameByte = 2,        // ASCII that continues a name
  kNameStartByte = 4,   // ASCII that starts a name
  kPunctByte = 8,
  kOpenByte = 16,
  kCloseByte = 32,
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  // Bytes from 0x80 up keep class 0, so the fast loops stop at them and leave decoding to the
  // slower paths. Bits combine: `a` has both name bits, `7` only `kNameByte`.
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    std::uint8_t bits = 0;
    if (is_ascii_whitespace(c)) bits |= kWhitespaceByte;
    if (is_ascii_id_continue(c)) bits |= kNameByte;
    if (is_ascii_id_continue(c) && !(c >= '0' && c <= '9')) bits |= kNameStartByte;
    if (is_punct_char(c)) bits |= kPunctByte;
    if (c == '(' || c == '[' || c == '{') bits |= kOpenByte;
    if (c == ')' || c == ']' || c == '}') bits |= kCloseByte;
    classes[static_cast<std::size_t>(b)] = bits;
  }
  return classes;
}();

bool is(ByteClass byte_class, char c) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

// The path-segment keywords and `_`, which cannot be raw.
bool can_be_raw(std::string_view name) {
  return !(name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self");
}

}  // namespace

// May eat nothing, and then returns true. Callers take the first character of a name themselves,
// so they combine the result with their own `ascii_start` before `normalized_name` relies on it.
bool Scanner::eat_id_continue() {
  bool ascii = true;
  for (;;) {
    // ASCII a byte at a time; anything else through the tables.
    while (pos_ < text_.size() && is(kNameByte, text_[pos_]))
      ++pos_;
    if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80 ||
        !is_id_continue(first())) {
      return ascii;
    }
    bump();
    ascii = false;
  }
}

// `ascii` may be true only if the whole name is ASCII, as it skips the normalising. `e` followed
// by U+0301, three bytes, becomes the two-byte `é` in `normalized_`; the token's `start` and `end`
// still measure the source bytes.
std::string_view Scanner::normalized_name(std::string_view name, bool ascii) {
  // ASCII is in NFC already.
  if (ascii) return name;
  std::string nfc = unicode::to_nfc(name);
  if (nfc == name) return name;
  normalized_ = std::move(nfc);
  return normalized_;
}

std::string quoted_char(char32_t c) {
  std::string out;
  append_escaped(c, EscapeOptions{false, false, true}, out);
  return out;
}

// Fills `doc` with the doc comment from `start` to `end`: its text is what stands between
// `///`, `//!`, `/**` or `/*!` and the line's end or the closing `*/`.
void Scanner::doc_comment(Token& doc, std::size_t start, std::size_t end, bool inner, bool block) {
  const std::size_t content_start = start + 3;
  const std::size_t content_end = block ? end - 2 : end;
  const std::string_view content = text_.substr(content_start, content_end - content_start);
  if (const std::size_t cr = content.find('\r'); cr != std::string_view::npos) {
    fail(block ? "bare CR not allowed in block doc-comment" : "bare CR not allowed in doc-comment",
         content_start + cr, content_start + cr + 1);
  }
  doc.kind = Kind::Doc;
  doc.start = static_cast<std::uint32_t>(start);
  doc.end = static_cast<std::uint32_t>(end);
  doc.inner = inner;
  doc.block = block;
  doc.text = content;
}

// Skips whitespace and comments; a doc comment is a token, so it stops there and fills
// `doc`. Returns whether anything was skipped.
bool Scanner::skip_trivia(Token& doc) {
  bool skipped = false;
  while (pos_ < text_.size()) {
    const std::size_t start = pos_;
    const unsigned char b = static_cast<unsigned char>(text_[pos_]);
    // The common cases first: ASCII whitespace, and anything but a comment or whitespace.
    if (is(kWhitespaceByte, static_cast<char>(b))) {
      ++pos_;
      skipped = true;
      continue;
    }
    // An ASCII byte other than `/` begins a token here. A `/` may open a comment, and a byte from
    // 0x80 up may begin whitespace such as U+2028.
    if (b != '/' && b < 0x80) break;
    const char32_t c = first();
    if (c == '/' && second() == '/') {
      const char32_t style = at(pos_ + 2);
      const bool inner = style == '!';
      const bool outer = style == '/' && at(pos_ + 3) != '/';
      // The line break stays unread and is taken as whitespace later. A doc comment is not counted
      // in `skipped`, so callers must look at `doc.kind` too.
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      pos_ = end;
      check_no_bidi(start, end, "comment");
      if (inner || outer) {
        doc_comment(doc, start, end, inner, false);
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
      if (depth != 0) {
        // To the end of the text, as the compiler marks it.
        fail(inner || outer ? "unterminated block doc-comment" : "unterminated block comment",
             start, text_.size(), "E0758");
        return skipped;
      }
      check_no_bidi(start, p, "comment");
      if (inner || outer) {
        doc_comment(doc, start, p, inner, true);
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
  // Those characters (U+202A to U+202E, U+2066 to U+2069) all start with the byte E2, which in
  // UTF-8 starts a character wherever it stands: only there is anything decoded.
  const std::string_view range = text_.substr(start, end - start);
  for (std::size_t i = range.find('\xE2'); i != std::string_view::npos;
       i = range.find('\xE2', i + 1)) {
    if (is_bidi_control(at(start + i))) {
      fail(std::string("unicode codepoint changing visible direction of text present in ") + what,
           start, end);
      return;
    }
  }
}

// Takes whitespace and comments first, then one token chosen by its first byte. `token` must come
// in fresh, as `next` makes it: its `kind` becomes Doc before the dispatch only if `skip_trivia`
// met a doc comment, which has then set its own span.
void Scanner::scan(Token& token) {
  // ASCII whitespace here; comments and other whitespace in skip_trivia.
  std::size_t p = pos_;
  while (p < text_.size() && is(kWhitespaceByte, text_[p]))
    ++p;
  token.space_before = p != pos_;
  pos_ = p;
  if (p < text_.size() && (text_[p] == '/' || static_cast<unsigned char>(text_[p]) >= 0x80)) {
    if (skip_trivia(token)) token.space_before = true;
    if (failure_ || token.kind == Kind::Doc) return;
  }
  token.start = static_cast<std::uint32_t>(pos_);
  if (pos_ >= text_.size()) {
    token.kind = Kind::End;
    token.end = token.start;
    return;
  }
  // Punctuation, delimiters and plain names, most of any text, before the general case.
  const char b = text_[pos_];
  if (is(kPunctByte, b)) {
    token.kind = Kind::Punct;
    token.ch = b;
    ++pos_;
  } else if (is(kOpenByte, b)) {
    token.kind = Kind::Open;
    token.ch = b;
    ++pos_;
  } else if (is(kCloseByte, b)) {
    token.kind = Kind::Close;
    token.ch = b;
    ++pos_;
  } else if (!plain_ident(token)) {
    scan_other(token);
  }
  token.end = static_cast<std::uint32_t>(pos_);
}

// Leaves `pos_` alone when it returns false, so `scan_other` starts again from the first byte.
// `r#fn`, `b"x"` and `naïve` go that way, while `b + 1` gives the name `b` here.
bool Scanner::plain_ident(Token& token) {
  const std::size_t start = pos_;
  if (!is(kNameStartByte, text_[start])) return false;
  std::size_t p = start + 1;
  while (p < text_.size() && is(kNameByte, text_[p]))
    ++p;
  // What follows decides between a name and a prefixed literal, raw name or reserved prefix.
  const char next = p < text_.size() ? text_[p] : ' ';
  if (static_cast<unsigned char>(next) >= 0x80 || next == '#' || next == '"' || next == '\'') {
    return false;
  }
  pos_ = p;
  token.kind = Kind::Ident;
  token.text = text_.substr(start, p - start);
  return true;
}

// Tells prefixes apart by looking up to two characters past the first: `r#fn` is a raw name, `r#"`
// and `r"` open raw strings, a plain `r` is a name. A prefix that fits no case, such as `b#`, goes
// to `ident`, which refuses it.
void Scanner::scan_other(Token& token) {
  const char32_t c = first();
  const std::size_t start = pos_;
  token.kind = Kind::Literal;
  switch (c) {
    case 'r':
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
    default:
      if (c >= '0' && c <= '9') {
        number(token);
      } else if (is_id_start(c)) {
        ident(token);
      } else {
        // Moving on first makes the span cover the whole character, three bytes for `€`.
        bump();
        fail("unknown start of token: " + quoted_char(c), start, pos_);
      }
      break;
  }
}

void Scanner::ident(Token& token) {
  const std::size_t start = pos_;
  const bool ascii_start = static_cast<unsigned char>(text_[pos_]) < 0x80;
  bump();
  const bool ascii = eat_id_continue() && ascii_start;
  // A name that touches one of these is refused as a prefix: `foo"x"` fails, while `foo "x"` is a
  // name and a literal. `scan_other` has already sent the prefixes it knows elsewhere.
  const char32_t next = first();
  if (next == '#' || next == '"' || next == '\'') {
    fail_labelled("prefix `" + std::string(text_.substr(start, pos_ - start)) + "` is unknown",
                  start, pos_, "unknown prefix",
                  {{false, "prefixed identifiers and literals are reserved since Rust 2021"}});
    return;
  }
  token.kind = Kind::Ident;
  token.text = normalized_name(text_.substr(start, pos_ - start), ascii);
}

void Scanner::raw_ident(Token& token) {
  const std::size_t start = pos_;
  // Skips `r#`; `scan_other` has seen that a name starts behind it. The token's text leaves the
  // `r#` out, its span keeps it.
  pos_ += 2;
  const bool ascii_start = static_cast<unsigned char>(text_[pos_]) < 0x80;
  bump();
  const bool ascii = eat_id_continue() && ascii_start;
  token.kind = Kind::RawIdent;
  token.text = normalized_name(text_.substr(start + 2, pos_ - start - 2), ascii);
  if (!can_be_raw(token.text)) {
    fail("`" + std::string(token.text) + "` cannot be a raw identifier", start, pos_);
  }
}

// Tells `'a` from `'a'` by the character after the next. If that is a quote, or if no name or
// digit starts here, `quoted` reads a character literal, as for `'\n'`. Otherwise the whole name
// is eaten, and a quote right behind it still means a literal, as in `'ab'`.
void Scanner::lifetime_or_char(Token& token) {
  const std::size_t start = pos_;
  bump();  // the quote
  const bool can_be_lifetime =
      second() != '\'' && (is_id_start(first()) || (first() >= '0' && first() <= '9'));
  if (!can_be_lifetime) {
    quoted(token, Mode::Char, pos_);
    return;
  }
  if (first() == 'r' && second() == '#' && is_id_start(third())) {
    pos_ += 2;
    const bool ascii_start = static_cast<unsigned char>(text_[pos_]) < 0x80;
    bump();
    const bool ascii = eat_id_continue() && ascii_start;
    if (first() == '\'') {
      bump();
      fail("character literal may only contain one codepoint", start, pos_);
      return;
    }
    token.kind = Kind::RawLifetime;
    token.text = normalized_name(text_.substr(start + 3, pos_ - start - 3), ascii);
    if (!can_be_raw(token.text)) {
      fail("`" + std::string(token.text) + "` cannot be a raw lifetime", start, pos_);
    }
    return;
  }
  const bool starts_with_number = first() >= '0' && first() <= '9';
  const bool ascii_start = static_cast<unsigned char>(text_[pos_]) < 0x80;
  bump();
  const bool ascii = eat_id_continue() && ascii_start;
  if (first() == '\'') {
    // `'ab'`: a character literal with too much in it.
    bump();
    token.kind = Kind::Literal;
    check_body(start + 1, pos_ - 1, Mode::Char);
    return;
  }
  // `'1#` passes over this step, so that it gets the message about the number instead.
  if (first() == '#' && !starts_with_number) {
    fail_labelled("prefix `" + std::string(text_.substr(start, pos_ - start)) + "` is unknown",
                  start, pos_, "unknown prefix",
                  {{false, "prefixed identifiers and literals are reserved since Rust 2021"}});
    return;
  }
  if (starts_with_number) {
    fail("lifetimes cannot start with a number", start, pos_);
    return;
  }
  token.kind = Kind::Lifetime;
  token.text = normalized_name(text_.substr(start + 1, pos_ - start - 1), ascii);
}

void Scanner::number(Token& token) {
  const std::size_t start = pos_;
  // Returns whether there was a digit; underscores are eaten but do not count, so `0x_` has none.
  // Without `hex` it takes 0 to 9 whatever the base, which leaves the 2 of `0b12` to the check
  // further down.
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
  bump();
  bool empty_int = false;
  if (lead == '0') {
    const char32_t c = first();
    if (c == 'b' || c == 'o' || c == 'x') {
      base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
      bump();
      empty_int = !eat_digits(base == 16);
    } else if ((c >= '0' && c <= '9') || c == '_') {
      eat_digits(false);
    }
  } else {
    eat_digits(false);
  }
  bool is_float = false;
  bool empty_exponent = false;
  auto exponent = [&] {
    bump();
    if (first() == '-' || first() == '+') bump();
    empty_exponent = !eat_digits(false);
  };
  if (!empty_int) {
    // In `1..2` and `1.max(2)` the point is left for the next token; `1.` and `1.5` are floats. In
    // `1.e5` the `e` could start a name, so that point is left too.
    if (first() == '.' && second() != '.' && !is_id_start(second())) {
      bump();
      is_float = true;
      if (first() >= '0' && first() <= '9') {
        eat_digits(false);
        if (first() == 'e' || first() == 'E') exponent();
      }
    } else if ((first() == 'e' || first() == 'E') && base != 16) {
      // In `0x1e5` the `e` was eaten as a digit and the literal is an integer. `0b1e5` does get
      // here, and is refused below as a binary float.
      is_float = true;
      exponent();
    }
  }
  // Taken before the suffix, so the failures below leave it out. For `0b12u8` at 0 the span is the
  // 2 alone, from 3 to 4.
  const std::size_t end = pos_;
  if (empty_int) {
    fail("no valid digits found for number", start, end, "E0768");
    return;
  }
  if (is_float) {
    if (empty_exponent) {
      fail("expected at least one digit in exponent", start, end);
      return;
    }
    if (base != 10) {
      const char* name = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
      fail(std::string(name) + " float literal is not supported", start, end);
      return;
    }
  } else if (base == 2 || base == 8) {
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

// Takes any name, not just the known types: `1u8` and `1foo` both scan. Behind a number a lone `_`
// cannot turn up, as `eat_digits` has eaten it.
void Scanner::suffix() {
  if (!is_id_start(first())) return;
  const std::size_t start = pos_;
  bump();
  eat_id_continue();
  if (pos_ - start == 1 && text_[start] == '_') {
    fail("underscore literal suffix is not allowed", start, pos_);
  }
}

// Has to run before the first `next`, while `pos_` is 0. `skip_trivia` crosses line ends, so `#!`
// and `[` on separate lines still make an attribute. In `#!/usr/bin/env x` a `/` follows, and the
// text is skipped up to the line break, which stays.
void Scanner::skip_shebang() {
  if (text_.substr(0, 2) != "#!") return;
  pos_ = 2;
  Token doc;
  skip_trivia(doc);
  const bool attribute = !failure_ && doc.kind != Kind::Doc && first() == '[';
  failure_.reset();
  if (attribute) {
    pos_ = 0;
    return;
  }
  const std::size_t end = text_.find('\n');
  pos_ = end == std::string_view::npos ? text_.size() : end;
}

// The literal must fill the text: `skip_trivia` catches what stands before it, `pos_` what stands
// behind. `1` passes; ` 1`, `1 ` and `-1` do not, the last because its first token is punctuation.
bool Scanner::literal_only() {
  if (text_.empty()) return false;
  Token doc;
  if (skip_trivia(doc) || doc.kind == Kind::Doc || failure_) return false;
  Token token;
  scan(token);
  return !failure_ && token.kind == Kind::Literal && pos_ == text_.size();
}

}  // namespace zindle::native::lexing

namespace zindle::native::lexing {

// `storage` must come in empty, as the copy is appended to it, and must outlive the result.
// `\r\r\n` becomes `\r\n`: only the CR right before the LF goes.
std::string_view normalized(std::string_view text, std::string& storage) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find("\r\n") == std::string_view::npos) return text;
  storage.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    storage.push_back(text[i]);
  }
  return storage;
}

}  // namespace zindle::native::lexing

namespace zindle::native {

// What the tree builder refuses, without the trees: the scanner's failures and delimiters
// that do not pair up.
bool lexes_cleanly(std::string_view text) {
  std::string storage;
  text = lexing::normalized(text, storage);
  // The scanner takes a character's width from its first byte alone, so the text must be known to
  // be UTF-8 before it starts.
  if (!utf8::is_valid(text)) return false;
  lexing::Scanner scanner(text, true);
  scanner.skip_shebang();
  std::string open;  // the closing delimiter of every open group, innermost last
  for (;;) {
    const lexing::Token token = scanner.next();
    // Tested before the switch, because a failed token also has the kind End and would pass for
    // the end of the text.
    if (scanner.failure()) return false;
    switch (token.kind) {
      case lexing::Kind::End:
        return open.empty();
      case lexing::Kind::Open:
        open.push_back(token.ch == '(' ? ')' : token.ch == '[' ? ']' : '}');
        break;
      case lexing::Kind::Close:
        // In `([)]` the stack holds `)` and `]` when the `)` comes; the innermost is `]`, so the
        // text is refused.
        if (open.empty() || open.back() != token.ch) return false;
        open.pop_back();
        break;
      default:
        break;
    }
  }
}

bool is_single_literal(std::string_view text) {
  // No normalising here: the compiler compares the literal's length with the text's, so a
  // byte order mark or a CR LF makes the text no single literal.
  if (!utf8::is_valid(text)) return false;
  // `skip_shebang` is not needed: a text that starts with `#!` begins with punctuation and is no
  // literal.
  lexing::Scanner scanner(text, true);
  return scanner.literal_only();
}

}  // namespace zindle::native
